#include "testing/temp_root.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace nvtest {
namespace fs = std::filesystem;

TempRoot::TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "nvroot.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Other users (the tests that drop privileges) must be able to reach the root.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    if (const char* old = std::getenv("NORVANE_ROOT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("NORVANE_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadPrevious_) {
        setenv("NORVANE_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("NORVANE_ROOT");
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path BuildBinDir() {
    if (const char* env = std::getenv("NV_BUILD_BIN"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Test binaries live in build/<preset>/<module>/...; the programs in build/<preset>/bin.
    for (fs::path dir = self.parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        if (fs::exists(dir / "CMakeCache.txt")) return dir / "bin";
    }
    return self.parent_path();
}

}  // namespace nvtest
