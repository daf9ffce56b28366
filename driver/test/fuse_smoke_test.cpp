// nv_prot.sys end to end: loaded by FilterLoad into the filter manager's host, which mounts
// drive C: through FUSE; real programs work on its files while a stand-in for the service
// answers the driver's questions on "\NV_Prot_Port".
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/defs/hash32.h"
#include "driver/test/fake_service.h"
#include "platform/fltmgr/testing/fltest_support.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace nvprot::test {
namespace {
namespace fs = std::filesystem;
using namespace win;
using fltest::IsMountPoint;
using fltest::ReadFile;

// The driver's service key as the service installs it.
void InstallDriverKey(const fs::path& image) {
    // The key's last part is the service name that FilterLoad and FilterUnload are given.
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\nv_prot";
    auto service = RegistryKey::Create(Hive::LocalMachine, key);
    service.WriteDword("Type", 2);  // SERVICE_FILE_SYSTEM_DRIVER
    service.WriteDword("Start", 3);
    service.WriteDword("ErrorControl", 1);
    service.WriteString("ImagePath", image.string());
    service.WriteString("DisplayName", "Norvane Filter Driver");
    // Load order group, with the filter manager as the service's dependency on the next line.
    service.WriteString("Group", "FSFilter System Recovery");
    service.WriteMultiString("DependOnService", {"FltMgr"});
    // DefaultInstance names the subkey below, whose Altitude and Flags match what
    // DriverTest::LoadDriver passes.
    RegistryKey::Create(Hive::LocalMachine, key + "\\Instances").WriteString("DefaultInstance", "AltitudeAndFlags");
    auto entry = RegistryKey::Create(Hive::LocalMachine, key + "\\Instances\\AltitudeAndFlags");
    entry.WriteString("Altitude", "221300");
    entry.WriteDword("Flags", 0);
}

class NvProtFuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = fltest::MissingFusePrerequisite();
        // An empty string means every FUSE prerequisite is present; otherwise the test fails and
        // shows what is missing.
        ASSERT_TRUE(missing.empty()) << missing;
        root_ = std::make_unique<nvtest::TempRoot>();
        auto [drive, work] = fltest::PrepareDriveC(root_->path());
        drive_ = drive;
        work_ = work;
        // The key has to exist before FilterLoad loads the driver by this service name.
        InstallDriverKey(nvtest::BuildBinDir() / "nv_prot.sys");
        // When the load fails, the host's log is printed with the failure.
        ASSERT_EQ(FilterLoad("nv_prot"), S_OK) << ReadFile(flt::FltmgrDir() / "host.log");
        // Set right after the load so that TearDown unloads the driver even if a later assertion
        // fails.
        loaded_ = true;
        ASSERT_TRUE(IsMountPoint(drive_));
        std::vector<AttachedVolume> volumes;
        ASSERT_EQ(FilterListVolumes(volumes), S_OK);
        // Exactly one attached volume is expected, drive C:.
        ASSERT_EQ(volumes.size(), 1u);
        // Expected question names are built from this device name.
        device_ = volumes[0].deviceName;
        // The service connects last, once the driver is loaded and the volume attached.
        ASSERT_EQ(service_.Connect(), S_OK);
    }

    void TearDown() override {
        // Disconnecting before the unload lets any held question end.
        service_.Disconnect();
        if (loaded_) {
            EXPECT_EQ(FilterUnload("nv_prot"), S_OK);
            // Waiting for the mount to go away keeps the next test's mount from meeting a stale
            // one.
            EXPECT_TRUE(fltest::WaitUnmounted(drive_));
        }
    }

    // Runs a shell command as an ordinary user; "W" stands for the work folder.
    nvtest::ProcessResult Sh(const std::string& script) {
        // Running as nobody makes the requests an ordinary user's, so the expected userHash is the
        // hash of nobody's SID.
        return nvtest::RunProcess({"/bin/sh", "-c", fltest::ExpandWork(script, work_)}, nvtest::kNobody);
    }

    std::u16string NtName(const std::string& relative) const {
        std::string name = device_ + "\\work\\" + relative;  // ASCII here
        // Widening char by char is right only for ASCII names, which is all this table uses.
        return std::u16string(name.begin(), name.end());
    }

    std::unique_ptr<nvtest::TempRoot> root_;
    fs::path drive_;
    fs::path work_;
    std::string device_;
    bool loaded_ = false;
    FakeService service_;
};

struct Operation {
    const char* what;
    const char* setup;
    const char* command;
    const char* asked;  // the file asked about, below W/; "" when nothing is asked
    uint32_t action;
    const char* intactWhenDenied;  // a file that must be unchanged after a denial
};

