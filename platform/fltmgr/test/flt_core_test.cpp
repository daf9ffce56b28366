// The filter manager's core without FUSE: a driver loaded into the test process, requests
// dispatched to it directly, as a driver's own tests drive its callbacks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fltmgr/flt_core.h"
#include "platform/fltmgr/fltuser.h"
#include "platform/fltmgr/test/fltest_support.h"
#include "platform/process/process.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using namespace win;

// A create whose target is a file of the test's folder.
struct FileTarget final : flt::CreateTarget {
    fs::path path;
    explicit FileTarget(fs::path p) : path(std::move(p)) {}
    // A missing path yields STATUS_OBJECT_NAME_NOT_FOUND; otherwise isDirectory reports whether
    // the path is a folder.
    NTSTATUS Open(bool& isDirectory) override {
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
        isDirectory = S_ISDIR(st.st_mode);
        return STATUS_SUCCESS;
    }
};

// A set-information target that always succeeds and counts its calls. A test can tell from it
// whether the operation below the driver ran: calls stays 0 when the driver completes the request
// with a denial.
struct Succeed final : flt::SetInfoTarget {
    int calls = 0;
    NTSTATUS Apply() override {
        ++calls;
        return STATUS_SUCCESS;
    }
};

// Each test gets its own temporary folder exposed as volume D: (\Device\HarddiskVolume4), the test
// driver loaded with one instance at altitude 221300, and a client connection to the driver's
// port.
class FltCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << "the filter manager's ports live in root's folder; run as root (CI does)";
        root_ = std::make_unique<nvtest::TempRoot>();
        dir_ = root_->path() / "volume";
        fs::create_directories(dir_ / "sub");
        std::ofstream(dir_ / "sub" / "File.Txt") << "x";
        // The volume is added before the driver loads, and HasInstances then confirms the load
        // attached an instance to it. The port exists only once the driver's entry has run, so the
        // connection comes last.
        volume_ = flt::AddVolume({'D', "\\Device\\HarddiskVolume4", dir_, FILE_DEVICE_DISK_FILE_SYSTEM});
        ASSERT_EQ(flt::LoadDriver(fltest::kService, fltest::DriverImage(), flt::InstanceConfig{"Default", "221300", 0},
                                  driver_),
                  STATUS_SUCCESS);
        ASSERT_TRUE(flt::HasInstances(volume_));
        ASSERT_EQ(FilterConnectCommunicationPort(fltest::kPort, 0, nullptr, 0, nullptr, &port_), S_OK);
    }
    // Teardown runs in reverse order. The client connection closes first, then the driver unloads
    // non-mandatorily, which succeeds because the test driver registers an unload callback, and
    // the volume goes last. Each step is guarded because a failed ASSERT in SetUp can stop before
    // later members are set.
    void TearDown() override {
        if (port_ != nullptr) CloseHandle(port_);
        if (driver_) {
            EXPECT_EQ(flt::UnloadDriver(driver_, false), STATUS_SUCCESS);
        }
        if (volume_) flt::RemoveVolume(volume_);
    }

    // Maps the handle's NT-style name onto the test folder: backslashes become slashes and the
    // leading separator is dropped, so \sub\File.Txt opens dir_/sub/File.Txt. A caller with tid 0,
    // the default, is replaced by this thread with zero for its other two fields. FILE_OPEN goes
    // in the top byte of the options, where the driver's PreCreate reads it back with options >>
    // 24.
    NTSTATUS Open(flt::FileHandle& handle, ACCESS_MASK access, const flt::Caller& caller = {}) {
        std::string relative = flt::Utf16ToUtf8(handle.name());
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        FileTarget target(dir_ / relative.substr(1));
        return flt::Create(caller.tid == 0 ? flt::Caller{gettid(), 0, 0} : caller, handle, access, FILE_OPEN << 24, target);
    }

    // Builds rename information for the NT path to with replace-if-exists off, which the driver
    // records as replace=0. The buffer's byte length comes back through length and is passed with
    // it. target.Apply runs only if the driver lets the request through.
    NTSTATUS Rename(flt::FileHandle& handle, const std::u16string& to, Succeed& target) {
        ULONG length = 0;
        auto info = flt::MakeRenameInformation(false, to, length);
        return flt::SetInformation({gettid(), 0, 0}, handle, FileRenameInformation, info.data(), length, target);
    }

    std::unique_ptr<nvtest::TempRoot> root_;
    fs::path dir_;
    flt::VolumePtr volume_;
    flt::DriverPtr driver_;
    HANDLE port_ = nullptr;
};

