// TInstallHitThr: the installation report. Beside "install" and "uninstall" one GET of the
// version query tells the product's web site of the installation or removal: "%cfg_p%" is
// "APP=" + application version + ",BIN_NVDATA=" + definition version + ",INST=1" (install)
// or ",UNINST=1" (uninstall). An install is reported only while "Installed" is not "1", and
// a non-empty answer to it sets "Installed" to "1". Nothing is sent while "ConfigURL" is
// empty. The command waits for it only briefly and ends regardless.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace nv {

struct InstalledVersions {
    std::string application;  // the file version of "Norvane.exe", "N/A" when unreadable
    std::string definitions;  // the version text of "BIN_NVDATA.HCF", "N/A" when unreadable
};
// The versions of the program folder's files as they are now.
InstalledVersions ReadInstalledVersions();

// The report's address: "ConfigURL" with "%cfg_i%", "%cfg_u%" and "%cfg_p%" replaced
// (letter case ignored, no further encoding).
std::string InstallReportAddress(const std::string& configUrl, const std::string& distId, const std::string& userId,
                                 const InstalledVersions& versions, bool install);

class TInstallHitThr {
public:
    explicit TInstallHitThr(bool install);
    // Stops a report still running and leaves it to end on its own.
    ~TInstallHitThr();
    TInstallHitThr(const TInstallHitThr&) = delete;
    TInstallHitThr& operator=(const TInstallHitThr&) = delete;

    void Start();
    // Waits up to `steps` × 100 ms; true when the report has finished.
    bool WaitFinished(int steps);
    // Asks the request to stop.
    void Stop();
    // True when the answer was not empty.
    bool Succeeded() const;

private:
    struct State;
    bool install_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace nv
