// The registry under attack by an unprivileged local user (nobody) on a real machine root:
// links planted where root makes its hive files, and locks laid on root's hive.
#include <fcntl.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/registry_test_support.h"
#include "platform/root/machine_root.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using win::Hive;
using win::RegistryKey;

using registry_test::Nvadm;

// Runs `body` in a child process as nobody; its exit code (0 when `body` returned true).
pid_t StartAsNobody(const std::function<bool()>& body) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    bool dropped = nvtest::BecomeNobody();
    _exit(dropped ? (body() ? 0 : 1) : 126);
}

int WaitForExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int AsNobody(const std::function<bool()>& body) { return WaitForExit(StartAsNobody(body)); }

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct stat LinkStat(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// A root-owned file a user must never get root to touch.
struct Victim {
    explicit Victim(const fs::path& path) : path(path) {
        std::ofstream(path) << "root's own data\n";
        chmod(path.c_str(), 0640);
    }
    void ExpectUntouched() const {
        struct stat st = LinkStat(path);
        EXPECT_EQ(Contents(path), "root's own data\n") << path;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
    }
    fs::path path;
};

class RegistryAttack : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot; }
    nvtest::TempRoot root_;
};

TEST_F(RegistryAttack, LinksPlantedInTheSharedFolderAreNeverFollowedByRoot) {
    // A shared folder as an older version left it: open to all, not sticky.
    RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");
    const fs::path shared = win::RegistryDir() / "shared";
    ASSERT_TRUE(win::MakeDirs(shared, 0777));
    Victim victim(root_.path() / "victim");
    const fs::path absent = root_.path() / "made-by-root";

    // nobody points every file root will make there at the victim or at a new path.
    const char* planted[] = {"HKLM-shared.hive", "HKLM-shared.hive-wal", "HKLM-shared.hive-shm",
                             "HKLM-shared.hive-journal"};
    ASSERT_EQ(AsNobody([&] {
                  bool ok = symlink(absent.c_str(), (shared / planted[0]).c_str()) == 0;
                  ok = symlink(victim.path.c_str(), (shared / planted[1]).c_str()) == 0 && ok;
                  ok = symlink(victim.path.c_str(), (shared / planted[2]).c_str()) == 0 && ok;
                  return symlink(absent.c_str(), (shared / planted[3]).c_str()) == 0 && ok;
              }),
              0);

    // Root grants a subtree (which makes the shared hive) and deletes a key, as an uninstall does.
    EXPECT_NO_THROW({
        RegistryKey::GrantEveryone(Hive::LocalMachine, "Software\\Norvane");
        RegistryKey::Create(Hive::LocalMachine, "Software\\Gone").WriteString("v", "1");
        EXPECT_TRUE(RegistryKey::DeleteTree(Hive::LocalMachine, "Software\\Gone"));
    });

    victim.ExpectUntouched();
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent))) << "root made a file where a link pointed";
    struct stat folder = LinkStat(shared);
    EXPECT_EQ(folder.st_mode & 07777, 01777u);
    EXPECT_EQ(folder.st_uid, 0u);
    struct stat hive = LinkStat(shared / planted[0]);
    EXPECT_TRUE(S_ISREG(hive.st_mode));
    EXPECT_EQ(hive.st_uid, 0u);
    for (const char* name : planted) EXPECT_FALSE(S_ISLNK(LinkStat(shared / name).st_mode)) << name;

    // The granted key kept its value and every user writes it; the sticky folder keeps nobody
    // from putting the hive aside for a link now that it exists.
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane")->ReadString("ProtectionMode"), "2");
    auto write = Nvadm({"reg", "add", "HKLM\\Software\\Norvane", "ProtectionMode", "REG_SZ", "3"}, nvtest::kNobody);
    EXPECT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane")->ReadString("ProtectionMode"), "3");
    EXPECT_EQ(AsNobody([&] {
                  return rename((shared / planted[0]).c_str(), (shared / "aside").c_str()) != 0 &&
                         unlink((shared / planted[0]).c_str()) != 0;
              }),
              0);
}

