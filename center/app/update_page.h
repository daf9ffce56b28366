// The Update page: the current and the available versions, the status line, the box
// "Update definition files only" and the button "Update", driven by the check thread of
// center/update. The window hands the thread's messages to the page; the page reads the
// thread's result and shows it by the rules of TUpdateOffer.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "center/update/first_page.h"
#include "center/update/update_check.h"
#include "center/update/update_offer.h"
#include "platform/winmsg/winmsg.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace nvcenter {

class TUpdatePageView : public QWidget {
    Q_OBJECT
public:
    explicit TUpdatePageView(QWidget* parent);
    ~TUpdatePageView() override;

    void Retranslate();

    // Starts the check thread, which reports to window, and asks for the first check. No
    // check is made while no version service is configured ("ConfigURL" empty).
    void StartChecking(win::HWND window);
    void StartChecking(win::HWND window, nv::UpdateContext context);

    // The current versions of the program folder before any check.
    void ShowCurrent(const nv::CheckResult& current);
    // Message 3, with the thread's result (tests pass their own).
    void Checked(const nv::CheckResult& result);
    void Checked();
    // Message 4, message 5 and the copy-data status lines.
    void ShowStatus(const std::string& text, bool red);
    // Message 6.
    void UpdateFinished(const nv::CheckResult& result);
    void UpdateFinished();

    // True unless the last check offered something newer.
    bool UpToDate() const { return offer_.State().offer == 0; }
    const nv::UpdatePageState& State() const { return offer_.State(); }

    // Where "Update" sends its request; by default to the check thread.
    void SetInstallRequest(std::function<void(bool application, bool definitions)> request) {
        installRequest_ = std::move(request);
    }

    QPushButton* UpdateButton() const { return update_; }
    QCheckBox* DefinitionsOnlyBox() const { return definitionsOnly_; }
    QLabel* StatusLabel() const { return status_; }
    QLabel* AvailableApp() const { return availableApp_; }
    QLabel* AvailableDef() const { return availableDef_; }
    QLabel* CurrentApp() const { return currentApp_; }
    QLabel* CurrentDef() const { return currentDef_; }

private:
    void Render();
    void PressUpdate();
    void StartFirstPage();

    nv::TUpdateOffer offer_;
    std::unique_ptr<nv::TCheckVerUpdateThr> thread_;
    std::mutex firstPageLock_;  // guards firstPage_ (started on the check thread)
    std::unique_ptr<nv::TCheckFirstPageThr> firstPage_;
    std::function<void(bool, bool)> installRequest_;

    QLabel* title_;
    QLabel* intro_;
    QLabel* actualHeader_;
    QLabel* availableHeader_;
    QLabel* appRow_;
    QLabel* defRow_;
    QLabel* currentApp_;
    QLabel* currentDef_;
    QLabel* availableApp_;
    QLabel* availableDef_;
    QLabel* status_;
    QCheckBox* definitionsOnly_;
    QPushButton* update_;
};

}  // namespace nvcenter
