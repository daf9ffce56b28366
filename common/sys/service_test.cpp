// TService over the service control manager, with the manager's test service program as the
// service binary, on a fresh machine root.
#include "common/sys/service.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

// The name every test installs; TearDown looks it up to kill a service process a test left
// running.
constexpr const char* kName = "NV_Test_Service";
// The registry key the manager writes for kName; tests read its values and check whether it exists
// after an uninstall.
constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Services\\NV_Test_Service";

class TServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here talks to the service manager and needs root; failing the ASSERT in SetUp
        // skips the test body.
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        root_ = std::make_unique<nvtest::TempRoot>();
        win::InitMachineRoot();
        // The binary where the center puts its programs: a folder with blanks on C:.
        fs::path dir = root_->path() / "drive_c" / "Program Files" / "Norvane Test";
        fs::create_directories(dir);
        // The copy gets the file name MakeService registers; without it Install fails with error
        // 2, as the missing-binary test shows.
        fs::copy_file(nvtest::BuildBinDir() / "scm_test_service", dir / "Norvane_srv.exe");
    }

    void TearDown() override {
        win::ScManagerHandle manager;
        win::ScServiceHandle service;
        win::ServiceStatusProcess status;
        // Each call returns 0 on success and the chain stops at the first failure, so a service
        // that is not installed, or a stopped one with processId 0, is left alone.
        if (win::OpenSCManager({}, {}, win::kScManagerConnect, manager) == 0 &&
            win::OpenService(manager, kName, win::kServiceQueryStatus, service) == 0 &&
            win::QueryServiceStatusEx(service, status) == 0 && status.processId != 0) {
            // SIGKILL ends a service process a test left running before root_ is reset.
            kill(static_cast<pid_t>(status.processId), SIGKILL);
        }
        root_.reset();
    }

    // Sets every field that the install test later reads back from the registry: display name,
    // description, start type and a path with blanks.
    static nv::TService MakeService() {
        nv::TService service(kName);
        service.displayName = "Norvane Test Service";
        service.description = "Keeps the test's files.";
        service.startType = win::kServiceAutoStart;
        service.SetBinaryPath("C:\\Program Files\\Norvane Test\\Norvane_srv.exe");
        return service;
    }

    std::unique_ptr<nvtest::TempRoot> root_;
};

// A path with a blank is quoted in commandPath and a path without one is copied unchanged;
// binaryPath always keeps the bare path.
TEST(TServicePaths, CommandPathIsQuotedOnlyWithBlanks) {
    nv::TService service("X");
    service.SetBinaryPath("C:\\Program Files\\N\\svc.exe");
    EXPECT_EQ(service.binaryPath, "C:\\Program Files\\N\\svc.exe");
    EXPECT_EQ(service.commandPath, "\"C:\\Program Files\\N\\svc.exe\"");
    service.SetBinaryPath("C:\\N\\svc.exe");
    EXPECT_EQ(service.commandPath, "C:\\N\\svc.exe");
    EXPECT_EQ(service.serviceType, win::kServiceWin32OwnProcess);
    EXPECT_EQ(service.startType, 0u);
}

TEST_F(TServiceTest, InstallWithoutBinaryFailsWithFileNotFound) {
    nv::TService service = MakeService();
    // Install checks that the binary exists before creating anything, so no registry key is left
    // behind.
    service.SetBinaryPath("C:\\Program Files\\Norvane Test\\missing.exe");
    EXPECT_FALSE(service.Install(true, false));
    EXPECT_EQ(service.lastError, 2u);
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, kKey));
    // IsInstalled also fails, and it replaces lastError 2 with the does-not-exist code.
    EXPECT_FALSE(service.IsInstalled());
    EXPECT_EQ(service.lastError, win::kScErrorServiceDoesNotExist);
}

