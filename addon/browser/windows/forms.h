// The Qt side of the add-on's windows: the balloon base and each window class. Opened
// through MrgWindows (addon_windows.h); tests and screenshots reach them by object name.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "addon/browser/windows/addon_windows.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace mrg {

// The window region of a balloon: the rounded body and the pointer's triangle.
QRegion BalloonRegion(PointerKind kind, int windowW, int windowH);

// TArrowForm: a borderless pop-up whose shape is its region; the content sits at the
// content offset and is W x H.
class TArrowForm : public QWidget {
public:
    TArrowForm(int contentW, int contentH);
    void Place(const BalloonPlacement& placement);
    PointerKind Kind() const { return placement_.kind; }
    const BalloonPlacement& Placement() const { return placement_; }
    QWidget* Content() const { return content_; }
    void SetBackground(const QString& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int contentW_, contentH_;
    QWidget* content_;
    QString background_;
    BalloonPlacement placement_;
};

// The collapsible website-info panel. WHOIS text is shown as plain text, exactly as given.
class TDomInfoPanel : public QWidget {
public:
    using Whois = std::function<void(const std::string&, std::function<void(const WhoisAnswer&)>)>;
    TDomInfoPanel(QWidget* parent, const Translate& tr, Whois whois);
    void SetDomain(const std::string& domain) { domain_ = domain; }
    void Toggle();
    void Fill(const WhoisAnswer& answer);
    bool IsOpen() const { return open_; }

private:
    Translate tr_;
    Whois whois_;
    std::string domain_;
    bool open_ = false;
    int request_ = 0;  // answers of an earlier opening are dropped
    QLabel* link_;
    QLabel* arrow_;
    QWidget* columns_;
    QLabel* owner_;
    QLabel* location_;
    QLabel* load_;
    QLabel* loadIcon_;
};

QLabel* PictureLabel(QWidget* parent, const QString& picture);
QLabel* LinkLabel(QWidget* parent, const std::string& text, std::function<void()> clicked);

}  // namespace mrg
