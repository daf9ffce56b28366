#include "testing/temp_root.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "testing/wait_for.h"

namespace nvtest {
namespace fs = std::filesystem;

namespace {

// The filter-manager host that serves `root`, from the pid its lock file names; 0 when none
// runs (a pid of another program, or of another root's host, is not ours).
pid_t FilterHostOf(const fs::path& root) {
    std::ifstream lock(root / "run" / "fltmgr" / "host.lock");
    pid_t pid = 0;
    if (!(lock >> pid) || pid <= 1) return 0;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe.filename().string().rfind("nv_fltmgr_host", 0) != 0) return 0;
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string wanted = "NORVANE_ROOT=" + root.string();
    for (std::string entry; std::getline(environ, entry, '\0');) {
        if (entry == wanted) return pid;
    }
    return 0;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A test that stopped before unloading its drivers (a failed check, an exception) leaves the
// root's host running with the root's drives mounted: end it as the system would (SIGTERM
// unloads every driver and unmounts), and kill it when it does not end.
void EndFilterHost(const fs::path& root) {
    const pid_t pid = FilterHostOf(root);
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    if (WaitFor([&] { return Gone(pid); })) return;
    ::kill(pid, SIGKILL);
    WaitFor([&] { return Gone(pid); });
}

}  // namespace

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
    EndFilterHost(path_);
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
