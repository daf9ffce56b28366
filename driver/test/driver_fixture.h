// The driver loaded into the filter manager's core inside the test, on one drive C:, with
// requests dispatched through its callbacks as the host dispatches them. Requests come from
// a real child process (so that they are not the connected service's own); the test
// process itself plays the service through FakeService.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "driver/nv_prot.h"
#include "driver/test/fake_service.h"
#include "platform/fltmgr/kernel/flt_core.h"
#include "testing/temp_root.h"

namespace nvprot::test {

inline constexpr char kDevice[] = "\\Device\\HarddiskVolume1";
inline constexpr uid_t kRequestUid = 1000;

// A sleeping child process whose pid the requests carry; killed at the end.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// What lies below the filter: succeeds (or fails with `status`) and remembers the calls.
struct FakeCreate final : win::flt::CreateTarget {
    win::NTSTATUS status = win::STATUS_SUCCESS;
    bool directory = false;
    int calls = 0;
    win::NTSTATUS Open(bool& isDirectory) override {
        ++calls;
        isDirectory = directory;
        return status;
    }
};
struct FakeSetInfo final : win::flt::SetInfoTarget {
    int calls = 0;
    win::NTSTATUS Apply() override {
        ++calls;
        return win::STATUS_SUCCESS;
    }
};

// One open handle and what became of its create.
struct Opened {
    std::unique_ptr<win::flt::FileHandle> handle;
    win::NTSTATUS status = win::STATUS_UNSUCCESSFUL;
    int reachedBelow = 0;  // 1 when the create went on to the file system
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the driver (DriverEntry linked into the test) with the "Instances" values the
    // service writes.
    void LoadDriver();
    void UnloadDriver();

    win::flt::Caller Requester() const;   // the child process, as uid kRequestUid
    win::flt::Caller ServiceSelf() const;  // this process: the connected service

    Opened Open(std::string_view path, win::ACCESS_MASK access, bool directory = false,
                std::optional<win::flt::Caller> caller = std::nullopt, win::ULONG options = win::FILE_OPEN << 24);
    win::NTSTATUS Rename(win::flt::FileHandle& handle, std::u16string_view newName,
                         std::optional<win::flt::Caller> caller = std::nullopt, int* reachedBelow = nullptr);
    win::NTSTATUS Link(win::flt::FileHandle& handle, std::u16string_view newName, int* reachedBelow = nullptr);
    win::NTSTATUS Dispose(win::flt::FileHandle& handle, bool deleteFile, int* reachedBelow = nullptr);

    // The pass flag the driver keeps on the handle; nullopt when it has no context.
    std::optional<uint8_t> PassFlagOf(win::flt::FileHandle& handle);

    static std::u16string NtName(std::string_view path);  // kDevice + path with '\'
    static uint32_t ExpectedUserHash(uid_t uid);

    std::unique_ptr<nvtest::TempRoot> root_;
    win::flt::VolumePtr volume_;
    win::flt::DriverPtr driver_;
    std::unique_ptr<ChildProcess> child_;
    FakeService service_;
};

}  // namespace nvprot::test
