#include "common/lists/safe_process_list.h"

#include <algorithm>
#include <exception>

#include "common/defs/hash32.h"
#include "common/log/log.h"
#include "common/sys/system_paths.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

struct BuiltInRule {
    const char* normalizedPath;  // upper case
    int id;
    const char* what;
};

constexpr BuiltInRule kBuiltInRules[] = {
    {"%SYSDIR%\\MMC.EXE", TSafeProcessList::kMmc, "Disk Defragment or any other MMC application"},
    {"%SYSDIR%\\CLEANMGR.EXE", TSafeProcessList::kCleanMgr, "Disk Clean-up"},
    {"%SYSDIR%\\WUAUCLT.EXE", TSafeProcessList::kWindowsUpdate, "Windows Update"},
};

}  // namespace

void TSafeProcessList::Add(std::string_view path) { paths_.push_back(AnsiLowerCase(path)); }

int TSafeProcessList::IndexOfProcess(const TProcess& process) const {
    try {
        const std::string image = win::UpperCase(process.imageName);
        if (image == "KW2.EXE") return 0;  // the product's debug log viewer
        if (!process.fullPath.empty() &&
            std::find(paths_.begin(), paths_.end(), AnsiLowerCase(process.fullPath)) != paths_.end()) {
            LogInfo("TSafeProcessList.IndexOfProcess Internal process " + process.fullPath);
            return 0;
        }
        std::string path = process.fullPath;
        if (image == "UPDATE.EXE") {
            TProcess parent;
            if (process.parentPid <= 0 || !parent.Create(process.parentPid)) return -1;
            path = parent.fullPath;
        }
        if (path.empty()) return -1;
        const std::string normalized = win::UpperCase(NormalizePath(path));
        for (const auto& rule : kBuiltInRules) {
            if (normalized == rule.normalizedPath) {
                LogInfo(std::string("TSafeProcessList.IndexOfProcess ") + rule.what + " " + process.fullPath);
                return rule.id;
            }
        }
        return -1;
    } catch (const std::exception& e) {
        LogError(std::string("TSafeProcessList.IndexOfProcess EXCEPTION ") + e.what());
        return -1;
    }
}

}  // namespace nv