// The post-create attaches a one-byte stream handle context, tagged FTcx by the driver's context
// registration, only to handles opened with write or delete access. Leaving the scope closes the
// handle, which must free it again.
TEST_F(FltCoreTest, AStreamHandleContextLivesAsLongAsItsHandle) {
    const ULONG tag = PoolTag("FTcx");
    {
        flt::FileHandle handle(volume_, "/sub/File.Txt");
        ASSERT_EQ(Open(handle, FILE_GENERIC_WRITE), STATUS_SUCCESS);
        EXPECT_EQ(flt::PoolAllocations(tag), 1u);  // attached by the post-create
        Succeed target;
        ASSERT_EQ(Rename(handle, u"\\Device\\HarddiskVolume4\\sub\\new.txt", target), STATUS_SUCCESS);
        EXPECT_EQ(target.calls, 1);
    }
    EXPECT_EQ(flt::PoolAllocations(tag), 0u);
    std::string records = fltest::FetchRecords(port_);
    // class=10 is FileRenameInformation. ctx=1 shows the pass flag stored by the post-create
    // reached the pre-set-information callback.
    EXPECT_NE(records.find("PRE_SETINFO class=10 replace=0 ctx=1 dir=0"), std::string::npos) << records;
    // A handle opened without write access has none.
    flt::FileHandle reader(volume_, "/sub/File.Txt");
    ASSERT_EQ(Open(reader, FILE_GENERIC_READ), STATUS_SUCCESS);
    EXPECT_EQ(flt::PoolAllocations(tag), 0u);
}

TEST_F(FltCoreTest, TheDriverDecidesAndTheOperationBelowRunsOnlyWhenItPasses) {
    // Renames of names containing "File" are denied and there is no ask text. The read-only handle
    // gets no context, so its rename is checked and refused without calling the target.
    ASSERT_EQ(fltest::SetRules(port_, fltest::kRenameAction, u"File", u""), S_OK);
    flt::FileHandle reader(volume_, "/sub/File.Txt");
    ASSERT_EQ(Open(reader, FILE_READ_ATTRIBUTES | SYNCHRONIZE), STATUS_SUCCESS);
    Succeed target;
    EXPECT_EQ(Rename(reader, u"\\Device\\HarddiskVolume4\\x", target), STATUS_ACCESS_DENIED);
    EXPECT_EQ(target.calls, 0);
    // A handle the driver let through for writing carries its pass flag to the rename.
    flt::FileHandle writer(volume_, "/sub/File.Txt");
    // FILE_GENERIC_WRITE passes PreCreate because the deny mask holds only the rename action. The
    // handle's context flag 1 then makes the pre-set-information skip the check.
    ASSERT_EQ(Open(writer, FILE_GENERIC_WRITE), STATUS_SUCCESS);
    EXPECT_EQ(Rename(writer, u"\\Device\\HarddiskVolume4\\x", target), STATUS_SUCCESS);
    EXPECT_EQ(target.calls, 1);
}

TEST_F(FltCoreTest, NamesAreNormalizedAndParsed) {
    flt::FileHandle handle(volume_, "/sub/File.Txt");
    // A minimal callback data block, naming a create on the handle's file object, is all the name
    // query reads here.
    FLT_IO_PARAMETER_BLOCK iopb{};
    iopb.MajorFunction = IRP_MJ_CREATE;
    iopb.TargetFileObject = handle.fileObject();
    FLT_CALLBACK_DATA data{};
    data.Iopb = &iopb;
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    ASSERT_EQ(FltGetFileNameInformation(&data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT, &info),
              STATUS_SUCCESS);
    ASSERT_EQ(FltParseFileNameInformation(info), STATUS_SUCCESS);
    // UNICODE_STRING lengths count bytes, so halving gives the number of UTF-16 units.
    auto text = [](const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / 2); };
    EXPECT_EQ(text(info->Name), u"\\Device\\HarddiskVolume4\\sub\\File.Txt");
    EXPECT_EQ(text(info->Volume), u"\\Device\\HarddiskVolume4");
    EXPECT_EQ(text(info->ParentDir), u"\\sub\\");
    EXPECT_EQ(text(info->FinalComponent), u"File.Txt");
    EXPECT_EQ(text(info->Extension), u"Txt");
    EXPECT_EQ(text(info->Stream), u"");
    FltReleaseFileNameInformation(info);
    // The same callback data is refused a short-name request with STATUS_FLT_INVALID_NAME_REQUEST.
    EXPECT_EQ(FltGetFileNameInformation(&data, FLT_FILE_NAME_SHORT, &info), STATUS_FLT_INVALID_NAME_REQUEST);
}

