/*
 * Decides whether a running process is one the product trusts: its own programs, its log viewer,
 * or a few system tools matched by built-in rules. Each match pairs a cheap comparison of image
 * names with ProcessRunsTrustedProgram. That function maps the expected drive path to a host path
 * and asks win::ProcessRunsRootOnlyFile. An "UPDATE.EXE" is judged by its parent against the
 * built-in rules. Matches return 0 or a rule id, and everything else, exceptions included, returns
 * -1.
 */
#include "common/lists/safe_process_list.h"

#include <exception>

#include "common/defs/hash32.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/system_paths.h"
#include "platform/drives/drives.h"
#include "platform/process/root_only_file.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

struct BuiltInRule {
    const char* fileName;  // in the system folder
    int id;
    const char* what;
};

constexpr BuiltInRule kBuiltInRules[] = {
    {"MMC.EXE", TSafeProcessList::kMmc, "Disk Defragment or any other MMC application"},
    {"CLEANMGR.EXE", TSafeProcessList::kCleanMgr, "Disk Clean-up"},
    {"WUAUCLT.EXE", TSafeProcessList::kWindowsUpdate, "Windows Update"},
};

// The file-name part of a drive path, upper-cased.
std::string UpperFileName(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return win::UpperCase(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Rules 1 to 3 for the process with that pid and image name: the rule's number, or -1.
int BuiltInRuleOf(pid_t pid, const std::string& upperImage, const std::string& shownPath) {
    const auto folders = InitSystemPaths();
    // Without a known system folder, no built-in rule can match.
    if (!folders || folders->system.empty()) return -1;
    for (const auto& rule : kBuiltInRules) {
        // The name narrows the search; the file decides.
        if (upperImage != rule.fileName) continue;
        if (ProcessRunsTrustedProgram(pid, folders->system + rule.fileName)) {
            LogInfo(std::string("TSafeProcessList.IndexOfProcess ") + rule.what + " " + shownPath);
            return rule.id;
        }
    }
    return -1;
}

}  // namespace

bool ProcessRunsTrustedProgram(pid_t pid, const std::string& drivePath) {
    auto host = win::DrivePathToHost(drivePath);
    // A drive path with no host path fails here before the process is examined.
    return host && win::ProcessRunsRootOnlyFile(pid, *host);
}

void TSafeProcessList::Add(std::string_view path) { paths_.push_back(AnsiLowerCase(path)); }

int TSafeProcessList::IndexOfProcess(const TProcess& process) const {
    try {
        if (process.pid <= 0) return -1;  // only a running process can be judged
        const std::string image = win::UpperCase(process.imageName);
        // The log viewer is checked only when its path is set, and it returns 0 like the product's
        // own programs.
        if (image == kLogViewerExe && !logViewer_.empty() && ProcessRunsTrustedProgram(process.pid, logViewer_)) {
            return 0;  // the product's debug log viewer
        }
        for (const std::string& path : paths_) {
            // The upper-cased image is compared with the upper-cased file name of each stored
            // lower-case path. The costlier file check runs only on a name match.
            if (UpperFileName(path) == image && ProcessRunsTrustedProgram(process.pid, path)) {
                LogInfo("TSafeProcessList.IndexOfProcess Internal process " + process.fullPath);
                return 0;
            }
        }
        if (image == "UPDATE.EXE") {
            TProcess parent;
            // With no readable parent the result is -1, and UPDATE.EXE itself is never checked
            // against the rules.
            if (process.parentPid <= 0 || !parent.Create(process.parentPid)) return -1;
            // The rule is chosen by the parent's image, but the log shows the update process's own
            // path.
            return BuiltInRuleOf(parent.pid, win::UpperCase(parent.imageName), process.fullPath);
        }
        return BuiltInRuleOf(process.pid, image, process.fullPath);
    } catch (const std::exception& e) {
        LogError(std::string("TSafeProcessList.IndexOfProcess EXCEPTION ") + e.what());
        return -1;
    }
}

}  // namespace nv
