// ThcFormDesigner: builds the frame of the product's windows around a content panel: a
// header bar with the product name, a close button on it, thin side lines, a footer line
// and the logo in the top-left corner, drawn green (good news) or red (warnings). With the
// big logo the window is shaped by the mask bitmap HCLOGO_MASK so that the round logo
// sticks out of the frame.
//
// Use: make the window (a QDialog or any top-level QWidget) and its content panel, then
//     ThcFormDesigner designer(window, /*smallLogo=*/false, /*red=*/false, panel);
// The designer sizes the window to the panel (see Layout) and lays the frame out; call
// Layout() again after resizing the panel, SetLook() to switch colours or logos. The close
// button closes a QDialog with the result kResultClose (8) and any other window with close().
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <QSize>
#include <QString>

class QWidget;

namespace nv {

class TPicBtnUTF8;

// Modal results, as the windows return them.
inline constexpr int kResultCancel = 2;
inline constexpr int kResultYes = 6;
inline constexpr int kResultNo = 7;
inline constexpr int kResultClose = 8;

// The pictures of the look (picture-cache paths; the build embeds them as resources).
struct TLookPictures {
    static constexpr const char* kHeaderGreen = "Pics\\header_green.jpg";
    static constexpr const char* kLogoGreenBig = "Pics\\logo_green_big.png";
    static constexpr const char* kLogoGreenSmall = "Pics\\logo_green_small.png";
    static constexpr const char* kLogoRedBig = "Pics\\logo_red_big.png";
    static constexpr const char* kLogoRedSmall = "Pics\\logo_red_small.png";
    static constexpr const char* kCloseGreen = "Pics\\close_green.png";
    static constexpr const char* kCloseGreenOver = "Pics\\close_green_over.png";
    static constexpr const char* kCloseGreenPress = "Pics\\close_green_press.png";
    static constexpr const char* kCloseRed = "Pics\\close_red.png";
    static constexpr const char* kCloseRedOver = "Pics\\close_red_over.png";
    static constexpr const char* kCloseRedPress = "Pics\\close_red_press.png";
    static constexpr const char* kHelp = "Pics\\help.png";
    static constexpr const char* kHelpOver = "Pics\\help_over.png";
    static constexpr const char* kShieldOk = "Pics\\shield_ok.png";
    static constexpr const char* kShieldWarn = "Pics\\shield_warn.png";
    static constexpr const char* kShieldOff = "Pics\\shield_off.png";
    static constexpr const char* kShieldErr = "Pics\\shield_err.png";
    static constexpr const char* kMaskResource = "HCLOGO_MASK";
};

// The colours of the look.
struct TLookColors {
    static QColor Red() { return QColor(0xF0, 0x00, 0x00); }
    static QColor GreenLeftLine() { return QColor(0x84, 0xB8, 0x70); }
    static QColor GreenRightLine() { return QColor(0xB1, 0xE3, 0x88); }
    static QColor HeaderText() { return QColor(0xFF, 0xFF, 0xFF); }
    // The window behind the frame (the 2-pixel rim around it) and the content panels.
    static QColor Rim(bool red) { return red ? QColor(0x9E, 0x1B, 0x1B) : QColor(0x3B, 0x6E, 0x2E); }
    static QColor Panel() { return QColor(0xFF, 0xFF, 0xFF); }
};

class ThcFormDesigner : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPanelWidth = 420;
    static constexpr int kDefaultPanelHeight = 191;

    // Adds the frame to the window; without a panel it makes an empty one of the default
    // size. The window takes ownership of every widget it adds; the designer is a child of
    // the window.
    ThcFormDesigner(QWidget* window, bool smallLogo, bool red, QWidget* panel = nullptr);

    void SetLook(bool red, bool smallLogo);
    void Layout();

    bool Red() const { return red_; }
    bool SmallLogo() const { return smallLogo_; }
    // 0 with the small logo, 8 with the big one.
    int LogoMargin() const { return smallLogo_ ? 0 : 8; }
    // The window size for a panel of that size.
    static QSize WindowSizeFor(QSize panel, bool smallLogo);
    // The big logo's window shape for a window of that size (from the mask bitmap); an empty
    // region when the mask is null.
    static QRegion ShapeFromMask(const QImage& mask, QSize window, int margin);

    QWidget* Window() const { return window_; }
    QWidget* Panel() const { return panel_; }
    TPicBtnUTF8* Header() const { return header_; }
    TPicBtnUTF8* CloseButton() const { return close_; }
    TPicBtnUTF8* Footer() const { return footer_; }
    QWidget* LeftLine() const { return left_; }
    QWidget* RightLine() const { return right_; }
    TPicBtnUTF8* Logo() const { return logo_; }

signals:
    // Before the window closes through the close button.
    void closeClicked();

private:
    void ApplyLook();
    void CloseWindow();

    QWidget* window_;
    QWidget* panel_;
    bool smallLogo_;
    bool red_;
    TPicBtnUTF8* header_;
    TPicBtnUTF8* close_;
    TPicBtnUTF8* footer_;
    QWidget* left_;
    QWidget* right_;
    TPicBtnUTF8* logo_;
};

}  // namespace nv
