#include "center/logic/proxy_secret.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "center/logic/settings_page.h"
#include "center/logic/test/center_fixture.h"
#include "common/password/password.h"
#include "common/settings/settings.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"

namespace {

constexpr const char* kSecret = "pr0xy-s3cret-7731";

class ProxySecretTest : public centertest::CenterMachineTest {
protected:
    static std::optional<std::string> MachineValue() {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, nv::kSettingsKey);
        return key ? key->ReadString(nv::kValProxyPassword) : std::nullopt;
    }
    static std::optional<std::string> UserValue() {
        auto key = win::RegistryKey::Open(win::Hive::CurrentUser, nv::kSettingsKey);
        return key ? key->ReadString(nv::kValProxyPassword) : std::nullopt;
    }
    void SaveProxyThroughThePage() {
        nv::CenterSettings settings = nv::CenterSettings::Load();
        nv::SettingsForm form = nv::LoadSettingsForm(settings);
        nv::ConfirmProxyDialog(form, nv::ProxyValues{"proxy.lan", "3128", "bob", kSecret});
        nv::TPasswordCheck flag;
        ASSERT_TRUE(nv::SaveSettingsForm(form, settings, flag, {}).saved);
    }
};

TEST_F(ProxySecretTest, ThePageStoresTheProxyPasswordInTheUsersOwnHiveOnly) {
    SaveProxyThroughThePage();
    EXPECT_EQ(UserValue(), kSecret);
    EXPECT_EQ(MachineValue(), std::nullopt);
    EXPECT_TRUE(nv::UserHiveIsPrivate());
    struct stat st{};
    ASSERT_EQ(::stat(nv::UserHiveFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // What the downloads get: the whole proxy record, the password read back from there.
    nv::CenterSettings settings = nv::CenterSettings::Load();
    ASSERT_TRUE(settings.useProxy);
    auto proxy = nv::ProxyForDownloads(settings);
    ASSERT_TRUE(proxy.has_value());
    EXPECT_EQ(*proxy, (nv::ProxyValues{"proxy.lan", "3128", "bob", kSecret}));
    settings.useProxy = false;
    EXPECT_EQ(nv::ProxyForDownloads(settings), std::nullopt);
}

TEST_F(ProxySecretTest, AnotherUserFindsThePasswordInNoFileOfTheRegistry) {
    SaveProxyThroughThePage();
    const std::string registry = (RootPath() / "registry").string();
    // A real nobody process searches every registry file it may read for the password.
    const nvtest::ProcessResult grep = nvtest::RunProcess({"/usr/bin/grep", "-rlaF", kSecret, registry}, nvtest::kNobody);
    EXPECT_EQ(grep.out, "") << "nobody read the proxy password in " << grep.out;
    EXPECT_NE(grep.exitCode, 0);
    // Reading the owner's hive file itself is refused.
    const nvtest::ProcessResult cat = nvtest::RunProcess({"/bin/cat", nv::UserHiveFile().string()}, nvtest::kNobody);
    EXPECT_NE(cat.exitCode, 0);
    EXPECT_NE(cat.err.find("Permission denied"), std::string::npos) << cat.err;
    // The registry as nobody sees it holds no proxy password, in either hive.
    const auto nvadm = (nvtest::BuildBinDir() / "nvadm").string();
    for (const char* key : {"HKLM\\Software\\Norvane", "HKCU\\Software\\Norvane"}) {
        const nvtest::ProcessResult query = nvtest::RunProcess({nvadm, "reg", "query", key}, nvtest::kNobody);
        EXPECT_EQ(query.out.find(kSecret), std::string::npos) << key << ": " << query.out;
    }
    // The root's own registry search does find it, so the search above could have.
    const nvtest::ProcessResult own = nvtest::RunProcess({"/usr/bin/grep", "-rlaF", kSecret, registry});
    EXPECT_EQ(own.exitCode, 0) << own.err;
}

TEST_F(ProxySecretTest, APasswordLeftInTheMachineHiveMovesToTheUsersHive) {
    win::RegistryKey::Create(win::Hive::LocalMachine, nv::kSettingsKey).WriteString(nv::kValProxyPassword, "legacy");
    EXPECT_EQ(nv::ReadProxyPassword(), "legacy");
    EXPECT_EQ(UserValue(), "legacy");
    EXPECT_EQ(MachineValue(), std::nullopt);
    EXPECT_EQ(nv::CenterSettings::Load().proxy.password, "legacy");
}

}  // namespace

// A center that pkexec started for a desktop user runs as root with PKEXEC_UID set: the proxy
// password is that user's, in that user's hive, and root's hive never holds it.
class ElevatedProxySecretTest : public ProxySecretTest {
protected:
    void TearDown() override {
        ::unsetenv("PKEXEC_UID");
        ProxySecretTest::TearDown();
    }
    static std::filesystem::path HiveOf(uid_t uid) {
        return win::RegistryDir() / "users" / std::to_string(uid) / "HKCU.hive";
    }
};

TEST_F(ElevatedProxySecretTest, ElevatedCenterWritesAndReadsTheInvokingUsersHive) {
    ::setenv("PKEXEC_UID", std::to_string(nvtest::kNobody).c_str(), 1);
    ASSERT_EQ(nv::InvokingUser(), std::optional<uid_t>(nvtest::kNobody));
    SaveProxyThroughThePage();

    // The file is the user's own, private, and holds the password; root's hive does not.
    struct stat st{};
    ASSERT_EQ(::stat(HiveOf(nvtest::kNobody).c_str(), &st), 0) << HiveOf(nvtest::kNobody);
    EXPECT_EQ(st.st_uid, nvtest::kNobody);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(nv::ReadProxyPassword(), kSecret);
    EXPECT_EQ(nv::CenterSettings::Load().proxy.password, kSecret);
    EXPECT_EQ(MachineValue(), std::nullopt);

    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(UserValue(), std::nullopt) << "root's own hive holds the user's password";
    EXPECT_EQ(nv::ReadProxyPassword(), "");
    // The user, running as themself, reads the same password.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(nvtest::BecomeNobody() && nv::ReadProxyPassword() == kSecret ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody reads another password: " << status;
}

TEST_F(ElevatedProxySecretTest, OldMachineCopyMovesIntoTheInvokingUsersHive) {
    win::RegistryKey::Create(win::Hive::LocalMachine, nv::kSettingsKey).WriteString(nv::kValProxyPassword, kSecret);
    ::setenv("PKEXEC_UID", std::to_string(nvtest::kNobody).c_str(), 1);
    EXPECT_EQ(nv::ReadProxyPassword(), kSecret);
    EXPECT_EQ(MachineValue(), std::nullopt);
    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(UserValue(), std::nullopt);
}

TEST(InvokingUser, OnlyAPlainUserIdCounts) {
    for (const char* bad : {"", "0", "abc", "12x", "-5", "99999999999"}) {
        ::setenv("PKEXEC_UID", bad, 1);
        EXPECT_EQ(nv::InvokingUser(), std::nullopt) << bad;
    }
    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(nv::InvokingUser(), std::nullopt);
}
