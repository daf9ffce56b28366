// What another local user (nobody) cannot do to root's objects: set or open an owner-only
// object, squat its name first, read an address out of a mutex or write one into it, or
// stall root's opens with a lock. Each attack runs as nobody on a fresh machine root, and
// the legitimate use is checked alongside. These tests need root to switch users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/test_support.h"
#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using kerneltest::BecomeNobody;
using kerneltest::Fork;
using kerneltest::KillChild;
using kerneltest::MsSince;
using kerneltest::Pipe;
using kerneltest::RunProgram;
using kerneltest::WaitChild;
using win::Event;
using win::Mutex;
using win::ObjectAccess;
using win::WaitResult;

constexpr const char* kStop = "Global\\evNorvaneStopService";
constexpr const char* kRunMutex = "Global\\NV_SERVICE_RUN_MUTEX";

struct stat StatOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Runs body as nobody in a child; its exit status.
int AsNobody(const std::function<int()>& body) {
    return WaitChild(Fork([&] { return BecomeNobody() ? body() : 90; }));
}

std::string Nvadm() {
    fs::path p = nvtest::BuildBinDir() / "nvadm";
    EXPECT_TRUE(fs::exists(p)) << "build nvadm first: " << p;
    return p.string();
}

// Runs nvadm as nobody; its exit status.
int NvadmAsNobody(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Nvadm()};
    argv.insert(argv.end(), args.begin(), args.end());
    return AsNobody([&] {
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        return 127;
    });
}

TEST(Attack, NoOtherUserSetsOrOpensAnOwnerOnlyEvent) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    Event stop(kStop, true, false, ObjectAccess::OwnerOnly);
    const struct stat st = StatOf(win::ObjectPath(kStop));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_EQ(NvadmAsNobody({"event", "set", kStop}), 3);
    EXPECT_EQ(AsNobody([] {
                  try {
                      Event e(kStop);
                      return 1;  // opened
                  } catch (const std::system_error& e) {
                      return e.code().value() == EACCES ? 0 : 2;
                  }
              }),
              0);
    EXPECT_EQ(AsNobody([] {
                  const int fd = open(win::ObjectPath(kStop).c_str(), O_RDONLY | O_NONBLOCK);
                  return fd < 0 && errno == EACCES ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(stop.IsSet());

    // Root (the center's uninstall and update, an administrator's nvadm) still sets it.
    EXPECT_EQ(RunProgram({Nvadm(), "event", "set", kStop}), 0);
    EXPECT_EQ(stop.Wait(5000), WaitResult::Signaled);
}

// What nobody may leave under the name before root's service starts; root must get a fresh
// object of its own all the same, that nobody's leftovers cannot set.
struct Squat {
    const char* what;
    std::function<bool(const fs::path&)> make;  // run as nobody; keeps running afterwards
};

TEST(Attack, NoOtherUserSquatsAnOwnerOnlyName) {
    NV_REQUIRE_ROOT();
    const std::vector<Squat> squats = {
        {"a live event of its own", [](const fs::path&) {
             static Event* held = new Event(kStop);
             return held != nullptr;
         }},
        {"a file it holds an exclusive lock on", [](const fs::path& file) {
             const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             return fd >= 0 && ftruncate(fd, 4096) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
         }},
        {"a symbolic link", [](const fs::path& file) {
             return symlink("/etc/hostname", file.c_str()) == 0;
         }},
        {"a folder with a file in it", [](const fs::path& file) {
             return mkdir(file.c_str(), 0777) == 0 &&
                    close(open((file / "x").c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
         }},
        {"a FIFO", [](const fs::path& file) { return mkfifo(file.c_str(), 0666) == 0; }},
    };
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.what);
        nvtest::TempRoot root;
        Event layout("Global\\attackLayout");  // root lays out the folders, as at boot
        const fs::path file = win::ObjectPath(kStop);
        Pipe made, setNow, wasSet;
        pid_t squatter = Fork([&] {
            if (!BecomeNobody()) return 90;
            if (!squat.make(file)) return 91;
            made.Send();
            if (setNow.Receive(20000) != '!') return 92;
            try {
                Event mine(kStop);  // sets whatever it can reach under the name
                mine.Set();
            } catch (const std::exception&) {
                // refused: nothing set
            }
            wasSet.Send();
            for (;;) pause();
        });
        ASSERT_EQ(made.Receive(), '!');

        auto start = std::chrono::steady_clock::now();
        Event stop(kStop, true, false, ObjectAccess::OwnerOnly);
        EXPECT_LT(MsSince(start), 5000.0);
        EXPECT_FALSE(stop.AlreadyExisted());
        const struct stat st = StatOf(file);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        setNow.Send();
        ASSERT_EQ(wasSet.Receive(), '!');
        EXPECT_FALSE(stop.IsSet());
        stop.Set();  // and it works for root
        EXPECT_EQ(stop.Wait(0), WaitResult::Signaled);
        KillChild(squatter);
    }
}

// The words of an Everyone mutex's block as another user reads them.
std::vector<uint64_t> BlockWords(const fs::path& file) {
    std::vector<uint64_t> words(4096 / 8);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(words.data()), 4096);
    return words;
}

// The address ranges mapped in this process.
std::vector<std::pair<uint64_t, uint64_t>> MappedRanges() {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uint64_t from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        fields >> std::hex >> from >> dash >> to;
        ranges.emplace_back(from, to);
    }
    return ranges;
}

