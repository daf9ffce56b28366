/*
 * Reads and writes values under the settings key in the machine hive, builds paths inside the
 * program folder, and finds the center and tray windows. ReadValue and WriteValue wrap each
 * registry access in a catch that logs the registry error, and every typed reader and writer goes
 * through them. Integers and flags are kept as text and date-times as an 8-byte double.
 * ProgramFolder works out the executable's folder once, and each path function appends a name from
 * names.h to it.
 */
#include "common/settings/settings.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/log/log.h"
#include "common/sys/os_version.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"

namespace nv {
namespace {

std::optional<win::RegValue> ReadValue(const std::string& name) {
    try {
        // Open does not create the key, so a missing key yields nullopt and the caller gets its
        // default.
        if (auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kSettingsKey)) return key->Read(name);
    } catch (const win::RegistryError& e) {
        LogWarning("Settings read " + name + ": " + e.what());
    }
    return std::nullopt;
}

void WriteValue(const std::string& name, const win::RegValue& value) {
    try {
        // Create makes the key when it is absent, so the first write also works on a fresh system.
        win::RegistryKey::Create(win::Hive::LocalMachine, kSettingsKey).Write(name, value);
    } catch (const win::RegistryError& e) {
        LogWarning("Settings write " + name + ": " + e.what());
    }
}

std::optional<int64_t> ToInt(const std::string& text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters and out-of-range numbers; "12x" gives nullopt.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string ExeFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto folder = exe.parent_path();
    auto win = win::HostToDrivePath(folder);
    std::string path = win ? *win : folder.string();
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

}  // namespace

std::string ReadString(const std::string& name, const std::string& defaultValue) {
    auto v = ReadValue(name);
    if (!v || v->type != win::RegType::Sz) return defaultValue;
    std::string text(v->data.begin(), v->data.end());
    // Cuts off the stored terminator and anything after it.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

int64_t ReadInt(const std::string& name, int64_t defaultValue) {
    auto v = ReadValue(name);
    // Only a missing value or a value that is not text is written back with the default. Text that
    // does not parse is left in place, and the default is returned.
    if (!v || v->type != win::RegType::Sz) {
        WriteInt(name, defaultValue);
        return defaultValue;
    }
    std::string text(v->data.begin(), v->data.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return ToInt(text).value_or(defaultValue);
}

bool ReadFlag(const std::string& name) { return ReadString(name, "") == "1"; }

double ReadDateTime(const std::string& name, double defaultValue) {
    auto v = ReadValue(name);
    // A value of any size other than 8 bytes, or a text value, counts as absent.
    if (!v || v->type != win::RegType::Binary || v->data.size() != 8) return defaultValue;
    double value = 0;
    std::memcpy(&value, v->data.data(), 8);
    return value;
}

void WriteString(const std::string& name, const std::string& text) { WriteValue(name, win::MakeString(text)); }

void WriteInt(const std::string& name, int64_t value) { WriteString(name, std::to_string(value)); }

void WriteDateTime(const std::string& name, double value) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    WriteValue(name, win::RegValue{win::RegType::Binary, bytes});
}

double NowAsDateTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Days from 1899-12-30 to 1970-01-01 are 25569; local time as Windows keeps it.
    auto localSeconds = static_cast<double>(timegm(&local));
    return 25569.0 + localSeconds / 86400.0;
}

std::string InstallationId() {
    std::string id = ReadString(kValUid, "");
    if (!id.empty()) return id;
    double now = NowAsDateTime();
    uint8_t bytes[8];
    // The id is NV, then the OS code name, then the 8 bytes of the current date-time in memory
    // order as 16 uppercase hex digits.
    std::memcpy(bytes, &now, 8);
    static const char digits[] = "0123456789ABCDEF";
    id = std::string("NV") + OsCodeName(OsCode());
    for (uint8_t b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    WriteString(kValUid, id);
    return id;
}

std::string ProgramFolder() {
    // Worked out on the first call and kept for the rest of the process.
    static const std::string folder = ExeFolder();
    return folder;
}

std::string CenterPath() { return ProgramFolder() + kCenterExe; }
std::string TrayPath() { return ProgramFolder() + kTrayExe; }
std::string ServicePath() { return ProgramFolder() + kServiceExe; }
std::string SystemDataPath() { return ProgramFolder() + kSystemDataFile; }
std::string UserDataPath() { return ProgramFolder() + kUserDataFile; }
std::string UserProcsPath() { return ProgramFolder() + kUserProcsFile; }
std::string UpdateFolder() { return ProgramFolder() + kUpdateFolder; }
std::string InfoFolder() { return ProgramFolder() + kInfoFolder; }
std::string LanguagesFolder() { return ProgramFolder() + kLanguagesFolder; }
std::string LanguageActFolder() { return ProgramFolder() + kLanguageActFolder; }

win::HWND FindCenterWindow() {
    win::HWND hwnd = win::FindWindow(kCenterWindowClass);
    // A handle whose window is already gone gives nullptr.
    return hwnd != nullptr && win::IsWindow(hwnd) ? hwnd : nullptr;
}

win::HWND FindTrayWindow() {
    win::HWND hwnd = win::FindWindow(kTrayWindowClass);
    return hwnd != nullptr && win::IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace nv
