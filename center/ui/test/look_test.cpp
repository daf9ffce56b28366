// The window look on the offscreen platform: the designer's geometry and looks, the window
// shape, the picture button's states, groups and painting, the picture cache, the standard
// dialog's results, the help topics, the password prompt, placement and dragging.
#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QRadioButton>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "center/ui/enter_pwd.h"
#include "center/ui/form_designer.h"
#include "center/ui/help_button.h"
#include "center/ui/help_form.h"
#include "center/ui/pic_button.h"
#include "center/ui/pic_cache.h"
#include "center/ui/standard_dialog.h"
#include "center/ui/ui_texts.h"
#include "center/ui/window_behaviour.h"

using namespace nv;

namespace {

// An opaque pixmap of one colour, 8 by 8 unless a size is given.
QPixmap Solid(QColor color, QSize size = QSize(8, 8)) {
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

QImage Render(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_RGB32);
    // The image is filled black first, so any pixel the widget leaves unpainted reads as black;
    // paintingRules relies on this for the transparent case.
    image.fill(Qt::black);
    // Without the window background: what the widget itself paints.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void Enter(QWidget* w) {
    // A synthetic enter event at local (1,1), sent straight to the widget, so the hover state
    // changes without moving the real cursor.
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w, &event);
}
void Leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

}  // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    // Eight rows (both logos, both looks and two panel sizes), so each geometry rule is checked at
    // two widths and two heights.
    void designerGeometry_data() {
        QTest::addColumn<bool>("smallLogo");
        QTest::addColumn<bool>("red");
        QTest::addColumn<QSize>("panel");
        for (bool small : {false, true}) {
            for (bool red : {false, true}) {
                for (QSize panel : {QSize(420, 191), QSize(300, 120)}) {
                    const QString name = QString("%1 logo, %2, %3x%4")
                                             .arg(small ? "small" : "big", red ? "red" : "green")
                                             .arg(panel.width())
                                             .arg(panel.height());
                    QTest::newRow(qPrintable(name)) << small << red << panel;
                }
            }
        }
    }
    void designerGeometry() {
        QFETCH(bool, smallLogo);
        QFETCH(bool, red);
        QFETCH(QSize, panel);
        QWidget window;
        auto* content = new QWidget(&window);
        content->resize(panel);
        ThcFormDesigner designer(&window, smallLogo, red, content);
        // a is the logo margin: 8 with the big logo, 0 with the small one. For the big logo and a
        // 420 by 191 panel, the header is at (10,10,424,24), the panel at (12,34) and the window
        // is 436 by 229.
        const int a = smallLogo ? 0 : 8;
        const int w = panel.width(), h = panel.height();
        QCOMPARE(designer.LogoMargin(), a);
        QCOMPARE(designer.Logo()->geometry(), smallLogo ? QRect(6, 6, 16, 16) : QRect(0, 0, 52, 52));
        QCOMPARE(designer.Header()->geometry(), QRect(a + 2, a + 2, w + 4, 24));
        // The close button is placed in header coordinates, so its position does not depend on a;
        // for w = 420 it is at (404,5).
        QCOMPARE(designer.CloseButton()->geometry(), QRect(w - 16, 5, 14, 14));
        QCOMPARE(designer.CloseButton()->parentWidget(), static_cast<QWidget*>(designer.Header()));
        QCOMPARE(designer.LeftLine()->geometry(), QRect(a + 2, a + 26, 2, h));
        QCOMPARE(content->geometry(), QRect(a + 4, a + 26, w, h));
        QCOMPARE(designer.RightLine()->geometry(), QRect(a + w + 4, a + 26, 2, h));
        // The frame parts tile without gaps. The header is 24 high from a+2, the side lines and
        // panel start at a+26, and the footer lies directly under the panel at a+26+h.
        QCOMPARE(designer.Footer()->geometry(), QRect(a + 2, a + 26 + h, w + 4, 2));
        QCOMPARE(window.size(), QSize(a + w + 8, a + h + 30));
        QCOMPARE(designer.Header()->Text(), QString("Norvane"));
        // The header text starts after the logo: 24 pixels in with the small logo, 47 with the big
        // one.
        QCOMPARE(designer.Header()->TextOffsetX(), smallLogo ? 24 : 47);
        QCOMPARE(designer.Header()->TextFont().pixelSize(), 11);
        QCOMPARE(designer.Header()->TextCenter(), false);
        QVERIFY(content->isVisibleTo(&window));
        QCOMPARE(content->palette().color(QPalette::Window), QColor(Qt::white));
    }

    void designerWithoutPanelMakesTheDefaultOne() {
        QWidget window;
        ThcFormDesigner designer(&window, false, false);
        // Without a panel of its own the designer makes a 420 by 191 one, giving the same 436 by
        // 229 window as the matching big-logo row of designerGeometry.
        QCOMPARE(designer.Panel()->size(), QSize(420, 191));
        QCOMPARE(window.size(), QSize(436, 229));
    }

    void looksColourTheFrame_data() {
        QTest::addColumn<bool>("red");
        QTest::newRow("green") << false;
        QTest::newRow("red") << true;
    }
    void looksColourTheFrame() {
        QFETCH(bool, red);
        QWidget window;
        ThcFormDesigner designer(&window, false, red);
        const QColor left = designer.LeftLine()->palette().color(QPalette::Window);
        const QColor right = designer.RightLine()->palette().color(QPalette::Window);
        // The green look uses two greens for the left and right lines; the red look uses one red
        // for both.
        QCOMPARE(left, red ? QColor(0xF0, 0, 0) : QColor(0x84, 0xB8, 0x70));
        QCOMPARE(right, red ? QColor(0xF0, 0, 0) : QColor(0xB1, 0xE3, 0x88));
        // Only the green look has header and footer pictures. The red one paints the header in its
        // clear colour instead, checked on a pixel in the middle of row 2.
        QCOMPARE(designer.Header()->Picture(TPicState::Normal).isNull(), red);
        QCOMPARE(designer.Footer()->Picture(TPicState::Normal).isNull(), red);
        if (red) {
            QCOMPARE(designer.Header()->ClearColor(), QColor(0xF0, 0, 0));
            // The header really is painted red where no text is.
            QCOMPARE(Render(designer.Header()).pixelColor(designer.Header()->width() / 2, 2), QColor(0xF0, 0, 0));
        }
        for (TPicState s : {TPicState::Normal, TPicState::Over, TPicState::Press}) {
            // In either look, the close button has a picture for each of its three mouse states.
            QVERIFY(!designer.CloseButton()->Picture(s).isNull());
        }
        QVERIFY(!designer.Logo()->Picture(TPicState::Normal).isNull());
        QCOMPARE(designer.Logo()->Picture(TPicState::Normal).size(), QSize(52, 52));

        // Switching the look changes the pictures, not the layout.
        const QRect header = designer.Header()->geometry();
        // SetLook takes the look and the logo size. Keeping the big logo here means only the
        // pictures may change, while the header's geometry must stay the same.
        designer.SetLook(!red, false);
        QCOMPARE(designer.Header()->Picture(TPicState::Normal).isNull(), !red);
        QCOMPARE(designer.Header()->geometry(), header);
    }

    void closeButtonClosesWithResult8() {
        THcDialog dialog(nullptr, false, false);
        // open() shows the dialog without blocking, so the click can be sent right away and the
        // result read afterwards.
        dialog.open();
        QTest::mouseClick(dialog.Designer()->CloseButton(), Qt::LeftButton);
        // The close button ends the dialog with kResultClose (8), not with Rejected.
        QCOMPARE(dialog.result(), kResultClose);
        QVERIFY(!dialog.isVisible());
    }

    void bigLogoShapesTheWindowByTheMask() {
        QWidget window;
        ThcFormDesigner designer(&window, false, false);
        // The mask comes from the big-logo setup. The points probe the round 52 by 52 logo at the
        // top left, the cut strips inside the 8-pixel margin beside it, and the frame that starts
        // after that margin.
        const QRegion mask = window.mask();
        QVERIFY(!mask.isEmpty());
        QVERIFY(!mask.contains(QPoint(0, 0)));        // outside the round logo
        QVERIFY(mask.contains(QPoint(26, 26)));       // the logo's centre
        QVERIFY(mask.contains(QPoint(26, 1)));        // the logo's top sticks out
        QVERIFY(!mask.contains(QPoint(3, 150)));      // the strip below the mask
        QVERIFY(!mask.contains(QPoint(200, 3)));      // the strip right of the mask
        QVERIFY(mask.contains(QPoint(9, 150)));       // the frame
        QVERIFY(mask.contains(QPoint(200, 9)));
        QVERIFY(mask.contains(QPoint(window.width() - 1, window.height() - 1)));

        designer.SetLook(false, true);  // the small logo: a plain rectangle
        // With the small logo the window is not shaped, so its mask becomes empty again.
        QVERIFY(window.mask().isEmpty());
    }

    void maskCutsPixelsWhoseRedIsAbove35() {
        // A 4 by 1 mask probes the threshold on the red channel alone. Red 36 is cut, red 35 is
        // kept even with full green and blue, white is cut and black is kept.
        QImage mask(4, 1, QImage::Format_RGB32);
        mask.setPixel(0, 0, qRgb(36, 0, 0));
        mask.setPixel(1, 0, qRgb(35, 255, 255));
        mask.setPixel(2, 0, qRgb(255, 255, 255));
        mask.setPixel(3, 0, qRgb(0, 0, 0));
        const QRegion shape = ThcFormDesigner::ShapeFromMask(mask, QSize(10, 10), 0);
        QVERIFY(!shape.contains(QPoint(0, 0)));
        QVERIFY(shape.contains(QPoint(1, 0)));
        QVERIFY(!shape.contains(QPoint(2, 0)));
        QVERIFY(shape.contains(QPoint(3, 0)));
        // A point outside the mask image but inside the 10 by 10 size stays in the shape; only the
        // pixels the image marks are cut.
        QVERIFY(shape.contains(QPoint(5, 5)));
        // A null mask image yields an empty region, the same as having no shape.
        QVERIFY(ThcFormDesigner::ShapeFromMask(QImage(), QSize(10, 10), 8).isEmpty());
    }

    void buttonStatesFollowTheMouse() {
        QWidget parent;
        auto* b = new TPicBtnUTF8(&parent);
        b->resize(40, 20);
        parent.show();
        // Each state gets its own colour, so the final pixel check shows which picture the
        // Disabled state uses.
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray};
        for (int i = 0; i < kPicStateCount; ++i) b->SetPicture(static_cast<TPicState>(i), Solid(colours[i]));

        // The states run Normal, then Over on enter, Press on press, and back to Over on release
        // with exactly one click. Leaving returns to Normal.
        QCOMPARE(b->State(), TPicState::Normal);
        Enter(b);
        QCOMPARE(b->State(), TPicState::Over);
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(b->State(), TPicState::Press);
        QSignalSpy clicks(b, &TPicBtnUTF8::clicked);
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(b->State(), TPicState::Over);
        Leave(b);
        QCOMPARE(b->State(), TPicState::Normal);

        // With SetCanBeDown, the down flag adds the Down variants: Down, OverDown on enter and
        // PressDown on press. Leaving during a press drops back to Down.
        b->SetCanBeDown(true);
        b->SetDown(true);
        QCOMPARE(b->State(), TPicState::Down);
        Enter(b);
        QCOMPARE(b->State(), TPicState::OverDown);
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(b->State(), TPicState::PressDown);
        Leave(b);
        QCOMPARE(b->State(), TPicState::Down);
        // Disabling overrides every other state.
        b->setEnabled(false);
        QCOMPARE(b->State(), TPicState::Disabled);
        QCOMPARE(b->PictureFor(b->State()).toImage().pixelColor(0, 0), QColor(Qt::gray));
    }

    void missingPicturesFallBack_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<int>("shown");
        using S = TPicState;
        // Each row gives a state, the states that have pictures, and the state whose picture must
        // come back. OverDown falls back to Down and then Normal, and PressDown to Press and then
        // Normal. Over and Disabled fall straight back to Normal.
        auto i = [](S s) { return static_cast<int>(s); };
        QTest::newRow("over down -> down") << i(S::OverDown) << QList<int>{i(S::Normal), i(S::Down)} << i(S::Down);
        QTest::newRow("over down -> normal") << i(S::OverDown) << QList<int>{i(S::Normal), i(S::Over)} << i(S::Normal);
        QTest::newRow("press down -> press") << i(S::PressDown) << QList<int>{i(S::Normal), i(S::Press)} << i(S::Press);
        QTest::newRow("press down -> normal") << i(S::PressDown) << QList<int>{i(S::Normal), i(S::Down)} << i(S::Normal);
        QTest::newRow("over -> normal") << i(S::Over) << QList<int>{i(S::Normal), i(S::Down)} << i(S::Normal);
        QTest::newRow("disabled -> normal") << i(S::Disabled) << QList<int>{i(S::Normal), i(S::Press)} << i(S::Normal);
        QTest::newRow("own picture first") << i(S::Over) << QList<int>{i(S::Normal), i(S::Over)} << i(S::Over);
    }
    void missingPicturesFallBack() {
        QFETCH(int, state);
        QFETCH(QList<int>, present);
        QFETCH(int, shown);
        TPicBtnUTF8 b;
        std::vector<QPixmap> pics;
        // Hues 40 degrees apart keep the pixmaps distinct, and cacheKey identifies the exact
        // pixmap returned rather than just its colour.
        for (int s = 0; s < kPicStateCount; ++s) pics.push_back(Solid(QColor::fromHsv(s * 40, 255, 255)));
        for (int s : present) b.SetPicture(static_cast<TPicState>(s), pics[static_cast<size_t>(s)]);
        QCOMPARE(b.PictureFor(static_cast<TPicState>(state)).cacheKey(), pics[static_cast<size_t>(shown)].cacheKey());
    }

    void groupKeepsOneButtonDown() {
        QWidget parent;
        std::vector<TPicBtnUTF8*> tabs;
        for (int i = 0; i < 3; ++i) {
            auto* b = new TPicBtnUTF8(&parent);
            b->setGeometry(i * 50, 0, 40, 20);
            b->SetCanBeDown(true);
            // A nonzero group index makes the three buttons behave like tabs.
            b->SetGroupIndex(1);
            tabs.push_back(b);
        }
        parent.show();
        QSignalSpy firstChanges(tabs[0], &TPicBtnUTF8::downChanged);
        QTest::mouseClick(tabs[0], Qt::LeftButton);
        QVERIFY(tabs[0]->Down());
        QTest::mouseClick(tabs[1], Qt::LeftButton);
        QVERIFY(!tabs[0]->Down());
        QVERIFY(tabs[1]->Down());
        // The first tab changes twice: once going down and once when the second tab takes its
        // place.
        QCOMPARE(firstChanges.count(), 2);  // down, then released
        QTest::mouseClick(tabs[1], Qt::LeftButton);
        QVERIFY(tabs[1]->Down());  // in a group a click never releases

        // The down button refuses to be released: clicking another tab changes nothing.
        int asked = 0;
        // The down button's leave check is asked before another group member may go down.
        // Returning false vetoes the change, so the third tab emits no downChanged.
        tabs[1]->SetCheckLeaveDown([&](TPicBtnUTF8*) {
            ++asked;
            return false;
        });
        QSignalSpy thirdChanges(tabs[2], &TPicBtnUTF8::downChanged);
        QTest::mouseClick(tabs[2], Qt::LeftButton);
        QCOMPARE(asked, 1);
        QVERIFY(tabs[1]->Down());
        QVERIFY(!tabs[2]->Down());
        QCOMPARE(thirdChanges.count(), 0);
    }

    // With group index 0, clicks toggle a button on and off, yet setting one down through SetDown
    // still releases the other.
    void withoutGroupAClickToggles() {
        QWidget parent;
        auto* a = new TPicBtnUTF8(&parent);
        auto* b = new TPicBtnUTF8(&parent);
        a->setGeometry(0, 0, 30, 20);
        b->setGeometry(40, 0, 30, 20);
        for (auto* x : {a, b}) {
            x->SetCanBeDown(true);
            x->SetGroupIndex(0);
        }
        parent.show();
        QTest::mouseClick(a, Qt::LeftButton);
        QVERIFY(a->Down());
        QTest::mouseClick(a, Qt::LeftButton);
        QVERIFY(!a->Down());
        // Group index 0 still groups buttons set down.
        a->SetDown(true);
        b->SetDown(true);
        QVERIFY(!a->Down());
        QVERIFY(b->Down());
        // A button that cannot be down only clicks.
        auto* plain = new TPicBtnUTF8(&parent);
        plain->setGeometry(80, 0, 30, 20);
        plain->show();
        // Without SetCanBeDown a click never leaves the button down.
        QTest::mouseClick(plain, Qt::LeftButton);
        QVERIFY(!plain->Down());
    }

    void paintingRules() {
        TPicBtnUTF8 b;
        b.resize(40, 30);
        b.SetClearColor(QColor(10, 20, 30));
        // The sample at (20,2) lies away from any picture, so only the clear colour shows.
        QCOMPARE(Render(&b).pixelColor(20, 2), QColor(10, 20, 30));  // no picture: clear colour

        b.SetTransparent(true);
        // A transparent button paints nothing, so Render's black fill remains.
        QCOMPARE(Render(&b).pixelColor(20, 2), QColor(Qt::black));  // nothing painted

        // Unstretched: at the top right unless centred text or a text offset.
        b.SetTransparent(false);
        b.SetStretchDisable(true);
        b.SetTextCenter(false);
        // A 10 by 10 picture on the 40 by 30 button, unstretched and without centred text, covers
        // x 30 to 39. So (35,5) is blue and (5,5) shows the clear colour.
        b.SetPicture(TPicState::Normal, Solid(Qt::blue, QSize(10, 10)));
        QImage image = Render(&b);
        QCOMPARE(image.pixelColor(35, 5), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(5, 5), QColor(10, 20, 30));
        // With a text offset of 3 the picture moves to the left part and covers (5,5).
        b.SetTextOffsetX(3);
        image = Render(&b);
        QCOMPARE(image.pixelColor(5, 5), QColor(Qt::blue));

        // Nine pieces: corners unscaled, the middle stretched.
        QPixmap nine(10, 10);
        // The nine-piece test picture is green, with a red 3 by 3 top-left corner and a blue 3 by
        // 3 bottom-right corner.
        nine.fill(Qt::green);
        {
            QPainter p(&nine);
            p.fillRect(0, 0, 3, 3, Qt::red);
            p.fillRect(7, 7, 3, 3, Qt::blue);
        }
        b.SetStretchDisable(false);
        b.SetStretchType(TStretchType::stRect);
        // A stretch rectangle of 3,3,-3,-3 keeps 3-pixel borders unscaled. On the 40 by 30 button
        // the blue corner covers x 37 to 39 and y 27 to 29, so (38,28) is blue and (36,26) is
        // already the stretched green middle.
        b.SetStretchRect(3, 3, -3, -3);
        b.SetPicture(TPicState::Normal, nine);
        image = Render(&b);
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(image.pixelColor(3, 3), QColor(Qt::green));
        QCOMPARE(image.pixelColor(38, 28), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(36, 26), QColor(Qt::green));
    }

    void textLinesAndDisabledColour() {
        TPicBtnUTF8 b;
        b.resize(120, 60);
        b.SetClearColor(Qt::white);
        // The | character splits the text into two lines.
        b.SetText("AAAA|BBBB");
        QFont font = TPicBtnUTF8::DefaultFont();
        font.setPixelSize(14);
        b.SetTextFont(font);
        // Finds the first and last image rows that contain at least one pixel of the colour, or -1
        // and -1 when no row does.
        auto rowsWith = [&](QColor colour) {
            const QImage image = Render(&b);
            int first = -1, last = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y) == colour) {
                        if (first < 0) first = y;
                        last = y;
                        break;
                    }
                }
            }
            return std::make_pair(first, last);
        };
        const int lineHeight = QFontMetrics(font).height();
        const auto [top, bottom] = rowsWith(b.TextColor());
        QVERIFY(top >= 0);
        // Line 0 begins at half the height minus half a line; line 1 follows a line lower.
        QVERIFY(top >= 30 - lineHeight / 2);
        QVERIFY(bottom >= 30 - lineHeight / 2 + lineHeight);
        // Disabled text is drawn only in DisabledTextColor, so the normal text colour disappears
        // from the image.
        b.setEnabled(false);
        QVERIFY(rowsWith(TPicBtnUTF8::DisabledTextColor()).first >= 0);
        QCOMPARE(rowsWith(b.TextColor()).first, -1);
    }

    void labelsDrawnIntoTheButton() {
        TPicBtnUTF8 b;
        b.resize(100, 40);
        b.SetClearColor(Qt::white);
        auto* label = new QLabel("XXXX", &b);
        label->setGeometry(2, 2, 90, 30);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
        label->setPalette(palette);
        // With labels drawn into the button, the label's dark red text must appear inside its
        // rectangle of the rendered button, while the label widget itself is hidden.
        b.SetLabelsDraw(true);
        const QImage image = Render(&b);
        bool found = false;
        for (int y = 0; y < 30 && !found; ++y) {
            for (int x = 0; x < 90 && !found; ++x) found = image.pixelColor(x, y) == QColor(200, 0, 0);
        }
        QVERIFY(found);
        QVERIFY(label->isHidden());
    }

    void pictureCacheFindsResourcesAndReportsMissingOnes() {
        TPicCache& cache = TPicCache::Instance();
        // The cache is one per process, so earlier tests may have filled it. Clear starts from
        // nothing, so the once-per-path report can be counted.
        cache.Clear();
        std::vector<std::string> reports;
        // The sink captures the local vector by reference, which is why the test ends by passing
        // nullptr to bring DefaultReport back.
        cache.SetReport([&](const std::string& text) { reports.push_back(text); });
        QCOMPARE(TPicCache::ResourceNameOf("Pics\\header_green.jpg"), QString("HEADER_GREEN_JPG"));
        QCOMPARE(TPicCache::ResourceNameOf("a/b/Logo.Small.png"), QString("LOGO_SMALL_PNG"));

        const QPixmap header = cache.Get(TLookPictures::kHeaderGreen);
        // The header comes from the program's resources: 440 by 24 and, as a JPEG, converted
        // without alpha.
        QCOMPARE(header.size(), QSize(440, 24));
        QVERIFY(!header.hasAlphaChannel());  // a JPEG: a plain bitmap
        // Only the file name matters for the resource lookup, so an unrelated folder finds the
        // same picture.
        QCOMPARE(cache.Get("anything/else/header_green.jpg").size(), QSize(440, 24));
        QVERIFY(cache.Get(TLookPictures::kLogoGreenBig).hasAlphaChannel());

        // The second Get hits the stored null pixmap and reports nothing more. The single report
        // names both the path and the resource name that was tried.
        QVERIFY(cache.Get("Pics\\no_such_picture.jpg").isNull());
        QVERIFY(cache.Get("Pics\\no_such_picture.jpg").isNull());
        QCOMPARE(reports.size(), size_t{1});  // once per path
        QVERIFY(reports[0].find("no_such_picture.jpg") != std::string::npos);
        QVERIFY(reports[0].find("NO_SUCH_PICTURE_JPG") != std::string::npos);

        // A picture button without its picture paints its clear colour.
        TPicBtnUTF8 b;
        b.resize(20, 20);
        b.SetClearColor(QColor(1, 2, 3));
        // SetPic asks for the same missing path; the cached null pixmap leaves only the clear
        // colour to paint.
        b.SetPic(TPicState::Normal, "Pics\\no_such_picture.jpg");
        QCOMPARE(Render(&b).pixelColor(10, 10), QColor(1, 2, 3));

        // A file on disk serves when there is no resource, also below the development folder.
        QTemporaryDir dir;
        QImage file(5, 7, QImage::Format_RGB32);
        file.fill(Qt::blue);
        QVERIFY(file.save(dir.filePath("on_disk.png")));
        // When no resource matches, LoadFromFile finds the absolute path of a real file.
        QCOMPARE(cache.Get(dir.filePath("on_disk.png")).size(), QSize(5, 7));
        // With the temporary folder current, the prefixed path fails as given, and its remainder,
        // on_disk.png, resolves against that folder. Being a new key, it is loaded afresh.
        QVERIFY(QDir::setCurrent(dir.path()));
        QCOMPARE(cache.Get(QString(TPicCache::kDevelopmentPrefix) + "on_disk.png").size(), QSize(5, 7));
        // Restores the default sink before the captured vector goes out of scope.
        cache.SetReport(nullptr);
    }

    void resourcesOfTheTrayAndTheMask() {
        // The four tray icons are ICON resources of the test program itself.
        for (const char* name : {"TRAY_ICON", "TRAY_WARN", "TRAY_DIS", "TRAY_ERR"}) {
            QVERIFY2(!LoadIconResource(name).isNull(), name);
        }
        // The mask is a 60 by 60 BITMAP resource, and an unknown icon name gives a null icon.
        QCOMPARE(LoadBitmapResource("HCLOGO_MASK").size(), QSize(60, 60));
        QVERIFY(LoadIconResource("NO_SUCH_ICON").isNull());
    }

    void standardDialogResults_data() {
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        // The result codes are Yes 6, No 7, Cancel 2 and the close button 8. Escape goes through
        // reject and gives 2, Enter presses the default Yes, and the lone OK gives 2.
        QTest::newRow("Yes") << true << "btnYes" << 6;
        QTest::newRow("No") << true << "btnNo" << 7;
        QTest::newRow("Cancel") << true << "btnCancel" << 2;
        QTest::newRow("close button, question") << true << "close" << 8;
        QTest::newRow("Escape, question") << true << "escape" << 2;
        QTest::newRow("Enter takes Yes") << true << "enter" << 6;
        QTest::newRow("OK") << false << "btnOK" << 2;
        QTest::newRow("close button, message") << false << "close" << 8;
        QTest::newRow("Escape, message") << false << "escape" << 2;
    }
    void standardDialogResults() {
        QFETCH(bool, buttons);
        QFETCH(QString, how);
        QFETCH(int, result);
        TStandardDlg dialog(nullptr, "Entered passwords must match.", "Please enter the same password into each field.",
                            false, buttons);
        // A question has three buttons, a message one.
        QCOMPARE(dialog.Buttons().size(), buttons ? 3 : 1);
        dialog.open();
        // Keys and clicks are sent only after the window is exposed on the offscreen platform.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (how == "close") {
            QTest::mouseClick(dialog.Designer()->CloseButton(), Qt::LeftButton);
        } else if (how == "escape") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else if (how == "enter") {
            QTest::keyClick(&dialog, Qt::Key_Return);
        } else {
            // Buttons are found by the object names AddButton gives them.
            auto* button = dialog.findChild<QPushButton*>(how);
            QVERIFY(button != nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
    }

    void standardDialogShowsCaptionBoldAndIsCentredOnItsOwner() {
        QWidget owner;
        owner.setGeometry(100, 100, 500, 400);
        owner.show();
        int result = -1;
        // StandardDlg blocks in exec, so the checks run from a zero timer inside the dialog's own
        // event loop. Clicking No then ends that loop with 7.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TStandardDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->CaptionLabel()->text(), QString("Caption"));
            QVERIFY(dialog->CaptionLabel()->font().bold());
            QVERIFY(dialog->Designer()->SmallLogo());
            QVERIFY(dialog->Designer()->Red());
            QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
            QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
            const QPoint centre = dialog->frameGeometry().center();
            // The dialog must be centred on the owner within one pixel, which allows for rounding
            // of the two centres.
            QVERIFY(qAbs(centre.x() - owner.frameGeometry().center().x()) <= 1);
            QVERIFY(qAbs(centre.y() - owner.frameGeometry().center().y()) <= 1);
            dialog->findChild<QPushButton*>("btnNo")->click();
        });
        result = StandardDlg(&owner, "Caption", "Text", true, true);
        QCOMPARE(result, 7);
    }

    // Topics 1 to 12 each start with their own text. Topics 0 and 13, outside that range, share
    // the not-available text.
    void helpTopicsCarryTheirTexts_data() {
        QTest::addColumn<int>("topic");
        QTest::addColumn<QString>("start");
        QTest::newRow("1") << 1 << "Protection mode should be selected according to your experience. Deny Mode";
        QTest::newRow("2") << 2 << "If you select this option, your computer and important files will not";
        QTest::newRow("3") << 3 << "If you select this protection mode, anytime anything or anyone attempts";
        QTest::newRow("4") << 4 << "If you select this protection mode, any attempt to delete, modify, rename or move protected";
        QTest::newRow("5") << 5 << "If you select this protection mode, any attempt to delete, modify, rename or move the protected";
        QTest::newRow("6") << 6 << "If you select this option, each time you start your computer";
        QTest::newRow("7") << 7 << "If you select this option, Norvane will automatically download updates";
        QTest::newRow("8") << 8 << "If you select this option, Norvane will send anonymous information";
        QTest::newRow("9") << 9 << "By selecting this option and entering a password";
        QTest::newRow("10") << 10 << "This is the total number of system files protected by Norvane.";
        QTest::newRow("11") << 11 << "This is the total number of files and folders that you have selected";
        QTest::newRow("12") << 12 << "Definition files is a database of system files that are protected by Norvane. System";
        QTest::newRow("0") << 0 << "This help topic is not available yet. Please, visit our <a";
        QTest::newRow("13") << 13 << "This help topic is not available yet. Please, visit our <a";
    }
    void helpTopicsCarryTheirTexts() {
        QFETCH(int, topic);
        QFETCH(QString, start);
        // Two different addresses show which link field each topic uses. Topic 1 ends with a link
        // to the first, and topic 0 links the second with a blank target.
        const THelpLinks links{"https://example.test/db?l=%lng", "https://example.test/"};
        const QString html = HelpTopicHtml(topic, links);
        QVERIFY2(html.startsWith(start), qPrintable(html));
        if (topic == 1) QVERIFY(html.endsWith("<a href=\"https://example.test/db?l=%lng\">What files are protected?</a>"));
        // Topics 2 and 3 contain paragraph breaks written as two line breaks.
        if (topic == 2 || topic == 3) QVERIFY(html.contains("<br><br>"));
        if (topic == 0) QVERIFY(html.endsWith("<a href=\"https://example.test/\" target=\"_blank\">website</a>."));
    }

    void helpWindowOpensLinksWithTheLanguage() {
        QStringList opened;
        // The opener is replaced, so activating a link records the address instead of opening it;
        // nullptr restores the default afterwards.
        SetAddressOpener([&](const QString& address) { opened << address; });
        THelpForm form(nullptr, HelpTopicHtml(1, THelpLinks{"https://example.test/db?l=%lng", "x"}), true);
        QCOMPARE(form.windowTitle(), QString(" Norvane - Help"));
        QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
        // Emitting linkActivated directly acts like a click, and the %lng in the address is
        // replaced with the language code, en here.
        emit form.HtmlLabel()->linkActivated("https://example.test/db?l=%lng");
        QCOMPARE(opened, QStringList{"https://example.test/db?l=en"});
        SetAddressOpener(nullptr);
        // The third argument decides whether the help window stays on top. The plain one does not,
        // and its panel close button ends it with kResultCancel.
        THelpForm plain(nullptr, "x", false);
        QVERIFY(!(plain.windowFlags() & Qt::WindowStaysOnTopHint));
        plain.open();
        plain.CloseButtonOfPanel()->click();
        QCOMPARE(plain.result(), kResultCancel);
    }

    void helpButtonsPlaceThemselvesAfterWhatTheyExplain() {
        QWidget page;
        auto* label = new QLabel("Protected system files:", &page);
        label->setGeometry(10, 20, 150, 16);
        auto* option = new QCheckBox("  Automatically download updates", &page);
        option->setGeometry(10, 50, 300, 17);
        auto* choice = new QRadioButton("   Use Proxy", &page);
        choice->setGeometry(10, 80, 300, 17);
        int shown = 0;
        THelpButton afterLabel(&page, [&] { ++shown; });
        afterLabel.PlaceAfter(label);
        // After a label the help button sits 5 pixels to its right at the same height: 10 + 150 +
        // 5 = 165, y 20.
        QCOMPARE(afterLabel.pos(), QPoint(165, 20));
        for (QAbstractButton* control : std::initializer_list<QAbstractButton*>{option, choice}) {
            THelpButton afterOption(&page, {});
            const int text = QFontMetrics(control->font()).horizontalAdvance(control->text());
            const QPoint top = control->pos();
            // For a check box or radio button, PlaceAfter also narrows the control to its text
            // advance plus 19 pixels. It puts the button at that point, one pixel below the
            // control's top.
            afterOption.PlaceAfter(control);
            QCOMPARE(control->width(), text + 19);
            QCOMPARE(afterOption.pos(), top + QPoint(text + 19, 1));
        }
        QVERIFY(!afterLabel.Picture(TPicState::Normal).isNull());
        page.show();
        // The click calls the function given to the constructor.
        QTest::mouseClick(&afterLabel, Qt::LeftButton);
        QCOMPARE(shown, 1);
    }

    void placedTenPixelsFromTheBottomRight() {
        // BottomRightPosition leaves 10 pixels to the area's right and bottom edges: 800-100-10 =
        // 690 and 600-50-10 = 540. An area starting at (20,30) shifts this to (710,570).
        QCOMPARE(BottomRightPosition(QSize(100, 50), QRect(0, 0, 800, 600)), QPoint(690, 540));
        QCOMPARE(BottomRightPosition(QSize(100, 50), QRect(20, 30, 800, 600)), QPoint(710, 570));
        THcDialog dialog(nullptr, false, false);
        QCOMPARE(dialog.Placement(), TPlacement::BottomRight);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect area = dialog.screen()->availableGeometry();
        // QRect::bottomRight is one pixel inside the rectangle, so 1 is added on both sides to
        // compare the outer edges.
        QCOMPARE(dialog.frameGeometry().bottomRight() + QPoint(1, 1),
                 area.bottomRight() + QPoint(1, 1) - QPoint(10, 10));
    }

    void draggingMovesTheWindowButNotFromAControl() {
        THcDialog dialog(nullptr, false, false);
        auto* button = new QPushButton("OK", dialog.Panel());
        button->move(10, 10);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint start = dialog.pos();
        // A press at (200,100) and a move to (230,80) on the panel shift the window by (30,-20).
        // The move is sent directly, with the left button held.
        QTest::mousePress(dialog.Panel(), Qt::LeftButton, {}, QPoint(200, 100));
        QMouseEvent move(QEvent::MouseMove, QPointF(230, 80), dialog.Panel()->mapToGlobal(QPointF(230, 80)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog.Panel(), &move);
        QTest::mouseRelease(dialog.Panel(), Qt::LeftButton, {}, QPoint(230, 80));
        QCOMPARE(dialog.pos(), start + QPoint(30, -20));

        const QPoint moved = dialog.pos();
        // The same drag started on a push button leaves the window where it was.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        QMouseEvent drag(QEvent::MouseMove, QPointF(40, 40), button->mapToGlobal(QPointF(40, 40)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &drag);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(dialog.pos(), moved);
    }

    void passwordPromptGivesTheTypedTextOrNothing_data() {
        QTest::addColumn<bool>("invalidBefore");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("answered");
        // The rows answer by OK, by Enter and after a wrong password, or give up by Cancel, the
        // close button or Escape. A prompt that is given up returns no value.
        QTest::newRow("OK") << false << "ok" << "s3cret" << true;
        QTest::newRow("Enter") << false << "enter" << "pa ss" << true;
        QTest::newRow("after a wrong one") << true << "ok" << "again" << true;
        QTest::newRow("Cancel") << false << "cancel" << "x" << false;
        QTest::newRow("close button") << true << "close" << "x" << false;
        QTest::newRow("Escape") << false << "escape" << "x" << false;
    }
    void passwordPromptGivesTheTypedTextOrNothing() {
        QFETCH(bool, invalidBefore);
        QFETCH(QString, how);
        QFETCH(QString, typed);
        QFETCH(bool, answered);
        bool checked = false;
        // PromptPassword runs its own modal loop; the zero timer fires inside it, checks the
        // prompt, types the text and answers.
        QTimer::singleShot(0, [&] {
            auto* prompt = qobject_cast<TEnterPwd*>(QApplication::activeModalWidget());
            QVERIFY(prompt != nullptr);
            QCOMPARE(prompt->Placement(), TPlacement::BottomRight);  // no owner: the tray's place
            QCOMPARE(prompt->Box()->echoMode(), QLineEdit::Password);
            QVERIFY(prompt->Box()->text().isEmpty());
            // The prompt starts red only when told that a wrong password came before, and its text
            // then says so.
            QCOMPARE(prompt->Designer()->Red(), invalidBefore);
            QCOMPARE(prompt->TextLabel()->text(),
                     invalidBefore ? QString("You have entered an invalid password. Please try again:")
                                   : QString("Access to this application is password protected. Please enter the password:"));
            QCOMPARE(prompt->focusWidget(), static_cast<QWidget*>(prompt->Box()));
            QTest::keyClicks(prompt->Box(), typed);
            if (how == "ok") prompt->OkButton()->click();
            if (how == "enter") QTest::keyClick(prompt->Box(), Qt::Key_Return);
            if (how == "cancel") prompt->CancelButton()->click();
            if (how == "close") QTest::mouseClick(prompt->Designer()->CloseButton(), Qt::LeftButton);
            if (how == "escape") QTest::keyClick(prompt->Box(), Qt::Key_Escape);
            checked = true;
        });
        const std::optional<std::string> result = PromptPassword(nullptr, invalidBefore);
        QVERIFY(checked);
        QCOMPARE(result.has_value(), answered);
        // The typed text comes back unchanged, spaces included.
        if (answered) QCOMPARE(QString::fromStdString(*result), typed);
    }

    void promptTurnsRedAndEmptiesTheBoxAfterAWrongPassword() {
        TEnterPwd prompt;
        prompt.Box()->setText("wrong");
        QVERIFY(!prompt.Designer()->Red());
        // ShowInvalid switches to the red look, whose header has no picture, and empties the box.
        prompt.ShowInvalid();
        QVERIFY(prompt.Designer()->Red());
        QVERIFY(prompt.Designer()->Header()->Picture(TPicState::Normal).isNull());
        QVERIFY(prompt.Box()->text().isEmpty());
    }
};

// Creates the application object and runs every private slot of LookTest. The moc include is
// needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(LookTest)
#include "look_test.moc"
