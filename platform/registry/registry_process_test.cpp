// The registry as several processes and users see it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "platform/registry/registry.h"
#include "platform/registry/registry_test_support.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

using win::Hive;
using win::RegistryKey;

using registry_test::Bin;
using registry_test::Nvadm;

// Nvadm runs as a separate process, so this test checks both directions. A value written by Nvadm
// is readable here, and values written here show up in Nvadm's query. The query prints one
// tab-separated line per value, sorted by name, with binary data in lowercase hex.
TEST(RegistryProcesses, AnotherProcessSeesWhatOneWrote) {
    nvtest::TempRoot root;
    auto add = Nvadm({"reg", "add", "HKLM\\Software\\Norvane", "ProtectionMode", "REG_SZ", "2"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane")->ReadString("ProtectionMode"), "2");

    auto key = RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane");
    key.WriteDword("Count", 42);
    key.WriteBinary("Blob", {0xAB, 0x01});
    auto query = Nvadm({"reg", "query", "HKLM\\Software\\Norvane"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out,
              "Blob\tREG_BINARY\tab01\nCount\tREG_DWORD\t42\nProtectionMode\tREG_SZ\t2\n");
    // Asking for an absent value name makes Nvadm exit nonzero and print "not found" on stderr.
    auto missing = Nvadm({"reg", "query", "HKLM\\Software\\Norvane", "Nope"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("not found"), std::string::npos);
}

// Four helper processes run at once, each writing 150 DWORDs into its own subkey. The check that
// every subkey holds exactly 150 values, with the last one correct, shows that no write was lost
// to another process's commit.
TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    nvtest::TempRoot root;
    RegistryKey::Create(Hive::LocalMachine, "Software\\WriterTest");
    const int kWriters = 4, kValues = 150;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        // The child replaces itself with the writer helper. It calls _exit(127) only if execl
        // fails, so the child never runs the parent's test code or exit handlers.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string tag = "w" + std::to_string(w), count = std::to_string(kValues);
            // The helper prints a number after every write. Sending its stdout to /dev/null keeps
            // that output out of the test log.
            freopen("/dev/null", "w", stdout);
            execl(Bin("registry_test_writer").c_str(), "registry_test_writer", tag.c_str(), count.c_str(), nullptr);
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child counts as passing only if it exited normally with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\WriterTest\\w" + std::to_string(w));
        ASSERT_TRUE(key);
        // With kValues 150, each subkey must hold v0 through v149, and v149 must read back as 149.
        EXPECT_EQ(key->ValueNames().size(), static_cast<size_t>(kValues));
        EXPECT_EQ(key->ReadDword("v" + std::to_string(kValues - 1)), static_cast<uint32_t>(kValues - 1));
    }
}

// The helper is told to write a million values, and the test stops it with SIGKILL partway
// through. The helper prints each number only after its WriteDword returned. So every number the
// parent has read names a write that must survive the kill.
TEST(RegistryProcesses, AKilledWriterLosesNoCommittedWrite) {
    nvtest::TempRoot root;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's stdout becomes the pipe's write end, and the child closes the read end.
        dup2(out[1], 1);
        close(out[0]);
        execl(Bin("registry_test_writer").c_str(), "registry_test_writer", "killed", "1000000", nullptr);
        _exit(127);
    }
    // The parent closes its copy of the write end. If the child dies early, fscanf then sees end
    // of file instead of blocking forever.
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    int last = -1, n = 0;
    while (last < 60 && std::fscanf(reader, "%d", &n) == 1) last = n;
    // The kill comes once at least 60 numbers were read. The child may have committed more writes
    // since then, but only 0 through last are checked.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fclose(reader);
    // If the child stopped before reporting 60 writes, for example because execl failed, the test
    // fails here.
    ASSERT_GE(last, 60);

    auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\WriterTest\\killed");
    ASSERT_TRUE(key);
    // The loop is inclusive. If the parent read up to 63, then v0 through v63 must all hold their
    // own index.
    for (int i = 0; i <= last; ++i) {
        EXPECT_EQ(key->ReadDword("v" + std::to_string(i)), static_cast<uint32_t>(i)) << i;
    }
    // The hive stays writable after the kill.
    RegistryKey::Create(Hive::LocalMachine, "Software\\After").WriteString("ok", "1");
}

// The test needs root because it runs Nvadm as kNobody. It checks that that user can read machine
// keys and is refused writes both to SYSTEM and to Software\\Norvane until GrantEveryone. After
// the grant, the user may change the key and create subkeys under it.
TEST(RegistryProcesses, UsersReadTheMachineHiveAndWriteOnlyGrantedKeys) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    RegistryKey::Create(Hive::LocalMachine, "SYSTEM\\CurrentControlSet").WriteString("Owner", "root");
    RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");

    auto read = Nvadm({"reg", "query", "HKLM\\SYSTEM\\CurrentControlSet", "Owner"}, nvtest::kNobody);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "Owner\tREG_SZ\troot\n");

    auto system = Nvadm({"reg", "add", "HKLM\\SYSTEM\\CurrentControlSet", "X", "REG_SZ", "1"}, nvtest::kNobody);
    EXPECT_NE(system.exitCode, 0);
    EXPECT_NE(system.err.find("access denied"), std::string::npos) << system.err;
    // This write is refused before the grant; the same key accepts the user's write after the
    // grant.
    auto before = Nvadm({"reg", "add", "HKLM\\Software\\Norvane", "RunTrayNext", "REG_BINARY", "00"}, nvtest::kNobody);
    EXPECT_NE(before.exitCode, 0);

    RegistryKey::GrantEveryone(Hive::LocalMachine, "Software\\Norvane");
    auto after = Nvadm({"reg", "add", "HKLM\\Software\\Norvane", "ProtectionMode", "REG_SZ", "3"}, nvtest::kNobody);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    // Stats did not exist before. The user creates it under the granted key, and root then reads
    // it back.
    auto sub = Nvadm({"reg", "add", "HKLM\\Software\\Norvane\\Stats", "Stat1", "REG_SZ", "5"}, nvtest::kNobody);
    EXPECT_EQ(sub.exitCode, 0) << sub.err;
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane")->ReadString("ProtectionMode"), "3");
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane\\Stats")->ReadString("Stat1"), "5");

    // The user's own hive is theirs: written by them, not the same as root's.
    auto own = Nvadm({"reg", "add", "HKCU\\Software\\Mine", "v", "REG_DWORD", "7"}, nvtest::kNobody);
    EXPECT_EQ(own.exitCode, 0) << own.err;
    // Root's CurrentUser hive has no Software\\Mine, so HKCU resolves to a different hive for each
    // user.
    EXPECT_FALSE(RegistryKey::Exists(Hive::CurrentUser, "Software\\Mine"));
    auto ownRead = Nvadm({"reg", "query", "HKCU\\Software\\Mine"}, nvtest::kNobody);
    EXPECT_EQ(ownRead.out, "v\tREG_DWORD\t7\n");
}

}  // namespace