// One row per kind of change. An empty asked means the command must pass with no question, as for
// read.
const Operation kOperations[] = {
    {"rm", "echo keep > W/a.txt", "rm W/a.txt", "a.txt", kActionDelete, "a.txt"},
    {"mv in a folder", "echo keep > W/b.txt", "mv W/b.txt W/b2.txt", "b.txt", kActionRename, "b.txt"},
    {"mv across folders", "echo keep > W/c.txt; mkdir -p W/sub", "mv W/c.txt W/sub/c.txt", "c.txt", kActionRename,
     "c.txt"},
    {"ln", "echo keep > W/d.txt", "ln W/d.txt W/d2.txt", "d.txt", kActionHardLink, "d.txt"},
    {"overwrite", "echo keep > W/e.txt", "echo new > W/e.txt", "e.txt", kActionWrite, "e.txt"},
    {"append", "echo keep > W/f.txt", "echo more >> W/f.txt", "f.txt", kActionWrite, "f.txt"},
    {"truncate", "echo keep > W/g.txt", "truncate -s 0 W/g.txt", "g.txt", kActionWrite, "g.txt"},
    {"mv a folder", "mkdir -p W/h && echo keep > W/h/in.txt", "mv W/h W/h2", "h", kActionFolderRename, "h/in.txt"},
    {"read", "echo keep > W/i.txt", "cat W/i.txt", "", 0, "i.txt"},
};

TEST_F(NvProtFuseTest, ProgramsGetPermissionDeniedWhenTheServiceSaysNoAndSucceedOtherwise) {
    // Every operation runs first with denial and then with permission.
    for (Policy policy : {Policy::Deny, Policy::Allow}) {
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::string(op.what) + (policy == Policy::Deny ? ", denied" : ", allowed"));
            // The setup runs under Allow so that its own writes are not refused.
            service_.SetPolicy(Policy::Allow);
            auto setup = Sh(std::string("rm -rf W/*; ") + op.setup);
            ASSERT_EQ(setup.exitCode, 0) << setup.err;
            service_.SetPolicy(policy);
            // Only questions that arrive after this count belong to the command.
            size_t before = service_.QuestionCount();
            auto result = Sh(op.command);
            auto questions = service_.Questions();
            questions.erase(questions.begin(), questions.begin() + static_cast<long>(before));
            // Reads the first char, so "" gives false.
            bool asked = *op.asked != 0;
            if (!asked) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_TRUE(questions.empty());
                continue;
            }
            // One question per operation, about the file itself, from the program's user.
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].name, NtName(op.asked));
            EXPECT_EQ(questions[0].action, op.action);
            EXPECT_EQ(questions[0].userHash, nv::Hash32(SidOfUid(nvtest::kNobody)));
            if (policy == Policy::Deny) {
                EXPECT_NE(result.exitCode, 0);
                EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
                // Content that is still "keep\n" from the setup shows the denial stopped the
                // change before it reached the file.
                EXPECT_EQ(ReadFile(work_ / op.intactWhenDenied), "keep\n");
            } else {
                EXPECT_EQ(result.exitCode, 0) << result.err;
            }
        }
    }
}

TEST_F(NvProtFuseTest, AProgramWaitingForAnAnswerThatNeverComesEndsAtItsTimeOut) {
    ASSERT_EQ(Sh("echo keep > W/a.txt").exitCode, 0);
    // Under Hold the driver's question stays unanswered.
    service_.SetPolicy(Policy::Hold);
    size_t before = service_.QuestionCount();
    // `timeout` sends SIGTERM after 2 s, and SIGKILL 5 s later if that did not end it.
    std::promise<nvtest::ProcessResult> ended;
    // exec makes timeout the shell's own process, so its exit code becomes the result's.
    std::thread program([&] { ended.set_value(Sh("exec timeout -k 5 2 sh -c 'echo new > W/a.txt'")); });
    auto result = ended.get_future();
    // Sixty seconds is far more than timeout's 2 s plus its 5 s kill delay.
    bool endedInTime = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!endedInTime) service_.Disconnect();  // lets the held question go, so the test ends
    program.join();
    ASSERT_TRUE(endedInTime) << "the program could not be stopped while its question was open";
    EXPECT_EQ(result.get().exitCode, 124);  // timeout's own: the program ended by its SIGTERM
    // Exactly one question, the held write.
    EXPECT_EQ(service_.QuestionCount(), before + 1);
    EXPECT_EQ(ReadFile(work_ / "a.txt"), "keep\n");  // nothing happened below
    // The held question does not hold up what follows.
    service_.SetPolicy(Policy::Allow);
    // A fresh write under Allow still succeeds, so the unanswered question left no block behind.
    auto next = Sh("echo new > W/a.txt");
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(ReadFile(work_ / "a.txt"), "new\n");
}

TEST_F(NvProtFuseTest, WithoutTheServiceEverythingPasses) {
    ASSERT_EQ(Sh("echo keep > W/a.txt").exitCode, 0);
    // With the port closed, the driver finds no client port and lets every request pass without
    // asking.
    service_.Disconnect();
    auto result = Sh("echo new > W/a.txt && mv W/a.txt W/b.txt && ln W/b.txt W/c.txt && rm W/b.txt W/c.txt");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // c.txt being gone shows that the final rm ran too.
    EXPECT_FALSE(fs::exists(work_ / "c.txt"));
}

}  // namespace
}  // namespace nvprot::test
