// The look's own windows for the screenshots.
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "center/ui/enter_pwd.h"
#include "center/ui/form_designer.h"
#include "center/ui/help_button.h"
#include "center/ui/help_form.h"
#include "center/ui/pic_button.h"
#include "center/ui/pic_cache.h"
#include "center/ui/shots/screenshot_runner.h"
#include "center/ui/standard_dialog.h"
#include "center/ui/window_behaviour.h"

namespace nv {
namespace {

// A frame with sample content: a shield, a caption and a line of text.
QWidget* SampleFrame(bool red, bool smallLogo) {
    // The frame is a THcDialog with no owner; all content goes on its panel, laid out with the
    // frame's panel margins.
    auto* dialog = new THcDialog(nullptr, smallLogo, red);
    auto* shield = new QLabel(dialog->Panel());
    // The red frame shows the error shield, the green one the OK shield.
    shield->setPixmap(TPicCache::Instance().Get(red ? TLookPictures::kShieldErr : TLookPictures::kShieldOk));
    auto* caption = new QLabel(red ? "Attempt to delete a system file detected!" : "Your computer is secure!",
                               dialog->Panel());
    // The same role property the standard dialog sets on its caption label.
    caption->setProperty("nvRole", "caption");
    auto* text = new QLabel("A sample panel of 420 x 191 pixels inside the frame.", dialog->Panel());
    // The help button gets an empty function, since in a screenshot it only has to be seen.
    auto* help = new THelpButton(dialog->Panel(), [] {});
    auto* ok = new QPushButton("OK", dialog->Panel());
    ok->setDefault(true);
    auto* grid = new QGridLayout(dialog->Panel());
    grid->setContentsMargins(dialog->PanelMargins());
    // The shield spans rows 0 and 1 in column 0, and the caption and text share column 1. The help
    // button sits right of the text, and OK sits below it at the bottom right.
    grid->addWidget(shield, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(caption, 0, 1);
    grid->addWidget(text, 1, 1, Qt::AlignTop);
    grid->addWidget(help, 1, 2, Qt::AlignTop);
    grid->addWidget(ok, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    // Column 1 and row 1 take all spare width and height, so the text area grows while the shield,
    // the help button and OK keep their size.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    return dialog;
}

QWidget* Centred(QWidget* window) {
    // CenterOn is given no owner; returning the window lets a shot's make function centre its new
    // window in one call.
    CenterOn(window, nullptr);
    return window;
}

// Every picture of the look on one sheet, with the picture button's states of the close
// button.
QWidget* ArtSheet() {
    auto* sheet = new QWidget(nullptr, Qt::FramelessWindowHint);
    sheet->setStyleSheet("background: #ffffff;");
    auto* grid = new QGridLayout(sheet);
    int column = 0;
    // Each call puts a picture in the current column of a sheet row, at grid row row*2, with its
    // caption below at row*2+1, then moves to the next column.
    auto add = [&](const QPixmap& picture, const QString& name, int row) {
        auto* image = new QLabel(sheet);
        image->setPixmap(picture);
        image->setAlignment(Qt::AlignCenter);
        auto* label = new QLabel(name, sheet);
        label->setStyleSheet("font-size: 9px; color: #445;");
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(image, row * 2, column);
        grid->addWidget(label, row * 2 + 1, column);
        ++column;
    };
    TPicCache& cache = TPicCache::Instance();
    using P = TLookPictures;
    for (const char* path : {P::kLogoGreenBig, P::kLogoRedBig, P::kLogoGreenSmall, P::kLogoRedSmall, P::kShieldOk,
                             P::kShieldWarn, P::kShieldOff, P::kShieldErr, P::kHelp, P::kHelpOver}) {
        // The ten look pictures fill columns 0 to 9 of grid rows 0 and 1; each caption leaves out
        // the first five characters of the path.
        add(cache.Get(path), QString(path).mid(5), 0);
    }
    // The second sheet row starts again in column 0. The four tray icons, at 32 by 32, take
    // columns 0 to 3, and the six close-button states take columns 4 to 9.
    column = 0;
    for (const char* name : {"TRAY_ICON", "TRAY_WARN", "TRAY_DIS", "TRAY_ERR"}) {
        add(LoadIconResource(name).pixmap(32, 32), name, 1);
    }
    for (const char* path : {P::kCloseGreen, P::kCloseGreenOver, P::kCloseGreenPress, P::kCloseRed, P::kCloseRedOver,
                             P::kCloseRedPress}) {
        // On their header colours, as they are seen.
        QPixmap back(22, 22);
        back.fill(QString(path).contains("red") ? TLookColors::Red() : QColor(0x5a, 0xa7, 0x44));
        QPainter painter(&back);
        // Drawn at (4,4) on the 22 by 22 background, a 14 by 14 close picture keeps a 4-pixel rim
        // on every side.
        painter.drawPixmap(4, 4, cache.Get(path));
        // Painting ends before the pixmap is handed on to a label.
        painter.end();
        add(back, QString(path).mid(5), 1);
    }
    auto* header = new QLabel(sheet);
    header->setPixmap(cache.Get(P::kHeaderGreen));
    // Grid row 4 carries the green header over columns 0 to 7 and the mask bitmap over columns 8
    // and 9.
    grid->addWidget(header, 4, 0, 1, 8);
    auto* mask = new QLabel(sheet);
    mask->setPixmap(QPixmap::fromImage(LoadBitmapResource(P::kMaskResource)));
    grid->addWidget(mask, 4, 8, 1, 2);
    sheet->adjustSize();
    return Centred(sheet);
}

}  // namespace

std::vector<TScreenshot> LookScreenshots() {
    std::vector<TScreenshot> shots;
    // Each look gets two frames (big and small logo), a question and a message, so eight shots in
    // all.
    for (bool red : {false, true}) {
        const QString look = red ? "red" : "green";
        for (bool small : {false, true}) {
            // Names come out like frame_green_big_logo. red and small are captured by value
            // because the functions run after the loop has finished.
            shots.push_back({"frame_" + look + (small ? "_small_logo" : "_big_logo"), [=] { return SampleFrame(red, small); }});
        }
        shots.push_back({"standard_question_" + look, [=] {
                             return Centred(new TStandardDlg(nullptr, "Entered passwords must match.",
                                                             "Please enter the same password into each field.", red,
                                                             true));
                         }});
        shots.push_back({"standard_message_" + look, [=] {
                             return Centred(new TStandardDlg(
                                 nullptr, "Norvane",
                                 "The protection service is not running. Norvane will keep trying to reach it.", red,
                                 false));
                         }});
    }
    // The close button under the mouse, in both looks.
    const auto pointAtClose = [](QWidget* window) {
        // The cast holds because both shots that use this function make their window with
        // SampleFrame, which builds a THcDialog.
        auto* close = static_cast<THcDialog*>(window)->Designer()->CloseButton();
        // The cursor goes to the close button's centre in global coordinates, so the grab shows
        // its hover picture.
        QCursor::setPos(close->mapToGlobal(close->rect().center()));
    };
    shots.push_back({"close_button_over_green", [] { return SampleFrame(false, false); }, pointAtClose});
    shots.push_back({"close_button_over_red", [] { return SampleFrame(true, true); }, pointAtClose});
    shots.push_back({"enter_password_green", [] { return new TEnterPwd(nullptr); }});
    shots.push_back({"enter_password_red", [] {
                         auto* prompt = new TEnterPwd(nullptr);
                         // This is the prompt as it looks after a wrong password.
                         prompt->ShowInvalid();
                         return prompt;
                     }});
    for (int topic = 1; topic <= 13; ++topic) {
        // Topics 1 to 13 are named with two digits, help_topic_01 to help_topic_13, so the files
        // sort in order.
        shots.push_back({QString("help_topic_%1").arg(topic, 2, 10, QChar('0')), [topic] {
                             return new THelpForm(nullptr, HelpTopicHtml(topic, THelpLinks::Defaults()), true);
                         }});
    }
    shots.push_back({"art_sheet", [] { return ArtSheet(); }});
    return shots;
}

}  // namespace nv
