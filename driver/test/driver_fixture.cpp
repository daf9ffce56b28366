/*
 * Builds each driver test's world and takes it down again. SetUp needs root, makes a temporary
 * root whose "c" folder backs drive C: as a disk file-system volume, forks a sleeping child and
 * only then starts the driver through DriverEntry. TearDown disconnects the service, unloads the
 * driver, removes the volume and then checks that no pool allocation under the listed tags is
 * still outstanding. Open, Rename, Link and Dispose send one request each through the filter core,
 * from Requester() unless a caller is given, and use fake targets to report whether the request
 * reached the file system below.
 */
#include "driver/test/driver_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "common/defs/hash32.h"
#include "platform/process/process.h"
#include "testing/process_runner.h"

namespace nvprot::test {

ChildProcess::ChildProcess() {
    // If fork fails, pid_ is -1 and SetUp's ASSERT_GT stops the test.
    pid_ = fork();
    if (pid_ == 0) {
        // The child turns into sleep, so its pid stays a live process that is not the test process
        // itself.
        execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit ends the child copy without running the parent's
        // exit handlers or test state.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Only a real child (pid > 0) is killed, and waitpid reaps it so no zombie is left behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void DriverTest::SetUp() {
    // The port lives in a folder only root may use, and only root may connect to it.
    ASSERT_TRUE(nvtest::IsRoot()) << "the driver's port admits only root: " << nvtest::kNeedsRoot;
    root_ = std::make_unique<nvtest::TempRoot>();
    win::flt::VolumeInfo info;
    info.letter = 'C';
    info.deviceName = kDevice;
    info.hostDir = root_->path() / "c";
    info.deviceType = win::FILE_DEVICE_DISK_FILE_SYSTEM;
    volume_ = win::flt::AddVolume(info);
    child_ = std::make_unique<ChildProcess>();
    ASSERT_GT(child_->pid(), 0);
    LoadDriver();
}

void DriverTest::TearDown() {
    // Disconnecting first closes the port and joins the reader thread before the driver goes away.
    service_.Disconnect();
    UnloadDriver();
    if (volume_) win::flt::RemoveVolume(volume_);
    volume_.reset();
    // The child and the temporary root go last because the volume's host folder lies inside root_.
    child_.reset();
    root_.reset();
    // Whatever the driver took from the pool, it gave back.
    for (const char* tag : {"BK03", "5421", "NVcr", "NVtk", "NVrq"}) {
        // Each tag is copied into a five-char NUL-terminated buffer so that PoolTag gets plain
        // text.
        char text[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        EXPECT_EQ(win::flt::PoolAllocations(win::PoolTag(text)), 0u) << "pool tag " << tag;
    }
    EXPECT_EQ(win::flt::PoolAllocations(win::PoolTag("Strg")), 0u) << "strings from the Rtl routines";
    EXPECT_EQ(win::flt::PoolAllocations(win::PoolTag("Tokn")), 0u) << "token handles";
}

void DriverTest::LoadDriver() {
    win::flt::InstanceConfig instances;
    instances.name = "AltitudeAndFlags";
    instances.altitude = "221300";
    instances.flags = 0;
    // The instance name, altitude and flags are the same values InstallDriverKey writes to the
    // registry in the FUSE test.
    ASSERT_EQ(win::flt::StartDriver("nv_prot", DriverEntry, instances, driver_), win::STATUS_SUCCESS);
}

void DriverTest::UnloadDriver() {
    // When StartDriver failed, driver_ stays empty and the unload is skipped.
    if (driver_) {
        EXPECT_EQ(win::flt::UnloadDriver(driver_, false), win::STATUS_SUCCESS);
    }
}

win::flt::Caller DriverTest::Requester() const {
    // The child's pid with kRequestUid in both identity fields, so the driver sees an ordinary
    // user's process.
    return win::flt::Caller{child_->pid(), kRequestUid, kRequestUid};
}

// The calling thread with uid 0: requests that look as if the connected service made them.
win::flt::Caller DriverTest::ServiceSelf() const { return win::flt::Caller{gettid(), 0, 0}; }

Opened DriverTest::Open(std::string_view path, win::ACCESS_MASK access, bool directory,
                        std::optional<win::flt::Caller> caller, win::ULONG options) {
    Opened opened;
    opened.handle = std::make_unique<win::flt::FileHandle>(volume_, path);
    FakeCreate target;
    target.directory = directory;
    // value_or builds Requester() even when a caller is given; the given caller still wins.
    opened.status = win::flt::Create(caller.value_or(Requester()), *opened.handle, access, options, target);
    // A count of 0 means the filter completed the create itself and the file system never saw it.
    opened.reachedBelow = target.calls;
    return opened;
}

win::NTSTATUS DriverTest::Rename(win::flt::FileHandle& handle, std::u16string_view newName,
                                 std::optional<win::flt::Caller> caller, int* reachedBelow) {
    win::ULONG length = 0;
    auto storage = win::flt::MakeRenameInformation(false, newName, length);
    FakeSetInfo target;
    win::NTSTATUS status = win::flt::SetInformation(caller.value_or(Requester()), handle, win::FileRenameInformation,
                                                    storage.data(), length, target);
    if (reachedBelow != nullptr) *reachedBelow = target.calls;
    return status;
}

win::NTSTATUS DriverTest::Link(win::flt::FileHandle& handle, std::u16string_view newName, int* reachedBelow) {
    win::ULONG length = 0;
    auto storage = win::flt::MakeRenameInformation(false, newName, length);
    FakeSetInfo target;
    win::NTSTATUS status =
        win::flt::SetInformation(Requester(), handle, win::FileLinkInformation, storage.data(), length, target);
    if (reachedBelow != nullptr) *reachedBelow = target.calls;
    return status;
}

win::NTSTATUS DriverTest::Dispose(win::flt::FileHandle& handle, bool deleteFile, int* reachedBelow) {
    // A value of 1 asks for the file to be deleted when its handle closes; 0 clears that request.
    win::FILE_DISPOSITION_INFORMATION info{deleteFile ? win::BOOLEAN{1} : win::BOOLEAN{0}};
    FakeSetInfo target;
    win::NTSTATUS status =
        win::flt::SetInformation(Requester(), handle, win::FileDispositionInformation, &info, sizeof(info), target);
    if (reachedBelow != nullptr) *reachedBelow = target.calls;
    return status;
}

std::optional<uint8_t> DriverTest::PassFlagOf(win::flt::FileHandle& handle) {
    // contextsLock is the lock that guards contexts while the driver may attach them.
    std::lock_guard guard(handle.contextsLock);
    if (handle.contexts.empty()) return std::nullopt;
    // Only the first context counts, read as a single byte.
    return *static_cast<const uint8_t*>(handle.contexts.front().context);
}

std::u16string DriverTest::NtName(std::string_view path) {
    return win::flt::Utf8ToUtf16(kDevice) + win::flt::PathToNt(path);
}

// Hashes the uid's SID text, which is the value the driver puts in a request's UserHash field.
uint32_t DriverTest::ExpectedUserHash(uid_t uid) { return nv::Hash32(win::SidOfUid(uid)); }

}  // namespace nvprot::test