TEST_F(RegistryAttack, AFolderPlantedForRootsOwnHiveIsNotTrusted) {
    // What nobody plants at users/0 (root's own HKCU folder) before root first uses its HKCU.
    struct Case {
        const char* name;
        std::function<bool(const fs::path& planted, const fs::path& victim)> plant;
    } cases[] = {
        {"a folder of nobody's with a link for the hive",
         [](const fs::path& planted, const fs::path& victim) {
             return mkdir(planted.c_str(), 0777) == 0 && chmod(planted.c_str(), 0777) == 0 &&
                    symlink(victim.c_str(), (planted / "HKCU.hive").c_str()) == 0;
         }},
        {"a link to a folder of nobody's",
         [](const fs::path& planted, const fs::path& victim) {
             fs::path elsewhere = planted.parent_path() / "elsewhere";
             return mkdir(elsewhere.c_str(), 0700) == 0 &&
                    symlink(victim.c_str(), (elsewhere / "HKCU.hive").c_str()) == 0 &&
                    symlink(elsewhere.c_str(), planted.c_str()) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nvtest::TempRoot caseRoot;
        RegistryKey::Create(Hive::LocalMachine, "Software\\X");  // makes registry/users/, open to all
        Victim victim(caseRoot.path() / "victim");
        const fs::path planted = win::RegistryDir() / "users" / "0";
        ASSERT_EQ(AsNobody([&] { return c.plant(planted, victim.path); }), 0);

        EXPECT_NO_THROW(RegistryKey::Create(Hive::CurrentUser, "Software\\Mine").WriteString("v", "root's"));

        victim.ExpectUntouched();
        struct stat own = LinkStat(planted);
        EXPECT_TRUE(S_ISDIR(own.st_mode));
        EXPECT_EQ(own.st_uid, 0u);
        EXPECT_EQ(own.st_mode & 07777, 0700u);
        EXPECT_TRUE(S_ISREG(LinkStat(planted / "HKCU.hive").st_mode));
        EXPECT_EQ(RegistryKey::Open(Hive::CurrentUser, "Software\\Mine")->ReadString("v"), "root's");
    }
}

TEST_F(RegistryAttack, AUsersLocksDoNotHoldOffRootsWritesAndUsersStillRead) {
    RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");
    const fs::path dir = win::RegistryDir();
    int ready[2], go[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);

    // nobody read-locks every byte of every registry file it can open, reads a value, and
    // keeps the locks and its connection while root writes.
    pid_t user = StartAsNobody([&] {
        int locked = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            int fd = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (fd >= 0 && entry.is_regular_file() && fcntl(fd, F_SETLK, &lock) == 0) ++locked;
        }
        // A thread of its own: connections are per thread, and those of the forked root
        // process are not this user's.
        bool before = false, after = false, talked = false;
        std::thread([&] {
            auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane");
            before = key && key->ReadString("ProtectionMode") == "2";
            char c = locked > 0 ? 'L' : 'N';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) return;
            // Root's write has returned: this long-lived reader sees it at once.
            after = key && key->ReadString("ProtectionMode") == "3";
            c = after ? 'Y' : 'N';
            talked = write(done[1], &c, 1) == 1;
        }).join();
        return talked && before && after;
    });
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'L') << "nobody could lock none of the readable registry files";

    // No root-only file of the live hive is open to nobody.
    for (const char* name : {"HKLM.hive", "HKLM.hive-wal", "HKLM.hive-shm"}) {
        EXPECT_EQ(LinkStat(dir / name).st_mode & 077, 0u) << name;
    }
    std::string error;
    try {
        RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "3");
    } catch (const win::RegistryError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "") << "root's write failed while nobody held read locks";
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(done[0], &state, 1), 1);
    EXPECT_EQ(state, 'Y') << "a reader that was open before the write did not see it";
    EXPECT_EQ(WaitForExit(user), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], done[0], done[1]}) close(fd);

    auto query = Nvadm({"reg", "query", "HKLM\\Software\\Norvane", "ProtectionMode"}, nvtest::kNobody);
    EXPECT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "ProtectionMode\tREG_SZ\t3\n");
}

TEST_F(RegistryAttack, AUserHoldingTheSharedHiveDelaysRootOnlyForABoundedTime) {
    RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane\\Stats").WriteString("Stat1", "5");
    RegistryKey::GrantEveryone(Hive::LocalMachine, "Software\\Norvane");
    const fs::path shared = win::RegistryDir() / "shared" / "HKLM-shared.hive";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // The shared hive is every user's to write, so nobody may hold its write lock for as long
    // as it likes.
    pid_t user = StartAsNobody([&] {
        sqlite3* db = nullptr;
        bool held = sqlite3_open_v2(shared.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        char c = held ? 'H' : 'N';
        bool talked = write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1;
        sqlite3_close_v2(db);
        return talked && held;
    });
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'H') << "nobody could not lock the shared hive";

    // Root's delete gives up with an error instead of waiting for ever.
    std::string error;
    try {
        RegistryKey::DeleteTree(Hive::LocalMachine, "Software\\Norvane");
    } catch (const win::RegistryError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("database is locked"), std::string::npos) << error;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(WaitForExit(user), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

    // Once the user lets go, the same delete goes through.
    EXPECT_TRUE(RegistryKey::DeleteTree(Hive::LocalMachine, "Software\\Norvane"));
    EXPECT_FALSE(RegistryKey::Exists(Hive::LocalMachine, "Software\\Norvane\\Stats"));
}

}  // namespace
