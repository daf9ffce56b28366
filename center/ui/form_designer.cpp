/*
 * Builds the product frame around a content panel. The constructor makes the header, close button,
 * side lines, footer and logo as children of the window. ApplyLook gives these parts their green
 * or red pictures and colours. Layout places them around the panel and then sizes and shapes the
 * window. SetLook runs both steps again, and Layout has to be called again after the panel is
 * resized. ShapeFromMask turns the mask bitmap into a window region by cutting out runs of reddish
 * pixels row by row.
 */
#include "center/ui/form_designer.h"

#include <QBitmap>
#include <QDialog>
#include <QPalette>
#include <QWidget>

#include "center/ui/pic_button.h"
#include "center/ui/pic_cache.h"

namespace nv {
namespace {

// A plain widget that shows only its palette's Window colour; autofill is what makes the colour
// set by Paint visible.
QWidget* MakeLine(QWidget* window) {
    auto* line = new QWidget(window);
    line->setAutoFillBackground(true);
    return line;
}

void Paint(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

QFont HeaderFont() {
    QFont font;
    font.setFamilies({"Arial", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

}  // namespace

ThcFormDesigner::ThcFormDesigner(QWidget* window, bool smallLogo, bool red, QWidget* panel)
    : QObject(window), window_(window), panel_(panel), smallLogo_(smallLogo), red_(red) {
    if (panel_ == nullptr) {
        panel_ = new QWidget(window_);
        panel_->resize(kDefaultPanelWidth, kDefaultPanelHeight);
    } else if (panel_->parentWidget() != window_) {
        panel_->setParent(window_);
    }
    // Autofill is what lets the rim colour that ApplyLook paints show around the frame.
    window_->setAutoFillBackground(true);
    // The window's colour is the rim around the frame; the content stays white.
    panel_->setAutoFillBackground(true);
    Paint(panel_, TLookColors::Panel());

    header_ = new TPicBtnUTF8(window_);
    header_->setObjectName("hcHeader");
    header_->SetText("Norvane");
    header_->SetTextFont(HeaderFont());
    header_->SetTextColor(TLookColors::HeaderText());
    header_->SetTextCenter(false);

    // The close button is a child of the header, so its position in Layout is given in header
    // coordinates.
    close_ = new TPicBtnUTF8(header_);
    close_->setObjectName("hcClose");
    close_->setProperty("nvNoDrag", true);
    close_->setCursor(Qt::PointingHandCursor);
    close_->resize(14, 14);
    connect(close_, &TPicBtnUTF8::clicked, this, &ThcFormDesigner::CloseWindow);

    footer_ = new TPicBtnUTF8(window_);
    footer_->setObjectName("hcFooter");
    left_ = MakeLine(window_);
    left_->setObjectName("hcLeftLine");
    right_ = MakeLine(window_);
    right_->setObjectName("hcRightLine");

    logo_ = new TPicBtnUTF8(window_);
    logo_->setObjectName("hcLogo");
    logo_->SetTransparent(true);
    logo_->setAttribute(Qt::WA_TransparentForMouseEvents);

    ApplyLook();
    Layout();
}

void ThcFormDesigner::SetLook(bool red, bool smallLogo) {
    red_ = red;
    smallLogo_ = smallLogo;
    ApplyLook();
    Layout();
}

void ThcFormDesigner::ApplyLook() {
    using P = TLookPictures;
    Paint(window_, TLookColors::Rim(red_));
    header_->SetTextOffsetX(smallLogo_ ? 24 : 47);
    // In the red look the header and footer have no picture and show their clear colour, red,
    // instead.
    header_->SetPic(TPicState::Normal, red_ ? QString() : QString(P::kHeaderGreen));
    header_->SetClearColor(TLookColors::Red());
    footer_->SetPic(TPicState::Normal, red_ ? QString() : QString(P::kHeaderGreen));
    footer_->SetClearColor(TLookColors::Red());
    close_->SetPic(TPicState::Normal, red_ ? P::kCloseRed : P::kCloseGreen);
    close_->SetPic(TPicState::Over, red_ ? P::kCloseRedOver : P::kCloseGreenOver);
    close_->SetPic(TPicState::Press, red_ ? P::kCloseRedPress : P::kCloseGreenPress);
    close_->SetClearColor(red_ ? TLookColors::Red() : TLookColors::GreenLeftLine());
    Paint(left_, red_ ? TLookColors::Red() : TLookColors::GreenLeftLine());
    Paint(right_, red_ ? TLookColors::Red() : TLookColors::GreenRightLine());
    const char* logo = red_ ? (smallLogo_ ? P::kLogoRedSmall : P::kLogoRedBig)
                            : (smallLogo_ ? P::kLogoGreenSmall : P::kLogoGreenBig);
    logo_->SetPic(TPicState::Normal, logo);
}

QSize ThcFormDesigner::WindowSizeFor(QSize panel, bool smallLogo) {
    // The width is margin + panel + 8 and the height margin + panel + 30: for the default 420x191
    // panel with the big logo that gives 436x229.
    const int a = smallLogo ? 0 : 8;
    return QSize(a + panel.width() + 8, a + panel.height() + 30);
}

void ThcFormDesigner::Layout() {
    const int a = LogoMargin();
    const int w = panel_->width();
    const int h = panel_->height();
    if (smallLogo_) {
        logo_->setGeometry(6, 6, 16, 16);
    } else {
        logo_->setGeometry(0, 0, 52, 52);
    }
    // The header, lines and footer sit 2 pixels in from the margin, which leaves the rim showing,
    // and the panel starts below the 24-pixel header.
    header_->setGeometry(a + 2, a + 2, w + 4, 24);
    // In header coordinates the 14-pixel button ends at w-2, 6 pixels short of the header's right
    // end.
    close_->move(w - 16, 5);
    left_->setGeometry(a + 2, a + 26, 2, h);
    panel_->move(a + 4, a + 26);
    panel_->setVisible(true);
    right_->setGeometry(a + w + 4, a + 26, 2, h);
    footer_->setGeometry(a + 2, a + 26 + h, w + 4, 2);
    // Raised last so that the big logo, which overlaps the header, stays on top.
    logo_->raise();

    const QSize size = WindowSizeFor(panel_->size(), smallLogo_);
    window_->setFixedSize(size);
    // The small logo fits inside the header, so the window stays rectangular and needs no mask.
    if (smallLogo_) {
        window_->clearMask();
        return;
    }
    const QRegion shape = ShapeFromMask(LoadBitmapResource(TLookPictures::kMaskResource), size, a);
    if (shape.isEmpty()) {
        window_->clearMask();  // no mask bitmap: a plain rectangle (logged by the loader)
    } else {
        window_->setMask(shape);
    }
}

QRegion ThcFormDesigner::ShapeFromMask(const QImage& mask, QSize window, int margin) {
    if (mask.isNull()) return {};
    QRegion shape(0, 0, window.width(), window.height());
    QRegion cut;
    for (int y = 0; y < mask.height(); ++y) {
        int runStart = -1;
        // x runs one past the width so that a run reaching the right edge still gets closed.
        for (int x = 0; x <= mask.width(); ++x) {
            // A pixel whose red channel is above 35 is cut out of the window.
            const bool removed = x < mask.width() && qRed(mask.pixel(x, y)) > 35;
            if (removed && runStart < 0) runStart = x;
            if (!removed && runStart >= 0) {
                cut += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    // The strips beside the mask that the logo's margin leaves outside the frame.
    cut += QRect(0, mask.height(), margin, window.height() - mask.height());
    cut += QRect(mask.width(), 0, window.width() - mask.width(), margin);
    return shape - cut;
}

void ThcFormDesigner::CloseWindow() {
    emit closeClicked();
    // A dialog ends with kResultClose so its caller can tell the frame's close button apart from
    // other results; any other window just closes.
    if (auto* dialog = qobject_cast<QDialog*>(window_)) {
        dialog->done(kResultClose);
    } else {
        window_->close();
    }
}

}  // namespace nv
