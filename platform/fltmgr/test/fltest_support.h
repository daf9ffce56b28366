// What the filter manager's tests share: the test driver's service key, its port commands.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fltmgr/fltuser.h"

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

// Port commands of the test driver.
win::HRESULT SetRules(win::HANDLE port, uint32_t denyMask, std::u16string_view deny, std::u16string_view ask);
std::string FetchRecords(win::HANDLE port);

}  // namespace fltest
