// TSafeProcessList: the trusted processes, which may touch any protected file: the
// programs of our own program folder, the log viewer, and three programs of the system
// folder (an MMC console such as the disk defragmenter, Disk Clean-up and Windows Update).
//
// A process is trusted for what it runs, never for its name: it must run the very file at
// the trusted place (the same inode, as the kernel knows the process's executable), and
// only root may be able to change that file and every folder above it. A copy elsewhere, a
// program of the same name, one replaced after it started, or one in a folder a user may
// write, is not trusted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/defs/index_quick_sort.h"
#include "common/sys/process_utils.h"

namespace nv {

class TSafeProcessList : public TIndexQuickSort {  // its sorted part stays empty
public:
    // The built-in rule numbers IndexOfProcess gives besides 0.
    enum BuiltIn { kMmc = 1, kCleanMgr = 2, kWindowsUpdate = 3 };

    // Appends the lower-cased full path (a drive path) of a trusted executable.
    void Add(std::string_view path);
    // Where the product's log viewer "KW2.EXE" is trusted (the program folder's); without
    // it, no log viewer is.
    void SetLogViewer(std::string_view path) { logViewer_ = std::string(path); }

    // 0 or more when the process (by its pid) is trusted, -1 otherwise (also on any error):
    //  0  the log viewer, or a program of this list ("Internal process");
    //  1  %SYSDIR%\MMC.EXE, 2  %SYSDIR%\CLEANMGR.EXE, 3  %SYSDIR%\WUAUCLT.EXE.
    // A process whose image is named "UPDATE.EXE" is judged by its parent for rules 1 to 3
    // (installers that Windows Update starts).
    int IndexOfProcess(const TProcess& process) const;

    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;  // filled before the list is shared, read-only afterwards
    std::string logViewer_;           // likewise
};

// True when the process runs the program at that drive path and only root can change it.
bool ProcessRunsTrustedProgram(pid_t pid, const std::string& drivePath);

}  // namespace nv