TEST(Attack, AMutexHoldsNoAddressAndSurvivesWritesByAnotherUser) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    Event layout("Global\\attackLayout");
    const char* name = "Global\\attackSharedMutex";
    const fs::path file = win::ObjectPath(name);
    Pipe owned, written;
    // Root's process owns an Everyone mutex, recursively, while nobody reads and writes its
    // file; then it releases and closes and must end normally.
    pid_t owner = Fork([&] {
        Mutex m(name);
        if (m.Wait(0) != WaitResult::Signaled || m.Wait(0) != WaitResult::Signaled) return 10;
        for (uint64_t word : BlockWords(file)) {
            for (const auto& [from, to] : MappedRanges()) {
                if (word >= from && word < to) return 11;  // an address of ours in the block
            }
        }
        owned.Send();
        if (written.Receive(20000) != '!') return 12;
        m.Release();
        m.Release();
        return 0;
    });
    ASSERT_EQ(owned.Receive(), '!');
    EXPECT_EQ(AsNobody([&] {
                  const int fd = open(file.c_str(), O_RDWR);
                  if (fd < 0) return 1;
                  // Everything after the header: what glibc once took for list pointers.
                  std::vector<char> junk(4096 - 16, '\x41');
                  return pwrite(fd, junk.data(), junk.size(), 16) == static_cast<ssize_t>(junk.size())
                             ? 0
                             : 2;
              }),
              0);
    written.Send();
    EXPECT_EQ(WaitChild(owner), 0);

    // Root's own run mutex: nobody reaches neither its file nor the object.
    Mutex running(kRunMutex, true, ObjectAccess::OwnerOnly);
    EXPECT_EQ(AsNobody([] {
                  const int fd = open(win::ObjectPath(kRunMutex).c_str(), O_RDONLY);
                  if (fd >= 0 || errno != EACCES) return 1;
                  try {
                      Mutex m(kRunMutex);
                      return 2;
                  } catch (const std::system_error&) {
                      return 0;
                  }
              }),
              0);
    // ...and a second instance of root's sees it owned.
    EXPECT_EQ(WaitChild(Fork([] {
                  Mutex again(kRunMutex, false, ObjectAccess::OwnerOnly);
                  return again.AlreadyExisted() && again.Wait(100) == WaitResult::Timeout ? 0 : 1;
              })),
              0);
}

// Locks nobody can take on what root opens: the old folder lock file, and the file of an
// Everyone object that nobody made and keeps locked while no one holds the object. Root's
// opens finish in bounded time and give working objects.
TEST(Attack, NoOtherUserStallsRootsOpens) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    Event layout("Global\\attackLayout");
    const char* refresh = "Global\\evNorvaneRefreshConfigService";
    Pipe locked;
    pid_t locker = Fork([&] {
        if (!BecomeNobody()) return 90;
        const int guard = open((win::GlobalObjectsDir() / ".lock").c_str(), O_RDWR | O_CREAT, 0666);
        const int stale = open(win::ObjectPath(refresh).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (guard < 0 || stale < 0 || ftruncate(stale, 4096) != 0) return 91;
        if (flock(guard, LOCK_EX) != 0 || flock(stale, LOCK_EX) != 0) return 92;
        locked.Send();
        for (;;) pause();
    });
    ASSERT_EQ(locked.Receive(), '!');

    auto start = std::chrono::steady_clock::now();
    Event stop(kStop, true, false, ObjectAccess::OwnerOnly);
    Event refreshConfig(refresh);
    Mutex running(kRunMutex, true, ObjectAccess::OwnerOnly);
    EXPECT_LT(MsSince(start), 5000.0);
    EXPECT_FALSE(refreshConfig.AlreadyExisted());

    // The tray, as nobody, still sets root's refresh event.
    EXPECT_EQ(AsNobody([&] {
                  Event e(refresh);
                  if (!e.AlreadyExisted()) return 1;
                  e.Set();
                  return 0;
              }),
              0);
    EXPECT_EQ(refreshConfig.Wait(5000), WaitResult::Signaled);
    KillChild(locker);
}

