// Internal: where the object of a name lives.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win::detail {

struct ObjectLocation {
    std::filesystem::path dir;  // the namespace folder
    std::string file;           // the escaped name in it
    bool global = false;
};

// "Global\NAME" → the global folder; "Local\NAME" and "NAME" → the caller's session folder;
// "Session\<n>\NAME" → the folder of session n (how a service reaches a user session's object).
// The prefixes are matched without regard to case; the rest is kept as spelt. Throws
// std::system_error: EINVAL for an empty name, ENAMETOOLONG when the file name would pass
// the file system's limit.
ObjectLocation LocateObject(std::string_view name);

}  // namespace win::detail
