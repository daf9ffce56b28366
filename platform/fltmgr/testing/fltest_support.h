// What the filter manager's tests share: the test driver's service key, its port commands,
// and for every test that mounts a drive through the filter manager (the driver's own too):
// the prerequisites, a fresh drive C: and the mount checks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fltmgr/user/fltuser.h"

namespace fltest {

inline constexpr const char* kService = "fltest";
inline constexpr const char* kPort = "\\FlTest_Port";
inline constexpr uint32_t kDeleteAction = 1, kRenameAction = 2, kWriteAction = 4, kFolderRenameAction = 8,
                          kLinkAction = 16;

// The built test driver.
std::filesystem::path DriverImage();
// HKLM\SYSTEM\CurrentControlSet\Services\fltest as a file-system driver service with the
// instance values a minifilter needs.
void WriteServiceKey(const std::filesystem::path& image, bool withInstances = true);

// A question of the test driver as FilterGetMessage receives it, and its answer.
struct alignas(8) Record {
    win::FILTER_MESSAGE_HEADER header;
    uint8_t data[4096];
    win::OVERLAPPED overlapped;
};
win::HRESULT Reply(win::HANDLE port, const Record& record, uint8_t answer);
// The file name a question asks about.
std::u16string QuestionName(const Record& record);

// Port commands of the test driver.
win::HRESULT SetRules(win::HANDLE port, uint32_t denyMask, std::u16string_view deny, std::u16string_view ask);
std::string FetchRecords(win::HANDLE port);

// Why drives cannot be mounted here (not root, no /dev/fuse); empty when they can.
std::string MissingFusePrerequisite();
// In a fresh machine root (NORVANE_ROOT set by the caller): the root initialised, this
// build's filter-manager host chosen, and drive C:'s folder "work" that anyone may write.
struct DriveC {
    std::filesystem::path drive;
    std::filesystem::path work;
};
DriveC PrepareDriveC(const std::filesystem::path& root);
bool IsMountPoint(const std::filesystem::path& dir);
// Waits up to 30 s for the mount over dir to go; false when it stays.
bool WaitUnmounted(const std::filesystem::path& dir);
std::string ReadFile(const std::filesystem::path& path);
// A shell script's "W/" stands for the work folder: each is replaced by `work` and "/". The
// work folder's own name may hold "W/" (temporary names do), and is never expanded again.
std::string ExpandWork(std::string script, const std::filesystem::path& work);

}  // namespace fltest
