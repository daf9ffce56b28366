#include "center/logic/proxy_secret.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"

namespace nv {
namespace {

constexpr const char* kWho = "ProxyPassword ";

bool PrivateEntry(const std::filesystem::path& path, mode_t type, mode_t allowed) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 07777 & ~allowed) == 0;
}

void RemoveMachineCopy() {
    try {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kSettingsKey, win::RegAccess::Write);
        if (key && key->DeleteValue(kValProxyPassword)) LogInfo(std::string(kWho) + "removed from the machine hive");
    } catch (const win::RegistryError& e) {
        LogWarning(std::string(kWho) + "cannot be removed from the machine hive: " + e.what());
    }
}

std::optional<std::string> MachineCopy() {
    try {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kSettingsKey);
        if (key) return key->ReadString(kValProxyPassword);
    } catch (const win::RegistryError& e) {
        LogWarning(std::string(kWho) + "machine hive: " + e.what());
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path UserHiveFile() {
    return win::RegistryDir() / "users" / std::to_string(::geteuid()) / "HKCU.hive";
}

bool UserHiveIsPrivate() {
    const auto file = UserHiveFile();
    return PrivateEntry(file.parent_path(), S_IFDIR, 0700) && PrivateEntry(file, S_IFREG, 0600);
}

bool StoreProxyPassword(const std::string& password) {
    try {
        win::RegistryKey key = win::RegistryKey::Create(win::Hive::CurrentUser, kSettingsKey);
        if (!UserHiveIsPrivate()) {
            LogError(std::string(kWho) + "not stored: " + UserHiveFile().string() + " is not the user's alone");
            key.DeleteValue(kValProxyPassword);
            return false;
        }
        key.WriteString(kValProxyPassword, password);
    } catch (const win::RegistryError& e) {
        LogError(std::string(kWho) + "not stored: " + e.what());
        return false;
    }
    RemoveMachineCopy();
    return true;
}

std::string ReadProxyPassword() {
    try {
        if (auto key = win::RegistryKey::Open(win::Hive::CurrentUser, kSettingsKey)) {
            if (auto text = key->ReadString(kValProxyPassword)) return *text;
        }
    } catch (const win::RegistryError& e) {
        LogWarning(std::string(kWho) + "user hive: " + e.what());
    }
    auto old = MachineCopy();
    if (!old) return {};
    LogWarning(std::string(kWho) + "found in the machine hive, where every user reads it; moving it");
    StoreProxyPassword(*old);
    return *old;
}

std::optional<ProxyValues> ProxyForDownloads(const CenterSettings& settings) {
    if (!settings.useProxy) return std::nullopt;
    return settings.proxy;
}

}  // namespace nv
