/*
 * Keeps the proxy password in the caller's own hive and removes it from the machine hive. When
 * root runs on behalf of a pkexec user, StoreProxyPassword and ReadProxyPassword fork a child
 * through AsUser. That child drops to the user and calls the same function again, this time on the
 * plain path. The parent then removes the machine copy, which the user could not write. The plain
 * path checks the hive file's owner and mode before writing, and a read that finds only a machine
 * copy moves it by storing it.
 */
#include "center/logic/proxy_secret.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"

namespace nv {
namespace {

constexpr const char* kWho = "ProxyPassword ";

// lstat reports a symlink as a link, so a link fails the type check. Any mode bit outside
// `allowed` fails: 0640 checked against 0600 leaves 040, so the result is false. The 07777 mask
// also catches setuid, setgid and sticky bits.
bool PrivateEntry(const std::filesystem::path& path, mode_t type, mode_t allowed) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 07777 & ~allowed) == 0;
}

// Failures are only logged. The info line appears only when DeleteValue reports that it removed
// something.
void RemoveMachineCopy() {
    try {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kSettingsKey, win::RegAccess::Write);
        if (key && key->DeleteValue(kValProxyPassword)) LogInfo(std::string(kWho) + "removed from the machine hive");
    } catch (const win::RegistryError& e) {
        LogWarning(std::string(kWho) + "cannot be removed from the machine hive: " + e.what());
    }
}

// Gives nullopt both when the key or value is absent and when reading throws.
std::optional<std::string> MachineCopy() {
    try {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kSettingsKey);
        if (key) return key->ReadString(kValProxyPassword);
    } catch (const win::RegistryError& e) {
        LogWarning(std::string(kWho) + "machine hive: " + e.what());
    }
    return std::nullopt;
}

// Runs work in a child process with the user's uid, gids and groups; its text comes back
// through a pipe. nullopt (logged) when the child could not run or failed.
std::optional<std::string> AsUser(uid_t uid, const std::function<std::optional<std::string>()>& work) {
    const passwd* user = ::getpwuid(uid);
    if (user == nullptr) {
        LogError(std::string(kWho) + "user " + std::to_string(uid) + " is unknown");
        return std::nullopt;
    }
    const gid_t gid = user->pw_gid;
    const std::string name = user->pw_name;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        LogError(std::string(kWho) + "pipe: " + std::strerror(errno));
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        LogError(std::string(kWho) + "fork: " + std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    // The child closes the read end so that the parent's read sees end-of-file once the child
    // exits.
    if (child == 0) {
        ::close(fds[0]);
        // Groups and gid are set before setuid, because once the uid is dropped they can no longer
        // be changed. The getuid check confirms the drop took effect. Exit codes 3, 4 and 5
        // separate setup failure, failed work and a failed write; each counts as failure in the
        // parent.
        if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid)
            ::_exit(3);
        const auto text = work();
        if (!text) ::_exit(4);
        size_t done = 0;
        while (done < text->size()) {
            const ssize_t n = ::write(fds[1], text->data() + done, text->size() - done);
            if (n <= 0) ::_exit(5);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reads until end-of-file, which comes only after both the parent's and the child's write ends
    // are closed. EINTR retries, and any other read error stops reading.
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Any abnormal exit or nonzero status discards whatever text already arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        LogError(std::string(kWho) + "the child for user " + name + " failed (status " + std::to_string(status) + ")");
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<uid_t> InvokingUser() {
    // Only a process whose effective uid is root can be such a center.
    if (::geteuid() != 0) return std::nullopt;
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(text, &end, 10);
    // Rejects parse errors, trailing characters, uid 0 and 0xFFFFFFFF. Text that parses to 0, such
    // as "0" or "abc", gives no warning, while "12x" parses to 12 and does warn.
    if (errno != 0 || *end != '\0' || uid == 0 || uid > 0xFFFFFFFEul) {
        if (uid != 0) LogWarning(std::string(kWho) + "PKEXEC_UID \"" + text + "\" is no user id; root's own hive is used");
        return std::nullopt;
    }
    return static_cast<uid_t>(uid);
}

std::filesystem::path UserHiveFile() {
    // Uses the effective uid, so inside AsUser's child this is the user's own hive.
    return win::RegistryDir() / "users" / std::to_string(::geteuid()) / "HKCU.hive";
}

bool UserHiveIsPrivate() {
    const auto file = UserHiveFile();
    return PrivateEntry(file.parent_path(), S_IFDIR, 0700) && PrivateEntry(file, S_IFREG, 0600);
}

bool StoreProxyPassword(const std::string& password) {
    if (const auto user = InvokingUser()) {
        // In the child the euid is no longer 0, so InvokingUser gives nullopt. The nested call
        // therefore takes the plain path and cannot fork again.
        const auto done = AsUser(*user, [&]() -> std::optional<std::string> {
            ::unsetenv("PKEXEC_UID");
            // "1" only signals success; the parent ignores the text.
            return StoreProxyPassword(password) ? std::optional<std::string>("1") : std::nullopt;
        });
        if (!done) return false;
        RemoveMachineCopy();  // the user may not write the machine hive; root may
        return true;
    }
    try {
        win::RegistryKey key = win::RegistryKey::Create(win::Hive::CurrentUser, kSettingsKey);
        if (!UserHiveIsPrivate()) {
            LogError(std::string(kWho) + "not stored: " + UserHiveFile().string() + " is not the user's alone");
            // An existing value is deleted before refusing, so no earlier password stays in a hive
            // others may read.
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
    if (const auto user = InvokingUser()) {
        auto text = AsUser(*user, [] {
            ::unsetenv("PKEXEC_UID");
            return std::optional<std::string>(ReadProxyPassword());
        });
        // Removal runs only when the child returned a non-empty password.
        if (text && !text->empty()) RemoveMachineCopy();  // a copy the child moved into the user's hive
        return text.value_or(std::string());
    }
    try {
        if (auto key = win::RegistryKey::Open(win::Hive::CurrentUser, kSettingsKey)) {
            if (auto text = key->ReadString(kValProxyPassword)) return *text;
        }
    } catch (const win::RegistryError& e) {
        LogWarning(std::string(kWho) + "user hive: " + e.what());
    }
    // Reached when the user's hive has no value or could not be read.
    auto old = MachineCopy();
    if (!old) return {};
    LogWarning(std::string(kWho) + "found in the machine hive, where every user reads it; moving it");
    // The store's result is not checked; the old password is returned either way.
    StoreProxyPassword(*old);
    return *old;
}

std::optional<ProxyValues> ProxyForDownloads(const CenterSettings& settings) {
    // With "UseProxy" off the stored proxy values are ignored entirely.
    if (!settings.useProxy) return std::nullopt;
    return settings.proxy;
}

}  // namespace nv
