// The settings accessors on HKLM "Software\Norvane" and the program-folder paths. Reads never
// fail: a missing key, a missing value or a value of another type gives the default. Write
// failures are logged and otherwise ignored.
#pragma once

#include <cstdint>
#include <string>

#include "common/settings/names.h"
#include "platform/winmsg/winmsg.h"

namespace nv {

std::string ReadString(const std::string& name, const std::string& defaultValue);
// The text as an integer; the default when it does not convert. When the value is absent,
// the default is written as decimal text and returned.
int64_t ReadInt(const std::string& name, int64_t defaultValue);
// A flag: only the text "1" is on.
bool ReadFlag(const std::string& name);
// An 8-byte REG_BINARY double: days since 1899-12-30, the fraction the time of day.
double ReadDateTime(const std::string& name, double defaultValue);

void WriteString(const std::string& name, const std::string& text);
void WriteInt(const std::string& name, int64_t value);
void WriteDateTime(const std::string& name, double value);

// "UID": generated on first read and written back.
std::string InstallationId();

// The current local date-time as a day count since 1899-12-30.
double NowAsDateTime();

// The folder of the running executable as a drive path, with a trailing backslash, and the
// files of the program folder.
std::string ProgramFolder();
std::string CenterPath();
std::string TrayPath();
std::string ServicePath();
std::string SystemDataPath();
std::string UserDataPath();
std::string UserProcsPath();
std::string UpdateFolder();
std::string InfoFolder();
std::string LanguagesFolder();
std::string LanguageActFolder();

// The windows of the center and the tray in this session; nullptr when absent.
win::HWND FindCenterWindow();
win::HWND FindTrayWindow();

}  // namespace nv
