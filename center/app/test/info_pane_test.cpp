// The information pane with the real web engine on the offscreen platform: the page it
// chooses, the program's own page under "res:", and that after the first page links and new
// windows go to the default browser while the pane keeps its page.
#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "center/app/info_pane.h"
#include "center/ui/ui_texts.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/temp_root.h"

using nvcenter::TInfoPane;

namespace {

QString PageText(TInfoPane& pane) {
    QString text;
    bool done = false;
    // toPlainText answers through its callback, so the result is waited for up to 20000 ms; "(no
    // text)" then makes a comparison fail.
    pane.View()->page()->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000)) return "(no text)";
    return text;
}

// Clicks the middle of the pane's page, where the test pages put one big link.
void ClickMiddle(TInfoPane& pane) {
    // Mouse events go to the view's focus proxy; a null proxy fails the test.
    QWidget* surface = pane.View()->focusProxy();
    QVERIFY(surface != nullptr);
    const QPoint middle = surface->rect().center();
    QTest::mouseMove(surface, middle);
    QTest::mousePress(surface, Qt::LeftButton, {}, middle);
    // The release comes 20 ms after the press.
    QTest::mouseRelease(surface, Qt::LeftButton, {}, middle, 20);
}

}  // namespace

class InfoPaneTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        root_ = std::make_unique<nvtest::TempRoot>();
        win::InitMachineRoot();
        opened_.clear();
        // The address opener records each address instead of opening a browser, and cleanup sets
        // it back to null.
        nv::SetAddressOpener([this](const QString& address) { opened_ << address; });
    }
    void cleanup() {
        nv::SetAddressOpener(nullptr);
        root_.reset();
    }

    void shows_the_built_in_page_from_the_program_resources() {
        TInfoPane pane(nullptr);
        pane.resize(430, 120);
        pane.show();
        // The spy is made before the wait, so the single pageLoaded signal is counted; its true
        // argument marks a successful load.
        QSignalSpy loaded(&pane, &TInfoPane::pageLoaded);
        QTRY_VERIFY_WITH_TIMEOUT(pane.FirstPageLoaded(), 30000);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(0).toBool(), true);
        QVERIFY2(pane.Address().startsWith("res:///"), qPrintable(pane.Address()));
        QVERIFY2(pane.Address().endsWith("/app_fp"), qPrintable(pane.Address()));
        QVERIFY(PageText(pane).contains("Norvane keeps your files safe"));
    }

    void shows_the_page_info_file_names_and_a_new_one_after_wparam_8() {
        const std::string first = WritePage("first.htm", "<p>first page</p>");
        nv::WriteString(nv::kValInfoFile, first);
        TInfoPane pane(nullptr);
        pane.show();
        QTRY_VERIFY_WITH_TIMEOUT(pane.FirstPageLoaded(), 30000);
        QVERIFY2(pane.Address().startsWith("file:///"), qPrintable(pane.Address()));
        QCOMPARE(PageText(pane).trimmed(), QString("first page"));

        // A downloaded page replaces it: shown as a first page again.
        nv::WriteString(nv::kValInfoFile, WritePage("second.htm", "<p>second page</p>"));
        // ShowChosenPage reads the setting again; FirstPageLoaded being false right after shows
        // the flag was reset.
        pane.ShowChosenPage();
        QVERIFY(!pane.FirstPageLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(pane.FirstPageLoaded(), 30000);
        QCOMPARE(PageText(pane).trimmed(), QString("second page"));
    }

    void after_the_first_page_links_open_in_the_browser_with_the_language() {
        // The tests expect "%lng" in the link to turn into "en" in the address handed to the
        // opener.
        nv::WriteString(nv::kValInfoFile, WritePage("links.htm", BigLink("https://www.norvane.com/buy?lng=%lng", "")));
        TInfoPane pane(nullptr);
        pane.resize(430, 120);
        pane.show();
        QTRY_VERIFY_WITH_TIMEOUT(pane.FirstPageLoaded(), 30000);
        const QString first = pane.Address();
        ClickMiddle(pane);
        QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), 1, 20000);
        QCOMPARE(opened_.front(), QString("https://www.norvane.com/buy?lng=en"));
        // Typed addresses too; the pane keeps its page.
        pane.View()->page()->load(QUrl("https://example.test/other?lng=%lng"));
        QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), 2, 20000);
        QCOMPARE(opened_.back(), QString("https://example.test/other?lng=en"));
        QCOMPARE(pane.Address(), first);
    }

    void new_windows_go_to_the_browser_and_local_addresses_nowhere() {
        nv::WriteString(nv::kValInfoFile, WritePage("blank.htm", BigLink("https://www.norvane.com/new?lng=%lng", "_blank")));
        TInfoPane pane(nullptr);
        pane.resize(430, 120);
        pane.show();
        QTRY_VERIFY_WITH_TIMEOUT(pane.FirstPageLoaded(), 30000);
        ClickMiddle(pane);
        QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), 1, 20000);
        QCOMPARE(opened_.front(), QString("https://www.norvane.com/new?lng=en"));

        QSignalSpy problems(&pane, &TInfoPane::problem);
        // A file address is neither shown nor opened: a problem containing "refused" is signalled
        // and the opener count stays at one.
        pane.View()->page()->load(QUrl("file:///etc/passwd"));
        QTRY_VERIFY_WITH_TIMEOUT(!problems.isEmpty(), 20000);
        QVERIFY(problems.at(0).at(0).toString().contains("refused"));
        QCOMPARE(opened_.size(), 1);
    }

    void missing_resource_and_missing_info_page_fail_softly() {
        // "InfoFile" names a page that is gone: the built-in page.
        nv::WriteString(nv::kValInfoFile, "C:\\Program Files\\Norvane\\Info\\gone.htm");
        TInfoPane pane(nullptr);
        pane.show();
        QTRY_VERIFY_WITH_TIMEOUT(pane.FirstPageLoaded(), 30000);
        QVERIFY(pane.Address().endsWith("/app_fp"));

        // A "res:" address of the program that names no resource, and one of another program.
        QSignalSpy problems(&pane, &TInfoPane::problem);
        QSignalSpy loaded(&pane, &TInfoPane::pageLoaded);
        // The first address names this test program, through /proc/self/exe, but no resource in
        // it; the second names another program. Each must signal pageLoaded with false and a
        // problem that contains the address.
        const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
        for (const QString& address : {"res://" + self + "/no_such_page", QString("res:///bin/ls/app_fp")}) {
            problems.clear();
            loaded.clear();
            pane.LoadFirstPage(QUrl(address));
            QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
            QCOMPARE(loaded.at(0).at(0).toBool(), false);
            QTRY_VERIFY_WITH_TIMEOUT(!problems.isEmpty(), 20000);
            const QString line = problems.at(0).at(0).toString();
            QVERIFY2(line.contains(address), qPrintable(line));
        }
        // The pane still works afterwards.
        pane.ShowChosenPage();
        QTRY_VERIFY_WITH_TIMEOUT(PageText(pane).contains("Norvane keeps your files safe"), 30000);
    }

private:
    // The page is written through the host path of C: and the drive path is returned for the
    // InfoFile setting.
    static std::string WritePage(const std::string& name, const std::string& html) {
        const std::string drivePath = "C:\\" + name;
        std::ofstream(*win::DrivePathToHost(drivePath)) << "<html><body>" << html << "</body></html>";
        return drivePath;
    }
    // Fixed positioning makes the link cover the whole page, so ClickMiddle hits it; an empty
    // target keeps it in the same window, "_blank" asks for a new one.
    static std::string BigLink(const std::string& href, const std::string& target) {
        return "<a href=\"" + href + "\" target=\"" + target +
               "\" style=\"position:fixed;left:0;top:0;width:100%;height:100%;display:block\">go</a>";
    }
    std::unique_ptr<nvtest::TempRoot> root_;
    QStringList opened_;
};

int main(int argc, char** argv) {
    // PrepareInfoPane runs before the QApplication is constructed, the same order the picture
    // program uses.
    nvcenter::PrepareInfoPane();
    QApplication app(argc, argv);
    InfoPaneTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "info_pane_test.moc"
