// TSafeProcessList: the trusted processes, which may touch any protected file: the
// programs of our own program folder, the log viewer, and three programs of the system
// folder (an MMC console such as the disk defragmenter, Disk Clean-up and Windows Update).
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

    // Appends the lower-cased full path of a trusted executable.
    void Add(std::string_view path);

    // 0 or more when the process is trusted, -1 otherwise (also on any error):
    //  0  the log viewer "KW2.EXE", or a full path in this list ("Internal process");
    //  1  %SYSDIR%\MMC.EXE, 2  %SYSDIR%\CLEANMGR.EXE, 3  %SYSDIR%\WUAUCLT.EXE: the path
    //     normalized (NormalizePath) and upper-cased; a copy elsewhere is not trusted.
    // A process named "UPDATE.EXE" is judged by the path of its parent for rules 1 to 3
    // (installers that Windows Update starts).
    int IndexOfProcess(const TProcess& process) const;

    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;  // filled before the list is shared, read-only afterwards
};

}  // namespace nv
