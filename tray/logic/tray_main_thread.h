// TTrayMainThr: the tray's worker thread. It waits for the service (showing TSrvErrDlg
// through the view), logs in over the pipe and then loops: "evNorvaneStopTray",
// "evNorvaneRefreshConfigTray", the daily "/autoupdate" start and the end of install mode.
// It talks to the tray window only by posted messages.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "tray/logic/hc_ipc_client.h"

namespace nv {

class TTrayCore;

class TTrayMainThr {
public:
    explicit TTrayMainThr(TTrayCore& core);
    ~TTrayMainThr();  // Terminate and join
    TTrayMainThr(const TTrayMainThr&) = delete;
    TTrayMainThr& operator=(const TTrayMainThr&) = delete;

    void Start();
    // Ends every wait and the loop at once; the thread logs off on its way out.
    void Terminate();
    void Join();
    bool LoggedIn() const;
    // The service wait alone (step 2 of the run); false when the tray must end.
    bool WaitForService();

private:
    void Execute();
    void Loop();
    // Waits up to ms or until Terminate; true when terminated.
    bool Sleep(uint32_t ms);
    // Polls every 500 ms until ready() or Terminate, at most passes times (0: no limit).
    bool PollUntil(const std::function<bool()>& ready, int passes);

    TTrayCore& core_;
    win::Event stop_;  // unnamed: Terminate sets it, every wait includes it
    std::unique_ptr<ThcIPCClient> client_;
    std::atomic<bool> loggedIn_{false};
    std::thread thread_;
};

}  // namespace nv