TEST_F(FltCoreTest, TheTokenNamesTheCallersUser) {
    flt::FileHandle handle(volume_, "/sub/File.Txt");
    // A request of another process (init's thread, as nobody): this process is the port's
    // client, whose own threads would resolve to it.
    ASSERT_EQ(Open(handle, FILE_GENERIC_READ, flt::Caller{1, nvtest::kNobody, nvtest::kNobody}), STATUS_SUCCESS);
    std::string records = fltest::FetchRecords(port_);
    // The trailing space after the SID keeps a longer SID that merely starts with the expected one
    // from matching.
    EXPECT_NE(records.find("pid=1 sid=" + SidOfUid(nvtest::kNobody) + " "),
              std::string::npos)
        << records;
}

// Registers a filter whose registration is empty apart from its size and version, so the version
// alone decides the outcome; the filter handle is not kept.
NTSTATUS RegisterWithVersion(PDRIVER_OBJECT driver, USHORT version) {
    FLT_REGISTRATION registration{};
    registration.Size = sizeof registration;
    registration.Version = version;
    PFLT_FILTER filter = nullptr;
    return FltRegisterFilter(driver, &registration, &filter);
}
// 0x0100 is rejected with STATUS_INVALID_PARAMETER, and 0x0202 is accepted, as the registration
// test expects.
NTSTATUS OldVersionEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) { return RegisterWithVersion(driver, 0x0100); }
NTSTATUS CurrentVersionEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) { return RegisterWithVersion(driver, 0x0202); }

TEST(FltRegistration, NeedsAKnownVersionAndInstances) {
    flt::DriverPtr driver;
    flt::InstanceConfig instances{"Default", "385100", 0};
    // A failed start leaves the driver pointer empty.
    EXPECT_EQ(flt::StartDriver("old", OldVersionEntry, instances, driver), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(driver);
    // A service key without "Instances": the filter cannot register.
    EXPECT_EQ(flt::StartDriver("bare", CurrentVersionEntry, std::nullopt, driver), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(driver);
    EXPECT_EQ(flt::StartDriver("good", CurrentVersionEntry, instances, driver), STATUS_SUCCESS);
    ASSERT_TRUE(driver);
    // Without an unload callback a filter stays unless the unload is mandatory.
    EXPECT_EQ(flt::UnloadDriver(driver, false), STATUS_FLT_DO_NOT_DETACH);
    EXPECT_EQ(flt::UnloadDriver(driver, true), STATUS_SUCCESS);
    EXPECT_FALSE(driver);
}

// Several names hold bytes that are not valid UTF-8. Converting to UTF-16 and back must reproduce
// every name byte for byte, so distinct Linux names never collapse into one spelling.
TEST(FltNames, EveryLinuxNameKeepsADistinctSpelling) {
    const std::string names[] = {"plain.txt", "Ünïcödé", "emoji \xF0\x9F\x98\x80", "bad \xFF\xFE bytes", "\xC0\xAF",
                                 "tail \xE2\x82"};
    for (const std::string& name : names) {
        EXPECT_EQ(flt::Utf16ToUtf8(flt::Utf8ToUtf16(name)), name);
    }
    // Each slash becomes a backslash; the root becomes a single backslash.
    EXPECT_EQ(flt::PathToNt("/a/b"), u"\\a\\b");
    EXPECT_EQ(flt::PathToNt("/"), u"\\");
}

}  // namespace
