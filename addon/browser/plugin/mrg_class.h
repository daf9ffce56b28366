// TMRG_Class: the plug-in object the toolbar makes for each of its instances (one per browser
// tab, plus "SETTINGS" and "TRAY"). It serves the toolbar's plug-in interface in slot order,
// reads the add-on's settings, keeps the database present through the toolbar's download
// queue, and, once attached to its tab, rates every navigation and marks result pages.
//
// Threads: the toolbar calls from any thread; lock_ (MRGThrCritic) guards the client id, the
// browser, the navigation state and the thread list. Worker threads hold a reference on the
// object while they run.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/browser/plugin/navigation_policy.h"
#include "addon/browser/plugin/plugin_windows.h"
#include "platform/browser/browser.h"
#include "platform/com/com_object.h"
#include "platform/toolbar/toolbar_plugin.h"

namespace win {
struct IPluginServer;
}

namespace mrg {

class TMRG_Class final : public win::ComObject<win::IToolbarPlugin> {
public:
    TMRG_Class();
    ~TMRG_Class() override;

    // IToolbarPlugin, in slot order.
    win::HRESULT GetPluginName(std::string* name) override;
    win::HRESULT InitPlugin(const std::string& clientId) override;
    win::HRESULT GetButtonCount(int32_t* count) override;
    win::HRESULT GetButtonParamsBin(int32_t index, win::ToolbarButtonParams* params) override;
    win::HRESULT GetOptions(std::string* pages, std::vector<uint8_t>* bitmap) override;
    win::HRESULT GetText(const std::string& name, const std::string& value, std::string* result) override;
    win::HRESULT ButtonClick(const std::string& buttonId) override;
    win::HRESULT MenuClick(const std::string& buttonId, const std::string& menuId) override;
    win::HRESULT ImportDefaultConfig(std::string* text) override;
    win::HRESULT PluginLoaded() override;
    win::HRESULT RefreshConfig() override;

    // Attaches the object to its tab's browser and subscribes to its events (InitEvents
    // with the browser found). The toolbar host calls it when it knows the tab.
    void AttachBrowser(std::shared_ptr<win::WebBrowser> browser);
    void DetachBrowser();
    bool Attached() const;

    // The navigation check of BeforeNavigate2 (also for frames); public for the event sink.
    void OnBeforeNavigate2(win::WebBrowser& browser, const std::string& address);
    void OnNavigateComplete(win::WebBrowser& browser, const std::string& address);
    void OnDocumentComplete(win::WebBrowser& browser, const std::string& address);

    // The colour the button shows now (-1 before any check; 4: no database).
    int ButtonColour() const { return buttonColour_.load(); }

    // The database download step of AfterInstall and registration.
    static void DownloadDatabaseStep(bool waitForToolbar);

private:
    class BrowserSink;
    class ShieldSink;

    std::string Client() const;
    // The database check: what the user is told when the database is not present.
    void DatabaseCheck();
    // Sets the toolbar button from a rating (Part of the button's look is the host's).
    void SetButton(const std::optional<MDomainDataC>& result);
    void AskDomain(const std::string& address, bool subFrame, const MDomainDataC& result, int frameNumber);
    void MarkPage(const std::string& address);
    void ShowInfoForCurrentPage();
    void StartThread(std::function<void()> body);
    // TDownCheckThread: waits for the toolbar's download of the database, unpacks it into the
    // domains folder and loads the data (one at a time in the whole system).
    void DownloadCheck();
    bool PluginEnabled();
    void ReadFlags();

    mutable std::mutex lock_;  // MRGThrCritic: guards everything below but the atomics
    std::string clientId_;
    long clientWindow_ = 0;
    std::shared_ptr<win::WebBrowser> browser_;
    uint32_t browserCookie_ = 0;
    std::shared_ptr<BrowserSink> browserSink_;
    std::vector<std::pair<win::HtmlDocument, uint32_t>> documentSinks_;
    std::string blockedTemplate_ = "about:blank";
    std::string checkedAddress_;
    uint8_t checkedColour_ = 0;
    std::string lastAllowedDomain_;
    UrlHistory history_;
    LastOkAddress lastOk_;
    std::atomic<int32_t> subFrameCounter_{-1};
    std::atomic<bool> navigationComplete_{false};
    std::atomic<int> buttonColour_{-1};
    std::vector<std::thread> threads_;  // guarded by lock_; joined on destruction
    std::atomic<bool> stopping_{false};
};

}  // namespace mrg
