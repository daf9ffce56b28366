/*
 * Sets up the kernel driver for protection, opens its filter port and routes the port's questions
 * to the service's decision. Execute calls Init first, then Attach once the pipe server exists;
 * Attach sends file questions to ScanFileName and tray log-ins to the driver. ClosePort and
 * UninstallDriver serve the uninstall event, and uninstalled_ tells the later DeInit that the
 * driver needs no unloading.
 */
#include "service/host/protection.h"

#include <unistd.h>

#include <filesystem>

#include "common/lists/protection_lists.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/os_version.h"
#include "common/sys/process_utils.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "service/decision/filter_decision.h"
#include "service/filter/driver_install.h"
#include "service/filter/file_filter.h"
#include "platform/process/root_only_file.h"

namespace nv {
namespace {

// The port's questions go to the service's ScanFileName.
class ServiceDecision : public IFilterDecision {
public:
    ServiceDecision(MFilterDecisionC& decision, TProtectionLists& lists) : decision_(decision), lists_(lists) {}
    // The database counts as loaded as soon as the system lists exist.
    bool DatabaseLoaded() const override { return lists_.SystemLists() != nullptr; }
    bool ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action) override {
        return decision_.ScanFileName(path, pid, userHash, action);
    }
    // The port's workers never wait for a tray: a question's reply comes from its tray's queue.
    void ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                      std::function<void(bool deny)> reply) override {
        // The reply callback carries the verdict, so the port's worker thread returns without
        // blocking.
        decision_.ScanFileName(path, pid, userHash, action, std::nullopt, std::move(reply));
    }

private:
    MFilterDecisionC& decision_;
    TProtectionLists& lists_;
};

}  // namespace

MProtection::MProtection() {
    // A 64-bit machine runs the service natively, so IsWow64 is false and the system
    // drivers folder holds the driver.
    const bool wow64 = IsWow64(static_cast<int>(getpid()));
    // The resource name picks which embedded driver image is written to driverPath_.
    resourceName_ = wow64 ? "BIN_DRV64" : "BIN_DRV";
    driverPath_ = win::SystemDirectory() + "\\drivers\\" + kDriverFile;
}

MProtection::~MProtection() {
    // Closes the port and waits for its threads, so no question reaches the decision after this
    // object is gone.
    if (fileFilter_) fileFilter_->CloseAndWait();
}

bool MProtection::Filtering() const { return fileFilter_ && fileFilter_->Connected(); }

void MProtection::WriteDriverFile() {
    // The filter manager runs the driver as root: a file there that another user could have
    // written (or could still change) is not run but replaced by our own.
    auto host = win::DrivePathToHost(driverPath_);
    std::error_code ec;
    // If the file exists and opens as root's alone, it is kept as it stands. When the path has no
    // host mapping, the check is skipped and the driver is written.
    if (host && std::filesystem::exists(*host, ec)) {
        std::string why;
        if (win::OpenRootOnlyFile(*host, why).IsOpen()) return;
        LogError("InitProtection: " + driverPath_ + " is not root's alone (" + why + "); writing it anew");
        std::filesystem::remove(*host, ec);
        std::string folderWhy = win::RootOnlyFolderProblem(host->parent_path());
        // A bad drivers folder is only logged; the driver is still written there.
        if (!folderWhy.empty()) LogError("InitProtection: the drivers folder is unsafe: " + folderWhy);
    }
    ExtractDriver(resourceName_, driverPath_);
}

bool MProtection::Init() {
    try {
        RegisterDriverServices();
        if (!EnablePrivilege("SeLoadDriverPrivilege", true)) LogWarning("InitProtection: no SeLoadDriverPrivilege");
        WriteDriverFile();
        // Falls back to installing the driver and loading it again. If the install also fails, the
        // driver is removed instead. None of these failures makes Init return false.
        if (!LoadProtectorDriver()) {
            LogError("LoadProtectorDriver failed");
            if (InstallProtectorDriver(driverPath_)) {
                if (!LoadProtectorDriver()) LogError("LoadProtectorDriver 2 failed");
            } else {
                UninstallProtectorDriver(true, true);
            }
        }
        // Any earlier filter is closed before the new one, so Init can run again without two
        // ports.
        if (fileFilter_) fileFilter_->CloseAndWait();
        fileFilter_ = std::make_shared<MFileFilter>();
        if (!fileFilter_->Init()) {
            LogError("FileFilter.Init failed");
            return false;
        }
        LogInfo("InitProtection: the filter port is connected");
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("InitProtection EXCEPTION ") + e.what());
        return false;
    }
}

void MProtection::Attach(MFilterDecisionC& decision, TProtectionLists& lists) {
    try {
        // Without a filter from Init there is no port to attach, and nothing is done.
        if (!fileFilter_) return;
        fileFilter_->SetDecision(std::make_shared<ServiceDecision>(decision, lists));
        if (auto server = decision.PipeServer()) {
            // Trays that log in from now on reach the driver through the pipe server.
            server->SetDriverUserState(fileFilter_);
            // Trays that logged in before the port was known.
            for (const auto& client : server->LoggedInClients()) {
                auto state = client->State();
                fileFilter_->EnableUser(MakeUserRecord(true, state.sid, state.userHash, state.cid, state.trayPid));
            }
        }
    } catch (const std::exception& e) {
        LogError(std::string("MProtection.Attach EXCEPTION ") + e.what());
    }
}

void MProtection::ClosePort() {
    // Close does not wait for the port's threads; DeInit waits for them later.
    if (fileFilter_) fileFilter_->Close();
}

void MProtection::DeInit() {
    try {
        if (fileFilter_) {
            // The decision is cleared first, so no question reaches the service while the port
            // shuts down.
            fileFilter_->SetDecision(nullptr);
            fileFilter_->CloseAndWait();
            fileFilter_.reset();
        }
        // After "evNorvaneUninstall" the driver is gone already.
        if (!uninstalled_) UnloadProtectorDriver();
    } catch (const std::exception& e) {
        LogError(std::string("DeInitProtection EXCEPTION ") + e.what());
    }
}

bool MProtection::UninstallDriver() {
    // The flag is set before the call, so DeInit skips the unload even when the uninstall fails.
    uninstalled_ = true;
    return UninstallProtectorDriver(true, true);
}

}  // namespace nv
