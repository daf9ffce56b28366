/*
 * Checks the model builders behind the tray's windows: the question and info windows built by the
 * desk, the turn-off window and the allow-extension box. It also covers the shortened file line,
 * the file detail window and the web addresses. The desk gets fixed settings whose URLs use a %lng
 * placeholder, and the language de, so each address can be compared as text. Models are built from
 * TNotifyWinData. ResultOf then turns a model plus a closed window's state into the numeric result
 * and the allow flag.
 */
#include "tray/logic/window_model.h"

#include <gtest/gtest.h>

#include "tray/logic/question_desk.h"
#include "tray/logic/tray_core.h"
#include "tray/logic/tray_settings.h"
#include "tray/logic/tray_texts.h"
#include "tray/logic/test/fake_view.h"

namespace {

// By default the file has an extension and there is no previous answer, which most cases need.
nv::TNotifyWinData Data(nv::WindowKind kind, bool isDelete, bool isCustom, const std::string& name = "report.docx",
                        int previous = 0) {
    nv::TNotifyWinData d;
    d.kind = kind;
    d.isDelete = isDelete;
    d.isCustom = isCustom;
    d.file.name = name;
    d.previousAnswer = previous;
    return d;
}

class ModelTest : public ::testing::Test {
protected:
    ModelTest() : desk(view, Context()) {}
    static nv::DeskContext Context() {
        nv::DeskContext c;
        c.settings = [] {
            nv::TraySettings s;
            // Only the delete URL holds %lng, so a replaced language appears only on delete
            // windows. The refer URL already has a query, so an added parameter must join with &.
            s.learnDeleteUrl = "https://x/learn-delete?l=%lng";
            s.learnModifyUrl = "https://x/learn-modify";
            s.referUrl = "https://x/refer?a=1";
            return s;
        };
        c.language = [] { return std::string("de"); };
        return c;
    }
    traytest::FakeView view;
    nv::TQuestionDesk desk;
};

TEST_F(ModelTest, EachKindHasItsPanelLookCountdownAndTexts) {
    struct Case {
        nv::WindowKind kind;
        bool isDelete, isCustom;
        std::string panel;
        bool red;
        int seconds;
        std::string caption, hint;
    };
    // Ask windows are red with a 60-second countdown, InfoOne is the only plain one with 15
    // seconds, and InfoAttack is red with 20. The attack kinds use panels whose names begin with
    // A.
    std::vector<Case> cases = {
        {nv::WindowKind::AskOne, true, true, "ConfirmPanel", true, 60, "Attempt to delete a protected file/folder detected!",
         "An attempt is being made to delete a file/folder that you have selected for protection."},
        {nv::WindowKind::AskOne, false, false, "ConfirmPanel", true, 60, "Attempt to modify a system file detected!",
         "An  attempt is being made to modify a system file whose modification might cause damage to your operating system."},
        {nv::WindowKind::AskAttack, true, false, "AConfirmPanel", true, 60, "Attempt to delete system files detected!",
         "An attempt is being made to delete system files whose deleting might cause damage of your operating system."},
        {nv::WindowKind::InfoOne, false, true, "InfoPanel", false, 15, "Attempt to modify a file/folder blocked!",
         "Norvane has just blocked an attempt to modify a file/folder that you have selected for protection."},
        {nv::WindowKind::InfoAttack, true, false, "AInfoPanel", true, 20, "Attempts to delete system files blocked!",
         "Norvane blocked repeated attempts to delete system files/folders whose deletion might damage your operating system."},
    };
    for (const auto& c : cases) {
        nv::WindowModel m = desk.BuildModel(Data(c.kind, c.isDelete, c.isCustom));
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(m.panel, c.panel);
        EXPECT_EQ(m.redLook, c.red);
        EXPECT_EQ(m.countdownSeconds, c.seconds);
        EXPECT_EQ(m.caption.english, c.caption);
        EXPECT_EQ(m.hint.english, c.hint);
        EXPECT_EQ(m.caption.key.rfind("NotifyForm.", 0), 0u);
        ASSERT_TRUE(m.learnLink);
        EXPECT_EQ(m.learnLink->url, c.isDelete ? "https://x/learn-delete?l=de" : "https://x/learn-modify");
    }
    nv::WindowModel info = desk.BuildModel(Data(nv::WindowKind::InfoOne, true, true));
    ASSERT_TRUE(info.referLink);
    // The refer link of an InfoOne window adds t=2 after the existing query, joined with &.
    EXPECT_EQ(info.referLink->url, "https://x/refer?a=1&t=2");
    // The countdown text keeps its %s, so the seconds are filled in later.
    EXPECT_EQ(info.countdownText.english, "This window automatically disappears in %s second(s).");
}

TEST_F(ModelTest, SystemAndCustomTextsUseDifferentKeys) {
    auto custom = desk.BuildModel(Data(nv::WindowKind::AskOne, true, true));
    auto system = desk.BuildModel(Data(nv::WindowKind::AskOne, true, false));
    EXPECT_EQ(custom.choices[0].text.english, "Protect this custom file/folder (Recommended)");
    EXPECT_EQ(system.choices[0].text.english, "Protect this system file (Recommended)");
    // The custom and system texts differ in their keys as well as in their English.
    EXPECT_NE(custom.choices[0].text.key, system.choices[0].text.key);
    auto customA = desk.BuildModel(Data(nv::WindowKind::AskAttack, true, true));
    auto systemA = desk.BuildModel(Data(nv::WindowKind::AskAttack, true, false));
    EXPECT_NE(customA.choices[0].textAfter.key, systemA.choices[0].textAfter.key);
    EXPECT_EQ(systemA.choices[1].note.english, "(May cause damage to your computer)");
    // Only the system attack window warns of damage on the allow choice; the custom one leaves the
    // note empty.
    EXPECT_TRUE(customA.choices[1].note.Empty());
}

TEST_F(ModelTest, PreselectionFollowsThePreviousAnswer) {
    struct Case { nv::WindowKind kind; int previous; int preselected; };
    // On AskAttack, a previous -1 selects choice 0 and -2 selects choice 1, while -4 or no
    // previous answer selects choice 2. On InfoAttack, -1 selects 1 and -4 selects 0. Every case
    // starts at the first of five time entries.
    std::vector<Case> cases = {
        {nv::WindowKind::AskAttack, -1, 0}, {nv::WindowKind::AskAttack, -2, 1}, {nv::WindowKind::AskAttack, -4, 2},
        {nv::WindowKind::AskAttack, 0, 2},  {nv::WindowKind::InfoAttack, -1, 1}, {nv::WindowKind::InfoAttack, -4, 0},
    };
    for (const auto& c : cases) {
        auto m = desk.BuildModel(Data(c.kind, true, true, "a.doc", c.previous));
        EXPECT_EQ(m.preselected, c.preselected) << static_cast<int>(c.kind) << " " << c.previous;
        EXPECT_EQ(m.timeListIndex, 0);
        EXPECT_EQ(m.timeList.size(), 5u);
    }
}

TEST_F(ModelTest, ResultOfEveryKindWhicheverWayItCloses) {
    struct Case {
        nv::WindowKind kind;
        int choice, timeIndex;
        bool ticked;
        nv::WindowClose close;
        int result;
        bool allow;
    };
    using K = nv::WindowKind;
    using C = nv::WindowClose;
    // The timed choice yields its time index plus one: index 3 gives 4 and index 1 gives 2. Allow
    // is set only when the box is ticked and, on ask windows, the allow choice is selected.
    // Closing by button, Ok or countdown does not change the result for these kinds.
    std::vector<Case> cases = {
        {K::AskOne, 0, 0, true, C::Ok, -1, false},          // box disabled unless allow is chosen
        {K::AskOne, 1, 0, true, C::CloseButton, -2, true},  // closing with the allow choice allows
        {K::AskOne, 1, 0, false, C::Countdown, -2, false},
        {K::AskAttack, 0, 3, false, C::Ok, -1, false},
        {K::AskAttack, 1, 3, true, C::Ok, -2, true},
        {K::AskAttack, 2, 3, true, C::Countdown, 4, false},
        {K::InfoOne, 0, 0, true, C::CloseButton, 0, true},  // the box is always enabled
        {K::InfoAttack, 0, 1, true, C::Ok, 2, true},
        {K::InfoAttack, 1, 1, false, C::Countdown, -1, false},
    };
    for (const auto& c : cases) {
        auto m = desk.BuildModel(Data(c.kind, true, true));
        nv::WindowResult r = nv::ResultOf(m, nv::WindowState{c.choice, c.timeIndex, c.ticked, c.close});
        EXPECT_EQ(r.result, c.result) << static_cast<int>(c.kind) << " choice " << c.choice;
        EXPECT_EQ(r.allowProcess, c.allow) << static_cast<int>(c.kind) << " choice " << c.choice;
    }
    // The turn-off window maps choice 0 to kTurnOffReboot, choice 1 to its time index plus one,
    // and choice 2 to kTurnOffUserRequest. Cancel or the close button gives 0 whatever the choice.
    // Its list has nine periods, and Cancel is the default.
    nv::WindowModel off = nv::TurnOffModel();
    EXPECT_EQ(nv::ResultOf(off, {0, 0, false, C::Ok}).result, nv::kTurnOffReboot);
    EXPECT_EQ(nv::ResultOf(off, {1, 4, false, C::Ok}).result, 5);
    EXPECT_EQ(nv::ResultOf(off, {2, 0, false, C::Ok}).result, nv::kTurnOffUserRequest);
    EXPECT_EQ(nv::ResultOf(off, {2, 0, false, C::CloseButton}).result, 0);
    EXPECT_EQ(nv::ResultOf(off, {0, 0, false, C::Cancel}).result, 0);
    EXPECT_EQ(off.timeList.size(), 9u);
    EXPECT_TRUE(off.cancelIsDefault);
}

TEST_F(ModelTest, TheAllowBoxShowsTheExtensionAndHidesWithoutOne) {
    struct Case { std::string name; bool visible; std::string ext; };
    std::vector<Case> cases = {
        {"report.docx", true, ".DOCX"}, {"a.doc", true, ".DOC"}, {"x.config", true, ".CON.."},
        {"Makefile", false, ""},        {"trailing.", false, ""},
    };
    for (const auto& c : cases) {
        auto m = desk.BuildModel(Data(nv::WindowKind::AskOne, true, true, c.name));
        EXPECT_EQ(m.allowBox.visible, c.visible) << c.name;
        EXPECT_EQ(m.allowBox.extension, c.ext) << c.name;
        if (c.visible) {
            EXPECT_EQ(m.allowBox.text.english, "Always allow this process to delete/modify " + c.ext + " files");
        }
        EXPECT_EQ(nv::ResultOf(m, {1, 0, true, nv::WindowClose::Ok}).allowProcess, c.visible) << c.name;
    }
}

TEST(FitFileLine, DropsTheTypeThenShortensTheName) {
    // fitsIn(n) accepts any line of at most n characters.
    auto fitsIn = [](size_t width) { return [width](const std::string& s) { return s.size() <= width; }; };
    bool keepType = false;
    // Name and type fit in 40, so keepType comes back true. At 12 only the name fits, so the type
    // is dropped and keepType becomes false.
    EXPECT_EQ(nv::FitFileLine("report.doc", "Document", &keepType, fitsIn(40)), "report.doc");
    EXPECT_TRUE(keepType);
    EXPECT_EQ(nv::FitFileLine("report.doc", "Document", &keepType, fitsIn(12)), "report.doc");
    EXPECT_FALSE(keepType);
    // The stem is cut and three dots are inserted: 10 kept letters, the dots and doc make exactly
    // 16.
    EXPECT_EQ(nv::FitFileLine("averyveryverylongname.doc", "", &keepType, fitsIn(16)), "averyveryv...doc");
    // The part before the extension keeps at least 5 characters.
    EXPECT_EQ(nv::FitFileLine("averyveryverylongname.doc", "", &keepType, fitsIn(3)), "avery...doc");
    // An extension of more than 8 characters keeps its first 6 and "..".
    EXPECT_EQ(nv::FitFileLine("name.averylongextension", "", &keepType, fitsIn(10)), "name.avery..");
}

TEST(DetailModel, CaptionRowsAndTheMoreInfoAddress) {
    nv::TFileDetailedInfo info;
    info.name = "my tool.exe";
    info.folder = "C:\\Tools\\";
    info.fullPath = "C:\\Tools\\my tool.exe";
    info.company = "ACME";
    nv::TraySettings s;
    // %search takes the percent-encoded file name and %lng the language passed to MakeDetailModel,
    // so the space becomes %20 and the language es.
    s.moreInfoUrl = "https://search/?q=%search&lng=%lng";
    nv::DetailModel d = nv::MakeDetailModel(info, s, "es");
    EXPECT_EQ(d.caption.key, "DetailForm.lblCaption");
    EXPECT_EQ(d.caption.english, "Information about my tool.exe");
    EXPECT_EQ(d.moreInfoUrl, "https://search/?q=my%20tool.exe&lng=es");
    EXPECT_EQ(d.rows.size(), 14u);
    EXPECT_EQ(d.rows[4].first.english, "Company:");
    EXPECT_EQ(d.rows[4].second, "ACME");
    EXPECT_EQ(d.iconPath, info.fullPath);
}

TEST(Addresses, LanguageReferAndMoreInfo) {
    // An empty language falls back to en.
    EXPECT_EQ(nv::WithLanguage("https://h/%lng/help", ""), "https://h/en/help");
    // %lng is replaced first. t is then appended with ? when the address has no query, and with &
    // when it has one.
    EXPECT_EQ(nv::ReferAddress("https://h/r", 1, "es"), "https://h/r?t=1");
    EXPECT_EQ(nv::ReferAddress("https://h/r?x=%lng", 2, "es"), "https://h/r?x=es&t=2");
    // Letters, digits and -_.~!'()* stay as they are. A space, a slash and each UTF-8 byte of a
    // non-ASCII letter become %XX in upper-case hex.
    EXPECT_EQ(nv::PercentEncode("a-Z_0.~!'()* /ä"), "a-Z_0.~!'()*%20%2F%C3%A4");
    EXPECT_EQ(nv::MoreInfoAddress("https://s/?q=%search&l=%lng", "my file.exe", "de"), "https://s/?q=my%20file.exe&l=de");
}

}  // namespace
