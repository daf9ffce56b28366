// The windows' texts pass through the translator: a window is translated as a whole by its
// controls' names (texts filled at run time stay), the dialogs and help topics are made in
// the current language, and addresses get its code.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "center/ui/help_form.h"
#include "center/ui/pic_button.h"
#include "center/ui/standard_dialog.h"
#include "center/ui/ui_texts.h"
#include "common/translator/test/pack_builder.h"
#include "common/translator/translator.h"
#include "testing/temp_root.h"

using namespace nv;

// QtTest runs init before and cleanup after each private slot, so every test starts with a freshly
// written pack and a translator already set to German.
class TranslateTest : public QObject {
    Q_OBJECT

private:
    // Owns the temporary directory that holds the language pack; cleanup resets it last so the
    // translator is gone before its files are removed.
    std::unique_ptr<nvtest::TempRoot> root_;
    // Registered globally as a raw pointer through SetUiTranslator, so it must stay alive until
    // cleanup clears that registration.
    std::unique_ptr<TTranslator2> translator_;

private slots:
    void init() {
        root_ = std::make_unique<nvtest::TempRoot>();
        const std::filesystem::path program = root_->path() / "prog";
        // The pack has one plain-text entry, used by help topic 11, and per-window sections keyed
        // as control name plus property. lblRuntime_Caption is included so the test can show that
        // a marked runtime label is skipped even when a key exists. In cbTime_Items, "#13#10"
        // separates the two expected combo items.
        trtest::WritePack(
            program / "Languages" / "NV1_DE.cab", trtest::InfoIni("de", "Deutsch", "1.0.0.1"),
            trtest::LanguageIni(
                {{"This is the total number of files and folders that you have selected to be protected.",
                  "Die Anzahl der Dateien und Ordner, die Sie zum Schutz ausgewählt haben."}},
                {{"StandardDlg", {{"btnYes_Caption", "Ja"}, {"btnNo_Caption", "Nein"}, {"btnCancel_Caption", "Abbrechen"}}},
                 {"NotifyForm",
                  {{"NotifyForm_Caption", "Hinweis"},
                   {"lblCaption_Caption", "Ihr Computer ist sicher!"},
                   {"lblCaption_Hint", "Ein Hinweis"},
                   {"btnTab_Text", "Reiter"},
                   {"cbTime_Items", "eins#13#10zwei"},
                   {"lblRuntime_Caption", "darf nicht erscheinen"}}}}));
        translator_ = std::make_unique<TTranslator2>(TrayTranslatorSettings(program.string() + "/"));
        // Init must succeed before a language can be chosen; "de" matches the short name in the
        // pack's info.
        QVERIFY(translator_->Init());
        QVERIFY(translator_->SetLangByShortName("de"));
        // Every function tested below reads the current language through this registration.
        SetUiTranslator(translator_.get());
    }

    void cleanup() {
        // Cleared before the translator is destroyed so the global registration never points at a
        // freed object.
        SetUiTranslator(nullptr);
        translator_.reset();
        root_.reset();
    }

    // btnStop has no key in the NotifyForm section, so its English text is expected to stay.
    void aWindowIsTranslatedByItsControlsNames() {
        QWidget window;
        window.setObjectName("NotifyForm");
        window.setWindowTitle("Notice");
        auto* caption = new QLabel("Your computer is secure!", &window);
        caption->setObjectName("lblCaption");
        caption->setToolTip("A hint");
        auto* tab = new TPicBtnUTF8(&window);
        tab->setObjectName("btnTab");
        tab->SetText("Tab");
        auto* time = new QComboBox(&window);
        time->setObjectName("cbTime");
        time->addItems({"one", "two"});
        time->setCurrentIndex(1);
        auto* runtime = new QLabel("C:\\Windows\\system32\\hal.dll", &window);
        runtime->setObjectName("lblRuntime");
        // This label keeps its path even though the pack translates lblRuntime's caption.
        MarkRuntimeText(runtime);
        auto* untranslated = new QPushButton("Stop Countdown", &window);
        untranslated->setObjectName("btnStop");

        TranslateWindow(&window);
        QCOMPARE(window.windowTitle(), QString("Hinweis"));
        QCOMPARE(caption->text(), QString("Ihr Computer ist sicher!"));
        QCOMPARE(caption->toolTip(), QString("Ein Hinweis"));
        QCOMPARE(tab->Text(), QString("Reiter"));
        QCOMPARE(time->itemText(0), QString("eins"));
        QCOMPARE(time->itemText(1), QString("zwei"));
        // Replacing the combo's items must keep the selection at index 1.
        QCOMPARE(time->currentIndex(), 1);
        QCOMPARE(runtime->text(), QString("C:\\Windows\\system32\\hal.dll"));
        QCOMPARE(untranslated->text(), QString("Stop Countdown"));
    }

    void dialogsAndTopicsComeInTheLanguage() {
        // TranslateWindow is never called here: the dialog comes out in German on its own, taking
        // its button texts from the StandardDlg section.
        TStandardDlg dialog(nullptr, "Caption", "Text", false, true);
        QCOMPARE(dialog.findChild<QPushButton*>("btnYes")->text(), QString("Ja"));
        QCOMPARE(dialog.findChild<QPushButton*>("btnNo")->text(), QString("Nein"));
        QCOMPARE(dialog.findChild<QPushButton*>("btnCancel")->text(), QString("Abbrechen"));
        // Topic 11's English text is exactly the pack's plain-text key, so it comes back
        // translated.
        QCOMPARE(HelpTopicHtml(11, THelpLinks::Defaults()),
                 QString("Die Anzahl der Dateien und Ordner, die Sie zum Schutz ausgewählt haben."));
        // Without a translation the English text stays.
        QVERIFY(HelpTopicHtml(10, THelpLinks::Defaults()).startsWith("This is the total number of system files"));
    }

    void addressesCarryTheLanguageCode() {
        QCOMPARE(LanguageCode(), QString("de"));
        QString opened;
        // The opener records the address instead of opening it; "%lng" should be replaced with the
        // current code, here "de".
        SetAddressOpener([&](const QString& address) { opened = address; });
        OpenAddress("https://www.norvane.com/faq.aspx?lng=%lng");
        // Reset before the lambda's captured local goes out of scope.
        SetAddressOpener(nullptr);
        QCOMPARE(opened, QString("https://www.norvane.com/faq.aspx?lng=de"));
    }
};

// Creates the application object that the widgets need, then runs every private slot.
QTEST_MAIN(TranslateTest)
#include "translate_test.moc"
