// Reading a file that someone else may change: opened once without following a final
// symbolic link, required to be a plain file, read whole into memory with a bound. The
// caller then works only on these bytes (verify them, write them), never on the file again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nv::sign {

// The file's bytes, or nullopt with the reason in why (missing, a link, not a plain file,
// larger than maxBytes, a read error).
std::optional<std::string> ReadFileBytes(const std::string& hostPath, uint64_t maxBytes, std::string* why);

}  // namespace nv::sign
