// The five pages of the center's main window as Qt widgets over the page rules of
// center/logic. Each page builds its controls once and sets their texts in Retranslate(),
// so a language switch takes effect at once.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "center/logic/center_page.h"
#include "center/logic/command_line.h"
#include "center/logic/settings_page.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace nv {
class TCustomList;
class TCustomPage;
}  // namespace nv

namespace nvcenter {

class TInfoPane;

// Page area of the main window: right of the tab column, between the header and the bar.
inline constexpr int kPageWidth = 464;
inline constexpr int kPageHeight = 359;

// A bold page title in the look's green.
QLabel* MakePageTitle(QWidget* page);
// A label that looks and acts like a link; clicked runs on a click.
QPushButton* MakeLink(QWidget* parent, std::function<void()> clicked);

// Center: the protection summary and the information pane.
class TCenterPageView : public QWidget {
    Q_OBJECT
public:
    // withInfoPane false leaves the information pane out (the start benchmark compares).
    TCenterPageView(QWidget* parent, bool withInfoPane);
    void Show(const nv::CenterSummary& summary);
    void Retranslate();
    QLabel* ModeLine() const { return modeLine_; }
    QLabel* StatusText() const { return status_; }
    QLabel* Header() const { return header_; }
    QLabel* PasswordValue() const { return passwordValue_; }
    QLabel* CustomItems() const { return customItems_; }
    TInfoPane* InfoPane() const { return infoPane_; }

signals:
    void goTo(nv::CenterPage page);

private:
    nv::CenterSummary summary_;
    QLabel* title_;
    QLabel* picture_;
    QLabel* header_;
    QLabel* modeLine_;
    QLabel* status_;
    QLabel* customLabel_;
    QLabel* customItems_;
    QLabel* passwordLabel_;
    QLabel* passwordValue_;
    QLabel* updateLine_;
    QLabel* lastUpdateLabel_;
    QLabel* lastUpdate_;
    QPushButton* changeMode_;
    QPushButton* changeCustom_;
    QPushButton* changePassword_;
    QPushButton* goUpdates_;
    TInfoPane* infoPane_ = nullptr;
};

// Mode: the four modes with their help buttons and "Save".
class TModePageView : public QWidget {
    Q_OBJECT
public:
    explicit TModePageView(QWidget* parent);
    void Retranslate();
    // Shows what the page rule holds (after Enter, Choose, ShowMode, Save).
    void Refresh(const nv::TModePage& page);
    QRadioButton* ModeButton(int mode) const { return modes_[mode]; }
    QPushButton* SaveButton() const { return save_; }

signals:
    void modeClicked(int mode);
    void saveClicked();

private:
    QLabel* title_;
    QLabel* intro_;
    QRadioButton* modes_[4];
    QLabel* explain_[4];
    QPushButton* save_;
};

// Custom: the list view and its buttons.
class TCustomPageView : public QWidget {
    Q_OBJECT
public:
    TCustomPageView(QWidget* parent, nv::TCustomPage& page, nv::TCustomList& list);
    void Retranslate();
    // Fills the rows from the list and sets the buttons.
    void Refresh();
    QTreeWidget* ListView() const { return view_; }

private:
    void AddFile();
    void AddFolder();
    void RemoveSelected();
    void RemoveAll();

    nv::TCustomPage& page_;
    nv::TCustomList& list_;
    QLabel* title_;
    QLabel* intro_;
    QTreeWidget* view_;
    QPushButton* addFile_;
    QPushButton* addFolder_;
    QPushButton* removeSelected_;
    QPushButton* removeAll_;
};

// Settings: the options, the password boxes, the proxy choice and "Save".
class TSettingsPageView : public QWidget {
    Q_OBJECT
public:
    TSettingsPageView(QWidget* parent, nv::CenterSettings& settings);
    void Retranslate();
    // Loads the settings into the controls; "Save" disabled.
    void Load();
    nv::SettingsForm& Form() { return form_; }
    // Reads the controls into the form.
    void Collect();
    QPushButton* SaveButton() const { return save_; }
    QComboBox* Languages() const { return language_; }
    QLineEdit* Password1() const { return password1_; }
    QLineEdit* Password2() const { return password2_; }

signals:
    void saveClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Changed();
    void OpenProxy();
    void ShowForm();

    nv::CenterSettings& settings_;
    nv::SettingsForm form_;
    bool loading_ = false;
    QLabel* title_;
    QLabel* languageLabel_;
    QComboBox* language_;
    QCheckBox* startup_;
    QCheckBox* autoUpdate_;
    QCheckBox* stats_;
    QCheckBox* password_;
    QLabel* password1Label_;
    QLabel* password2Label_;
    QLineEdit* password1_;
    QLineEdit* password2_;
    QLabel* internet_;
    QRadioButton* direct_;
    QRadioButton* proxy_;
    QPushButton* proxySetup_;
    QPushButton* save_;
};

}  // namespace nvcenter
