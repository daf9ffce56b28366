// Helpers of the registry's tests that run programs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace registry_test {

inline std::string Bin(const char* name) { return (nvtest::BuildBinDir() / name).string(); }

// Runs nvadm with `args`, as `uid` when given.
inline nvtest::ProcessResult Nvadm(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
    args.insert(args.begin(), Bin("nvadm"));
    return nvtest::RunProcess(args, uid);
}

}  // namespace registry_test