// A name nobody holds with something that is no event (a block of junk, a mutex): root
// still gets its Everyone event, and the tray (nobody) still sets it.
TEST(Attack, NoOtherUserSpoilsAnEveryoneNameForRoot) {
    NV_REQUIRE_ROOT();
    const char* name = "Global\\evNorvaneRefreshTrayStart";
    const std::vector<std::pair<const char*, std::function<bool()>>> spoilers = {
        {"a held file of junk", [name] {
             const int fd = open(win::ObjectPath(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             std::vector<char> junk(4096, '\x5A');
             return fd >= 0 && write(fd, junk.data(), junk.size()) == 4096 && flock(fd, LOCK_SH) == 0;
         }},
        {"a held mutex", [name] {
             static Mutex* held = new Mutex(name);
             return held != nullptr;
         }},
    };
    for (const auto& [what, spoil] : spoilers) {
        SCOPED_TRACE(what);
        nvtest::TempRoot root;
        Event layout("Global\\attackLayout");
        Pipe spoilt;
        pid_t spoiler = Fork([&] {
            if (!BecomeNobody() || !spoil()) return 90;
            spoilt.Send();
            for (;;) pause();
        });
        ASSERT_EQ(spoilt.Receive(), '!');
        Event refresh(name);
        EXPECT_FALSE(refresh.AlreadyExisted());
        EXPECT_EQ(AsNobody([name] {
                      Event e(name);
                      e.Set();
                      return e.AlreadyExisted() ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(refresh.Wait(5000), WaitResult::Signaled);
        KillChild(spoiler);
    }
}

// A user may write into an Everyone object, so may also cut its file (and the doorbell's)
// to nothing: root's process, which has them mapped, must run on, not die of SIGBUS.
TEST(Attack, CuttingAnObjectFileDoesNotEndRootsProcess) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    const char* name = "Global\\evNorvaneRefreshUserData";
    Pipe opened, cut;
    pid_t service = Fork([&] {
        Event refresh(name);
        Mutex mutex("Global\\attackCutMutex");
        opened.Send();
        if (cut.Receive(20000) != '!') return 10;
        refresh.Set();
        refresh.Wait(0);
        refresh.Reset();
        mutex.Wait(0);
        mutex.Release();
        win::WaitableObject* both[] = {&refresh, &mutex};
        win::WaitForAny(both, 10);
        return 0;
    });
    ASSERT_EQ(opened.Receive(), '!');
    EXPECT_EQ(AsNobody([&] {
                  for (const fs::path& file : {win::ObjectPath(name), win::ObjectPath("Global\\attackCutMutex"),
                                               win::GlobalObjectsDir() / ".doorbell"}) {
                      if (truncate(file.c_str(), 0) != 0) return 1;
                  }
                  return 0;
              }),
              0);
    cut.Send();
    EXPECT_EQ(WaitChild(service), 0);
}

// run/ and the namespace parents are root's; a run/ that an older layout left open to all
// is made root's own again by the first object root opens.
TEST(Attack, RunFolderIsRootsOwn) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    ASSERT_EQ(mkdir(win::RunDir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(win::RunDir().c_str(), 01777), 0);
    EXPECT_EQ(AsNobody([] { return mkdir((win::RunDir() / "global").c_str(), 0777) == 0 ? 0 : 1; }), 0);
    Event stop(kStop, true, false, ObjectAccess::OwnerOnly);
    struct stat st = StatOf(win::RunDir());
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    st = StatOf(win::GlobalObjectsDir());
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(AsNobody([] { return mkdir((win::RunDir() / "fltmgr").c_str(), 0777) != 0 ? 0 : 1; }), 0);
}

}  // namespace