TEST_F(TServiceTest, InstallStartsAndUninstallRemoves) {
    nv::TService service = MakeService();
    EXPECT_FALSE(service.IsInstalled());
    ASSERT_TRUE(service.Install(true, true)) << service.lastError;
    EXPECT_TRUE(service.IsInstalled());
    EXPECT_TRUE(service.IsRunning());
    uint32_t state = 0;
    ASSERT_TRUE(service.GetCurrentState(state));
    EXPECT_EQ(state, win::kServiceRunning);

    auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kKey);
    ASSERT_TRUE(key);
    // ImagePath holds the quoted commandPath, not binaryPath.
    EXPECT_EQ(key->ReadString("ImagePath"), "\"C:\\Program Files\\Norvane Test\\Norvane_srv.exe\"");
    EXPECT_EQ(key->ReadString("DisplayName"), "Norvane Test Service");
    EXPECT_EQ(key->ReadString("Description"), "Keeps the test's files.");
    EXPECT_EQ(key->ReadDword("Start"), win::kServiceAutoStart);
    EXPECT_EQ(key->ReadDword("ErrorControl"), win::kServiceErrorNormal);
    EXPECT_EQ(key->ReadString("ObjectName"), "LocalSystem");

    // Installing over a running service leaves it running and succeeds.
    nv::TService again = MakeService();
    // A second object of the same name installs over the running service without error, and Start
    // counts the running service as started.
    EXPECT_TRUE(again.Install(true, false)) << again.lastError;
    EXPECT_TRUE(again.Start(true, false));
    EXPECT_TRUE(again.IsRunning());

    // stopFirst and deleteKey: the key is gone as soon as UnInstall returns.
    ASSERT_TRUE(service.UnInstall(true, true)) << service.lastError;
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, kKey));
    EXPECT_FALSE(service.IsInstalled());
    // Uninstalling what is gone fails and says why.
    EXPECT_FALSE(service.UnInstall(false, false));
    // The second UnInstall finds no service and keeps the manager's error.
    EXPECT_EQ(service.lastError, win::kScErrorServiceDoesNotExist);
}

TEST_F(TServiceTest, UninstallWithoutKeyRemovalWaitsForTheStop) {
    nv::TService service = MakeService();
    ASSERT_TRUE(service.Install(true, false)) << service.lastError;
    ASSERT_TRUE(service.IsRunning());
    // Without deleteKey the key stays until the manager removes the service once it has stopped.
    ASSERT_TRUE(service.UnInstall(true, false)) << service.lastError;
    // Marked for deletion; removed by the service's own stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (win::RegistryKey::Exists(win::Hive::LocalMachine, kKey) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, kKey));
}

TEST_F(TServiceTest, DatabaseLockHoldsOffStartUntilUnlocked) {
    nv::TService service = MakeService();
    ASSERT_TRUE(service.Install(false, false)) << service.lastError;
    EXPECT_FALSE(service.IsRunning());

    win::ScManagerHandle manager;
    // Full access is needed to lock the database.
    ASSERT_EQ(win::OpenSCManager({}, {}, win::kScManagerAllAccess, manager), 0u);
    win::ScLock lock;
    ASSERT_EQ(win::LockServiceDatabase(manager, lock), 0u);
    bool locked = false;
    ASSERT_TRUE(service.ServiceManagerLocked(manager, locked));
    EXPECT_TRUE(locked);
    // With ms 0 the lock is checked 0/100 + 1 = 1 time, still held, so the result is false.
    EXPECT_FALSE(service.WaitForDatabaseUnlock(manager, 0));
    // Without waiting, the start meets the lock.
    EXPECT_FALSE(service.Start(true, false));
    EXPECT_EQ(service.lastError, win::kScErrorServiceDatabaseLocked);

    // Waiting for the unlock: the start happens only after the unlock.
    nv::TService waiter = MakeService();
    std::atomic<bool> finished{false};
    bool result = false;
    // With waitForUnlock, this Start polls every 100 ms for up to 60 s on its own thread.
    std::thread starter([&] {
        result = waiter.Start(true, true);
        finished = true;
    });
    // After 400 ms the lock is still held, so the starter must not have finished and the service
    // must not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(finished.load());
    EXPECT_FALSE(service.IsRunning());
    // The waiter's next 100 ms poll sees the unlock and goes on to start the service.
    ASSERT_EQ(win::UnlockServiceDatabase(lock), 0u);
    starter.join();
    EXPECT_TRUE(result) << waiter.lastError;
    EXPECT_TRUE(service.IsRunning());
    ASSERT_TRUE(service.ServiceManagerLocked(manager, locked));
    EXPECT_FALSE(locked);
}

TEST_F(TServiceTest, StartOfAServiceThatEndsAtOnceFails) {
    nv::TService service = MakeService();
    service.SetBinaryPath("C:\\Program Files\\Norvane Test\\Norvane_srv.exe");
    // Overwritten after SetBinaryPath so the service runs with --exit-now; binaryPath still names
    // the existing file, so Install's check passes.
    service.commandPath = "\"" + service.binaryPath + "\" --exit-now";
    ASSERT_TRUE(service.Install(false, false)) << service.lastError;
    // The process ends while START_PENDING, so WaitForStartPending returns false and the manager
    // reports the process-aborted error.
    EXPECT_FALSE(service.Start(true, false));
    EXPECT_EQ(service.lastError, win::kScErrorProcessAborted);
    uint32_t state = 0;
    ASSERT_TRUE(service.GetCurrentState(state));
    EXPECT_EQ(state, win::kServiceStopped);
}

}  // namespace
