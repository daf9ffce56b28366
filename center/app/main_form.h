// TMainForm: the center's main window. It is the Qt view of the center's logic: the
// "classNorvaneCenter" platform window hands "wmNorvaneCenter" to TCenterMessages, which
// calls back through CenterView; the tab buttons switch the five pages under the rule that
// unsaved changes are asked about first.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "center/logic/center_events.h"
#include "center/logic/center_messages.h"
#include "center/logic/center_page.h"
#include "center/logic/center_settings.h"
#include "center/logic/custom_list.h"
#include "center/logic/custom_page.h"
#include "common/password/password.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace nv {
class TPicBtnUTF8;
class TWinMsgWindow;
}  // namespace nv

namespace nvcenter {

class TCenterPageView;
class TModePageView;
class TCustomPageView;
class TUpdatePageView;
class TSettingsPageView;

inline constexpr int kClientWidth = 660;
inline constexpr int kClientHeight = 467;
inline constexpr int kHeaderHeight = 63;
inline constexpr int kBarHeight = 45;
inline constexpr int kTabWidth = 195;

class TMainForm : public QWidget, public nv::CenterView {
    Q_OBJECT
public:
    // customListFile: "USER_NVDATA.TXT" of the program folder unless given (tests);
    // withInfoPane false leaves the web pane out (the start benchmark compares).
    explicit TMainForm(nv::CenterPage initialPage = nv::CenterPage::Center, std::string customListFile = {},
                       bool withInfoPane = true);
    ~TMainForm() override;

    // False when the platform window could not be made (logged).
    bool IsCreated() const;
    nv::CenterPage Page() const { return page_; }
    // Switches pages as a tab click does; false when the user chose to stay.
    bool GoToPage(nv::CenterPage page);
    // Sets every text again through the translator.
    void Retranslate();
    // Starts the version check thread (the program does, tests do not).
    void StartVersionCheck();
    // The password check before every change: true when allowed.
    bool CheckPassword();

    // The question asked when leaving a page with unsaved changes (tests answer it).
    void SetLeaveQuestion(std::function<nv::LeaveAnswer()> ask) { askLeave_ = std::move(ask); }

    nv::TPicBtnUTF8* TabButton(nv::CenterPage page) const { return tabs_[static_cast<int>(page)]; }
    TCenterPageView* CenterPageView() const { return centerPage_; }
    TModePageView* ModePageView() const { return modePage_; }
    TCustomPageView* CustomPageView() const { return customPage_; }
    TUpdatePageView* UpdatePageView() const { return updatePage_; }
    TSettingsPageView* SettingsPageView() const { return settingsPage_; }
    const nv::TModePage& ModeRule() const { return modeRule_; }
    QPushButton* CloseButton() const { return close_; }
    QPushButton* HelpLink() const { return help_; }

    // CenterView
    void CloseWindow() override;
    void ShowPage(nv::CenterPage page) override;
    void BringToFront() override;
    void ShowMode(int mode) override;
    void RefreshVersions() override;
    void ShowVersionStatus(const std::string& text, bool red) override;
    void DefinitionsUpdated() override;
    void ShowMessage(const std::string& title, const std::string& text) override;
    void DisableSaveButtons() override;
    void ReloadInfoPage() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildHeader();
    void BuildTabs();
    void BuildPages(bool withInfoPane);
    void BuildBar();
    void ShowPageWidget(nv::CenterPage page);
    bool LetPageGo(nv::CenterPage leaving);
    bool SaveMode();
    bool SaveSettings();
    void RefreshSummary();
    std::optional<std::string> PromptPassword(bool invalidBefore);

    nv::CenterSettings settings_;
    nv::TPasswordCheck passwordCheck_;
    nv::TCenterEvents events_;
    nv::TCenterMessages messages_;
    std::unique_ptr<nv::TWinMsgWindow> window_;
    nv::TCustomList customList_;
    nv::TCustomPage customRule_;
    nv::TModePage modeRule_;
    nv::CenterPage page_;
    std::function<nv::LeaveAnswer()> askLeave_;

    QLabel* title_ = nullptr;
    QPushButton* help_ = nullptr;
    nv::TPicBtnUTF8* tabs_[nv::kCenterPageCount] = {};
    QStackedWidget* pages_ = nullptr;
    TCenterPageView* centerPage_ = nullptr;
    TModePageView* modePage_ = nullptr;
    TCustomPageView* customPage_ = nullptr;
    TUpdatePageView* updatePage_ = nullptr;
    TSettingsPageView* settingsPage_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace nvcenter
