// The service database in the registry: what CreateService writes, what it refuses, driver
// services, and names that ignore letter case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"
#include "platform/scm/test/scm_test_support.h"

namespace {
using scmtest::ScmTest;
using ::testing::ElementsAre;

// Type 0x10 is an own-process program and Start 2 is auto start. ErrorControl 1 and ObjectName
// LocalSystem are written even though the config never set them.
TEST_F(ScmTest, CreateWritesTheValuesWindowsKeeps) {
    win::ServiceConfig config;
    config.serviceType = win::kServiceWin32OwnProcess;
    config.startType = win::kServiceAutoStart;
    config.binaryPathName = "\"C:\\Program Files\\Norvane\\Norvane_srv.exe\"";
    config.displayName = "Norvane Deletion Prevention Service";
    // A leading + marks a group. It is stored in DependOnGroup without the +, and
    // QueryServiceConfig returns it with the + back, after the plain services.
    config.dependencies = {"RpcSs", "+NetworkProvider"};
    win::ScServiceHandle service;
    ASSERT_EQ(win::CreateService(manager_, "NV_Service", config, win::kServiceAllAccess, service), 0u);
    ASSERT_EQ(win::ChangeServiceDescription(service, "Keeps files."), 0u);

    auto key = win::RegistryKey::Open(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\NV_Service");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadDword("Type"), 0x10u);
    EXPECT_EQ(key->ReadDword("Start"), 2u);
    EXPECT_EQ(key->ReadDword("ErrorControl"), 1u);
    // ImagePath is kept as an expandable string, and its text comes back exactly as given, quotes
    // included.
    EXPECT_EQ(key->Read("ImagePath")->type, win::RegType::ExpandSz);
    EXPECT_EQ(key->ReadString("ImagePath"), config.binaryPathName);
    EXPECT_EQ(key->ReadString("DisplayName"), "Norvane Deletion Prevention Service");
    EXPECT_EQ(key->ReadString("ObjectName"), "LocalSystem");
    EXPECT_EQ(key->ReadString("Description"), "Keeps files.");
    EXPECT_THAT(*key->ReadMultiString("DependOnService"), ElementsAre("RpcSs"));
    EXPECT_THAT(*key->ReadMultiString("DependOnGroup"), ElementsAre("NetworkProvider"));

    // Read back through the manager, under any letter case.
    win::ScServiceHandle again;
    // Names are looked up case-insensitively: "nv_service" finds "NV_Service".
    ASSERT_EQ(win::OpenService(manager_, "nv_service", win::kServiceQueryConfig, again), 0u);
    win::ServiceConfig read;
    ASSERT_EQ(win::QueryServiceConfig(again, read), 0u);
    EXPECT_EQ(read.serviceType, config.serviceType);
    EXPECT_EQ(read.startType, config.startType);
    EXPECT_EQ(read.binaryPathName, config.binaryPathName);
    EXPECT_EQ(read.displayName, config.displayName);
    EXPECT_EQ(read.serviceStartName, "LocalSystem");
    EXPECT_THAT(read.dependencies, ElementsAre("RpcSs", "+NetworkProvider"));
    std::string description;
    ASSERT_EQ(win::QueryServiceDescription(again, description), 0u);
    EXPECT_EQ(description, "Keeps files.");
}

TEST_F(ScmTest, CreateRefusesBadAndClashingServices) {
    ASSERT_EQ(Create("First", "/bin/true"), 0u);
    win::ScServiceHandle s;
    win::ServiceConfig shown;
    shown.binaryPathName = "/bin/true";
    shown.displayName = "Shown Name";
    // Second gives the table below a display name to clash with.
    ASSERT_EQ(win::CreateService(manager_, "Second", shown, win::kServiceAllAccess, s), 0u);

    struct Case {
        const char* label;
        std::string name;
        win::ServiceConfig config;
        uint32_t error;
    };
    // Builds a config that is valid except for the one change, so each case fails only for the
    // reason its label names.
    auto with = [](auto change) {
        win::ServiceConfig c;
        c.binaryPathName = "/bin/true";
        change(c);
        return c;
    };
    // Service names and display names share one case-insensitive namespace: a new name may match
    // neither an existing name nor an existing display name. Boot start is refused for a program
    // service, an account other than LocalSystem is refused, and a dependency on the service's own
    // name is refused under any letter case.
    const Case cases[] = {
        {"exists", "FIRST", with([](auto&) {}), win::kScErrorServiceExists},
        {"display name is a name", "Third", with([](auto& c) { c.displayName = "first"; }),
         win::kScErrorDuplicateServiceName},
        {"name is a display name", "shown name", with([](auto&) {}), win::kScErrorDuplicateServiceName},
        {"display names clash", "Fourth", with([](auto& c) { c.displayName = "SHOWN NAME"; }),
         win::kScErrorDuplicateServiceName},
        {"empty name", "", with([](auto&) {}), win::kScErrorInvalidName},
        {"backslash", "a\\b", with([](auto&) {}), win::kScErrorInvalidName},
        {"slash", "a/b", with([](auto&) {}), win::kScErrorInvalidName},
        {"too long", std::string(257, 'x'), with([](auto&) {}), win::kScErrorInvalidName},
        {"bad type", "T1", with([](auto& c) { c.serviceType = 0x40; }), win::kScErrorInvalidParameter},
        {"bad start", "T2", with([](auto& c) { c.startType = 5; }), win::kScErrorInvalidParameter},
        {"boot start for a program", "T3", with([](auto& c) { c.startType = win::kServiceBootStart; }),
         win::kScErrorInvalidParameter},
        {"bad error control", "T4", with([](auto& c) { c.errorControl = 4; }), win::kScErrorInvalidParameter},
        {"no image", "T5", with([](auto& c) { c.binaryPathName.clear(); }), win::kScErrorInvalidParameter},
        {"other account", "T6", with([](auto& c) { c.serviceStartName = "NT AUTHORITY\\LocalService"; }),
         win::kScErrorInvalidServiceAccount},
        {"depends on itself", "T7", with([](auto& c) { c.dependencies = {"t7"}; }), win::kScErrorInvalidParameter},
    };
    // s still holds the valid handle from creating Second, so the first failing case also shows
    // that a failed create clears the output handle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(win::CreateService(manager_, c.name, c.config, win::kServiceAllAccess, s), c.error);
        EXPECT_FALSE(s.valid());
    }
    // A manager handle without SC_MANAGER_CREATE_SERVICE may not create, even for root.
    win::ScManagerHandle connectOnly;
    // The right is checked on the handle's granted access, not on the caller being root.
    ASSERT_EQ(win::OpenSCManager({}, {}, win::kScManagerConnect, connectOnly), 0u);
    EXPECT_EQ(win::CreateService(connectOnly, "T8", with([](auto&) {}), win::kServiceAllAccess, s),
              win::kScErrorAccessDenied);
}

TEST_F(ScmTest, OpenReportsMissingAndMalformedNames) {
    win::ScServiceHandle s;
    EXPECT_EQ(win::OpenService(manager_, "Nobody_Here", win::kServiceQueryStatus, s), win::kScErrorServiceDoesNotExist);
    EXPECT_EQ(win::OpenService(manager_, "a\\b", win::kServiceQueryStatus, s), win::kScErrorInvalidName);
    // A key without a type (as left by a half-done install) is no service.
    win::RegistryKey::Create(win::Hive::LocalMachine, win::scm::ServiceKeyPath("Partial") + "\\Instances");
    EXPECT_EQ(win::OpenService(manager_, "Partial", win::kServiceQueryStatus, s), win::kScErrorServiceDoesNotExist);
    win::ScManagerHandle m;
    // Only the local machine (empty or ".") and the ServicesActive database are accepted.
    EXPECT_EQ(win::OpenSCManager("\\\\elsewhere", {}, win::kScManagerConnect, m), win::kScErrorInvalidComputerName);
    EXPECT_EQ(win::OpenSCManager({}, "OtherDatabase", win::kScManagerConnect, m), win::kScErrorDatabaseDoesNotExist);
    EXPECT_EQ(win::OpenSCManager(".", "ServicesActive", win::kScManagerConnect, m), 0u);
}

TEST_F(ScmTest, DriverServicesAreStoredAndQueried) {
    // The filter driver as the service registers it.
    win::ServiceConfig config;
    config.serviceType = win::kServiceFileSystemDriver;
    config.startType = win::kServiceDemandStart;
    config.binaryPathName = "C:\\Windows\\system32\\drivers\\nv_prot.sys";
    config.displayName = "Norvane Filter Driver";
    config.loadOrderGroup = "FSFilter System Recovery";
    config.dependencies = {"FltMgr"};
    win::ScServiceHandle driver;
    ASSERT_EQ(win::CreateService(manager_, "nv_prot", config, win::kServiceStart | win::kServiceStop | win::kDelete,
                                 driver),
              0u);
    EXPECT_EQ(win::CreateService(manager_, "nv_prot", config, win::kServiceAllAccess, driver),
              win::kScErrorServiceExists);
    auto key = win::RegistryKey::Open(win::Hive::LocalMachine, win::scm::ServiceKeyPath("nv_prot"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadDword("Type"), 2u);
    EXPECT_EQ(key->ReadDword("Start"), 3u);
    EXPECT_EQ(key->ReadString("Group"), "FSFilter System Recovery");
    // A driver gets no ObjectName, unlike a program service, which gets LocalSystem.
    EXPECT_FALSE(key->ReadString("ObjectName"));

    EXPECT_EQ(Query("nv_prot").currentState, win::kServiceStopped);
    // With no driver loader registered, a driver can be stored and queried but not started.
    EXPECT_EQ(Start("nv_prot"), win::kScErrorNotSupported);

    // With a driver loader registered, starting and stopping go to it.
    std::vector<std::string> calls;
    bool loaded = false;
    win::RegisterDriverControl({
        [&](const std::string& name, const win::ServiceConfig& c) {
            calls.push_back("start " + name + " " + c.binaryPathName);
            loaded = true;
            return win::kErrorSuccess;
        },
        [&](const std::string& name, uint32_t control, win::ServiceStatusProcess& status) {
            calls.push_back("control " + name + " " + std::to_string(control));
            loaded = false;
            status.currentState = win::kServiceStopped;
            return win::kErrorSuccess;
        },
        [&](const std::string&) -> std::optional<win::ServiceStatusProcess> {
            // The shared loaded flag drives what the query callback reports: running after the
            // start callback, nothing after the stop control.
            if (!loaded) return std::nullopt;
            win::ServiceStatusProcess s;
            s.serviceType = win::kServiceFileSystemDriver;
            s.currentState = win::kServiceRunning;
            s.controlsAccepted = win::kServiceAcceptStop;
            return s;
        },
    });
    EXPECT_EQ(Start("nv_prot"), 0u);
    EXPECT_EQ(Query("nv_prot").currentState, win::kServiceRunning);
    // The query callback reports running, so a second start is refused and never reaches the start
    // callback.
    EXPECT_EQ(Start("nv_prot"), win::kScErrorServiceAlreadyRunning);
    // Deleting a loaded driver marks it; it goes when it is unloaded.
    ASSERT_EQ(win::DeleteService(Open("nv_prot")), 0u);
    EXPECT_TRUE(win::RegistryKey::Exists(win::Hive::LocalMachine, win::scm::ServiceKeyPath("nv_prot")));
    win::ScServiceHandle held = Open("nv_prot");
    // The stop reaches the control callback as control 1, and the driver's key is then removed.
    EXPECT_EQ(Control("nv_prot", win::kServiceControlStop), 0u);
    // A handle opened before still reads the stopped driver; a new open finds it gone.
    win::ServiceStatus status;
    ASSERT_EQ(win::QueryServiceStatus(held, status), 0u);
    EXPECT_EQ(status.currentState, win::kServiceStopped);
    win::ScServiceHandle gone;
    EXPECT_EQ(win::OpenService(manager_, "nv_prot", win::kServiceQueryStatus, gone), win::kScErrorServiceDoesNotExist);
    // Exactly one start and one control reached the loader; the refused second start did not.
    EXPECT_THAT(calls, ElementsAre("start nv_prot C:\\Windows\\system32\\drivers\\nv_prot.sys", "control nv_prot 1"));
    // An empty registration drops the callbacks that refer to this test's locals.
    win::RegisterDriverControl({});
}

TEST_F(ScmTest, ImagePathBecomesAProgramAndArguments) {
    // Drive C maps to the drive_c folder under the test root.
    const std::string bin = root_->path().string() + "/drive_c";
    struct Case {
        std::string image;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\N\\svc.exe\" /L \"a b\"", {bin + "/Program Files/N/svc.exe", "/L", "a b"}},
        {"%SystemRoot%\\system32\\svc.exe -x", {bin + "/Windows/system32/svc.exe", "-x"}},
        {"%WINDIR%\\a.exe", {bin + "/Windows/a.exe"}},
        {"\\SystemRoot\\System32\\drivers\\nv_prot.sys", {bin + "/Windows/System32/drivers/nv_prot.sys"}},
        {"System32\\drivers\\nv_prot.sys", {bin + "/Windows/System32/drivers/nv_prot.sys"}},
        {"\\??\\C:\\x.sys", {bin + "/x.sys"}},
        {"/usr/bin/host tool", {"/usr/bin/host", "tool"}},
        {"", {}},
        {"Q:\\no\\drive.exe", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::string> argv = win::ServiceImageArgv(c.image);
        // Letter case of existing folders follows the disk (Windows vs windows); compare folded.
        ASSERT_EQ(argv.size(), c.argv.size());
        // Compared case-insensitively because folders that already exist keep the letter case they
        // have on disk.
        for (size_t i = 0; i < argv.size(); ++i) EXPECT_TRUE(strcasecmp(argv[i].c_str(), c.argv[i].c_str()) == 0)
            << argv[i] << " vs " << c.argv[i];
    }
}

}  // namespace
