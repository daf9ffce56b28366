/*
 * Tests the window models: the data each add-on window shows and the settings its answers produce,
 * all as plain values without widgets. Tr wraps every text it receives in brackets. Each expected
 * string therefore shows which parts were translated, which were inserted as they are, such as
 * domains, and how the pieces were joined. Result and Pages supply a minimal domain result and
 * fixed page addresses for the info, warning, website-info, toolbar, rating, question, thank-you
 * and update cases.
 */
#include "addon/browser/windows/window_models.h"

#include <gtest/gtest.h>

#include "addon/engine/domain/categories.h"

namespace mrg {
namespace {

// Marks every text that went through the translator, so a test sees it was translated.
std::string Tr(std::string_view text) { return "[" + std::string(text) + "]"; }

// Only domain, colour and categories are set; source, flags and user-settings fields keep their
// defaults unless a test sets them.
MDomainDataC Result(std::string domain, uint8_t colour, uint32_t categories = 0) {
    MDomainDataC r;
    r.domain = std::move(domain);
    r.colour = colour;
    r.categories = categories;
    return r;
}

WindowPages Pages() {
    WindowPages pages;
    // The help page ends in "topic=", so a topic number is appended directly, giving the 2148,
    // 2149 and 2150 URLs checked below.
    pages.settingsHelp = "http://help.example/topic=";
    pages.termsOfUse = "http://terms.example/";
    pages.details = "http://details.example/site";
    pages.troubleshooting = "http://help.example/trouble";
    return pages;
}

TEST(InfoWindow, EachColourHasItsPicturesNoteAndCategoryLine) {
    struct Case {
        uint8_t colour;
        uint32_t categories;
        const char* background;
        const char* hourglass;
        bool detailed;
        std::string sentence;
        std::string note;
        std::string categoryLine;
        std::vector<std::string> icons;
    };
    // Gray alone has no detailed report and Red alone no hourglass. Only results with categories
    // get a category line, its names and icons in the same order, Pornography before Spam here.
    const Case cases[] = {
        {kGray, 0, "WARN_BACK_GRAY", "HOUR_GRAY", false, "[%site% is not in our security database yet.]",
         "[Please help us extend our database by rating this site.]", "", {}},
        {kGreen, ctSafe, "WARN_BACK_GREEN", "HOUR_GREEN", true, "[%site% has been reported as safe to use.]",
         "[This site has been positively rated so far. Click the link below to view user reviews.]", "", {}},
        {kYellow, ctSpam | ctPorn, "WARN_BACK_YELLOW", "HOUR_YELLOW", true, "[%site% may contain pornography.]", "",
         "[This website may contain:] [Pornography], [Spam]", {"ICON_PORNOGRAPHY", "ICON_SPAM"}},
        {kRed, ctPhishing, "WARN_BACK_RED", "", true, "[%site% may be a phishing site.]", "",
         "[This website may contain:] [Phishing & Scams Site]", {"ICON_PHISHING"}},
    };
    for (const auto& c : cases) {
        const auto ordered = OrderInfoResults(Result("example.com", c.colour, c.categories), {});
        const auto m = MakeInfoModel(ordered, 0, 0, Pages(), Tr);
        EXPECT_EQ(m.background, c.background);
        EXPECT_EQ(m.hourglass, c.hourglass);
        EXPECT_EQ(m.showDetailedReport, c.detailed);
        // "%site%" was part of the English text and is replaced after translation.
        std::string expected = c.sentence;
        expected.replace(expected.find("%site%"), 6, "[This site]");
        EXPECT_EQ(m.sentence, expected);
        EXPECT_EQ(m.note, c.note);
        EXPECT_EQ(m.categoryLine, c.categoryLine);
        EXPECT_EQ(m.categoryIcons, c.icons);
        // With the default source, the advisory names the add-on itself without a link, and a
        // single result leaves the Next link empty.
        EXPECT_EQ(m.advisory.text, "[Advisory provided by Morrigal.]");
        EXPECT_TRUE(m.advisory.url.empty());
        EXPECT_TRUE(m.next.text.empty());
        EXPECT_EQ(m.whatsThis.url, "http://help.example/topic=2148");
    }
}

TEST(InfoWindow, UsersOwnDecisionsReplaceTheSentenceAndHideTheAdvisory) {
    struct Case {
        uint8_t colour;
        bool goByUser, goThere, colorByUser;
        std::string sentence;
        bool advisoryVisible;
    };
    // A user's own rating replaces the sentence, and a remembered Red decision says whether access
    // was allowed or blocked. The advisory stays visible only for the green rating. Yellow without
    // colorByUser keeps the usual sentence but still hides the advisory.
    const Case cases[] = {
        {kGreen, false, true, true, "[You have rated this website as safe to use.]", true},
        {kRed, true, true, false, "[You've disabled displaying of warning and allowed access to this website.]", false},
        {kRed, true, false, false, "[You've disabled displaying of warning and blocked access to this website.]", false},
        {kYellow, false, true, true, "[You have rated this website as potentially dangerous.]", false},
        {kYellow, false, true, false, "[%site% may be potentially dangerous.]", false},
    };
    for (const auto& c : cases) {
        MDomainDataC r = Result("example.com", c.colour);
        r.inUserSettings = true;
        r.goByUser = c.goByUser;
        r.goThere = c.goThere;
        r.colorByUser = c.colorByUser;
        const auto m = MakeInfoModel({r}, 0, 0, Pages(), Tr);
        std::string expected = c.sentence;
        // Only some sentences carry the placeholder, so it is replaced only when found.
        if (auto at = expected.find("%site%"); at != std::string::npos) expected.replace(at, 6, "[This site]");
        EXPECT_EQ(m.sentence, expected);
        EXPECT_EQ(m.advisory.visible, c.advisoryVisible);
    }
    MDomainDataC green = Result("example.com", kGreen, ctSafe);
    green.inUserSettings = true;
    EXPECT_EQ(MakeInfoModel({green}, 0, 0, Pages(), Tr).note,
              "[You have rated this site as safe to use. To change the rating, click on the \"Rate This Site\" link "
              "below.]");
}

TEST(InfoWindow, AdvisoryLinksFollowTheSource) {
    MDomainDataC r = Result("bad.example", kRed, ctPhishing);
    r.source = MDomainDataC::kSourcePhishTank;
    r.phishId = "4711";
    auto m = MakeInfoModel({r}, 0, 0, Pages(), Tr);
    EXPECT_EQ(m.advisory.text, "[Advisory provided by PhishTank.]");
    // The phish id is appended to the source's detail URL; for the other source only a non-empty
    // URL is checked.
    EXPECT_EQ(m.advisory.url, "https://www.phishtank.com/phish_detail.php?phish_id=4711");
    r.source = MDomainDataC::kSourceGoogle;
    m = MakeInfoModel({r}, 0, 0, Pages(), Tr);
    EXPECT_EQ(m.advisory.text, "[Advisory provided by Google.]");
    EXPECT_FALSE(m.advisory.url.empty());
}

TEST(InfoWindow, RedSubFrameComesFirstAndNamesItsDomain) {
    const MDomainDataC main = Result("page.example", kGreen, ctSafe);
    // Input order is b, red frame, a. The red frame moves to the front, a.example comes before
    // b.example although b came first, and the main result goes last.
    const auto ordered = OrderInfoResults(main, {Result("b.example", kYellow, ctSpam),
                                                 Result("a-very-long-frame-domain.example", kRed, ctAdware),
                                                 Result("a.example", kYellow, ctSpam)});
    ASSERT_EQ(ordered.size(), 4u);
    EXPECT_EQ(ordered[0].domain, "a-very-long-frame-domain.example");
    EXPECT_EQ(ordered[1].domain, "a.example");
    EXPECT_EQ(ordered[2].domain, "b.example");
    EXPECT_EQ(ordered[3].domain, "page.example");
    // With 0 and 3, the model's domain is page.example, which is ordered[3]. The embedded line,
    // sentence and red background come from the frame at ordered[0]. Its domain is cut to 20
    // characters in the text, kept whole in the tooltip, and the counter reads 1 of 4.
    const auto m = MakeInfoModel(ordered, 0, 3, Pages(), Tr);
    EXPECT_EQ(m.domain, "page.example");
    EXPECT_EQ(m.embeddedLine, "[is downloading code segments from:]\r\na-very-long-frame-do");
    EXPECT_EQ(m.embeddedTooltip, "a-very-long-frame-domain.example");
    EXPECT_EQ(m.sentence, "[a-very-long-frame-do may contain spyware, viruses or adware.]");
    EXPECT_EQ(m.next.text, "[Next ](1/4)[ >>]");
    EXPECT_EQ(m.background, "WARN_BACK_RED");
    // Without a Red sub-frame the main result leads.
    const auto calm = OrderInfoResults(main, {Result("b.example", kYellow), Result("a.example", kGray)});
    EXPECT_EQ(calm[0].domain, "page.example");
    EXPECT_EQ(calm[1].domain, "b.example");
}

TEST(InfoWindow, TimeoutAndOnlineCheckFollowTheResult) {
    // A window from the button with the top preference lasts 20000 ms, one from the shield 1500
    // ms. A yellow result needs an online check; a red one or a site in the user's settings does
    // not.
    EXPECT_EQ(InfoTimeoutMs(kShowFromButton | kPreferPointerTop), 20000);
    EXPECT_EQ(InfoTimeoutMs(kShowFromShield), 1500);
    EXPECT_TRUE(NeedsOnlineCheck(Result("a.example", kYellow)));
    EXPECT_FALSE(NeedsOnlineCheck(Result("a.example", kRed)));
    MDomainDataC own = Result("a.example", kGreen);
    own.inUserSettings = true;
    EXPECT_FALSE(NeedsOnlineCheck(own));
}

TEST(WarningWindow, TextsButtonsAndPicturesByColourAndFrame) {
    MDomainDataC r = Result("bad.example", kRed, ctWarez);
    auto m = MakeWarningModel(r, "", Pages(), Tr);
    EXPECT_EQ(m.background, "NAVIG_RED");
    // The placeholder in the translated sentence is replaced by the translated "This site", hence
    // the nested brackets.
    EXPECT_EQ(m.mainText, "[[This site] may contain warez and/or illegal content.]");
    EXPECT_EQ(m.leave.text, "[Don't go there]");
    EXPECT_EQ(m.leave.tooltip, "[Click to enter previous site]");
    EXPECT_EQ(m.enter.text, "[Enter Website]");
    EXPECT_EQ(m.moreInfo.tooltip, "[More information about this site]");
    EXPECT_EQ(m.remember, "[Remember my action and don't show this window again.]");
    EXPECT_EQ(m.rateSite.text, "[Rate This Site]");
    EXPECT_EQ(m.advisory.text, "[Advisory provided by Morrigal.]");

    r = Result("ads.example", kYellow);
    r.displayFlags = kAboutSubFrame;
    r.displayDomain = "page.example";
    // For a sub-frame, the window is about the page passed in. The main text names both domains
    // raw inside a translated sentence, the leave button becomes Block, and the rating link puts
    // the frame's domain between two translated pieces.
    m = MakeWarningModel(r, "page.example", Pages(), Tr);
    EXPECT_EQ(m.background, "NAVIG_YELLOW");
    EXPECT_EQ(m.domain, "page.example");
    EXPECT_EQ(m.mainText,
              "[page.example is downloading code segments from ads.example website.] [[This site] may be potentially "
              "dangerous.]");
    EXPECT_EQ(m.leave.text, "[Block]");
    EXPECT_EQ(m.enter.tooltip, "[Click to allow this site]");
    EXPECT_EQ(m.rateSite.text, "[Rate] ads.example [domain]");

    r = Result("bad.example", kRed, ctPhishing);
    r.source = MDomainDataC::kSourcePhishTank;
    // Without a phish id, the same source links to its home page instead of a detail page.
    EXPECT_EQ(MakeWarningModel(r, "", Pages(), Tr).advisory.url, "https://www.phishtank.com/");
}

TEST(WarningWindow, RememberedDecisionStoresTheUsersChoice) {
    MDomainDataC r = Result("bad.example", kRed, ctPhishing);
    // Nothing is remembered unless the remember box was ticked. Staying away sets neverWarn and
    // goByUser with goThere off and keeps the categories. Entering sets goThere.
    EXPECT_FALSE(RememberedSettings({WarningAnswer::DontGo, false}, r));
    auto stay = RememberedSettings({WarningAnswer::DontGo, true}, r);
    ASSERT_TRUE(stay);
    EXPECT_TRUE(stay->neverWarn);
    EXPECT_TRUE(stay->goByUser);
    EXPECT_FALSE(stay->goThere);
    EXPECT_EQ(stay->categories, ctPhishing);
    auto go = RememberedSettings({WarningAnswer::Enter, true}, r);
    ASSERT_TRUE(go);
    EXPECT_TRUE(go->goThere);
    // After a green rating, a pending remembered decision becomes a plain Enter; after a red one
    // it is left as it was.
    EXPECT_EQ(AfterRating({WarningAnswer::None, true}, kGreen), (WarningDecision{WarningAnswer::Enter, false}));
    EXPECT_EQ(AfterRating({WarningAnswer::None, true}, kRed), (WarningDecision{WarningAnswer::None, true}));
}

TEST(WebsiteInfo, ColumnsAndVisitorLoad) {
    // Levels 0 to 3 run from heavy to minimal; no level at all gives no icon.
    const std::pair<int, std::pair<const char*, const char*>> levels[] = {
        {0, {"ICON_HEAVY", "[Heavy]"}}, {1, {"ICON_STRONG", "[Strong]"}},
        {2, {"ICON_MEDIUM", "[Medium]"}}, {3, {"ICON_MINIMAL", "[Minimal]"}}};
    for (const auto& [level, expected] : levels) {
        const auto load = VisitorLoadOf(level, Tr);
        EXPECT_EQ(load.icon, expected.first);
        EXPECT_EQ(load.word, expected.second);
    }
    EXPECT_TRUE(VisitorLoadOf(std::nullopt, Tr).icon.empty());
    WhoisAnswer answer;
    answer.ownerLines = {"Example Inc.", "<b>not markup</b>"};
    answer.city = "Springfield";
    answer.region = "IL";
    // Owner lines are joined by a newline, and their markup is kept as text for the panel's
    // plain-text cells. City and region are joined with a comma. A missing load reads as no data
    // and has no icon.
    const auto v = MakeWhoisView(answer, Tr);
    EXPECT_EQ(v.owner, "Example Inc.\n<b>not markup</b>");
    EXPECT_EQ(v.location, "Springfield, IL");
    EXPECT_EQ(v.load, "[No data available]");
    EXPECT_TRUE(v.loadIcon.empty());
}

TEST(ToolbarButton, PictureBackgroundAndTooltipByStyleAndColour) {
    using C = std::vector<ButtonCommand>;
    const MDomainDataC red = Result("bad.example", kRed);
    const MDomainDataC green = Result("good.example", kGreen);
    struct Case {
        int style;
        bool database;
        const MDomainDataC* result;
        bool shown;
        std::string caption;
        C commands;
    };
    // Style 0 hides the button and style 2 moves the background into SET_BACKGROUNDWP with no
    // bitmap. Style 3 adds the toolbar background and a caption. Without a database the bitmap is
    // BUTTON_NODB. Without a result, the bitmap command comes first and the hint is the plain
    // name, or is absent with no database.
    const Case cases[] = {
        {1, true, &green, true, "",
         C{{"SET_BACKGROUND", ""}, {"SET_BMP", "BUTTON_GREEN32"}, {"SET_HINT", "[Your current website: ]good.example"}}},
        {3, true, &red, true, "Morrigal",
         C{{"SET_BACKGROUND", "BUTTON_TOOLBAR_RED"}, {"SET_BMP", "BUTTON_RED32"},
           {"SET_HINT", "[Your current website: ]bad.example"}}},
        {2, true, &red, true, "Morrigal",
         C{{"SET_BACKGROUNDWP", "BUTTON_TOOLBAR_RED"}, {"SET_BMP", ""}, {"SET_HINT", "[Your current website: ]bad.example"}}},
        {1, false, &red, true, "",
         C{{"SET_BACKGROUND", ""}, {"SET_BMP", "BUTTON_NODB"}, {"SET_HINT", "[Your current website: ]bad.example"}}},
        {0, true, &green, false, "",
         C{{"SET_BACKGROUNDWP", ""}, {"SET_BMP", ""}, {"SET_HINT", "[Your current website: ]good.example"}}},
        {1, true, nullptr, true, "", C{{"SET_BMP", "BUTTON_GRAY32"}, {"SET_BACKGROUND", ""}, {"SET_HINT", "Morrigal"}}},
        {1, false, nullptr, true, "", C{{"SET_BACKGROUND", ""}, {"SET_BMP", "BUTTON_NODB"}}},
    };
    for (const auto& c : cases) {
        const auto s = MakeMainButtonState(c.style, c.database, c.result, Tr);
        EXPECT_EQ(s.shown, c.shown) << c.style;
        EXPECT_EQ(s.caption, c.caption) << c.style;
        EXPECT_EQ(s.commands, c.commands) << c.style;
    }
    const auto yellow = Result("", kYellow);
    // A yellow result with an empty domain also falls back to the plain-name hint.
    EXPECT_EQ(MakeMainButtonState(1, true, &yellow, Tr).commands.back(), (ButtonCommand{"SET_HINT", "Morrigal"}));
}

TEST(RatingWindow, CleanExcludesTheOthersAndMasksAreOred) {
    const auto m = MakeRatingModel(Result("site.example", kGray), Tr);
    ASSERT_EQ(m.boxes.size(), 8u);
    EXPECT_EQ(m.boxes[0].text, "[Clean]");
    // The doubled ampersand is Qt's way of showing a single & in a check box label.
    EXPECT_EQ(m.boxes[6].text, "[Illegal content && Warez]");
    std::vector<bool> ticked(8, false);
    EXPECT_EQ(RatingMask(m.boxes, ticked), 0);
    ticked[1] = ticked[4] = true;  // Spam, Phishing
    // The mask is the OR of the ticked boxes' masks, giving 0x0084 for these two.
    EXPECT_EQ(RatingMask(m.boxes, ticked), 0x0084);
    EXPECT_TRUE(RatingBoxEnabled(1, ticked));
    ticked[0] = true;
    // Ticking Clean overrides the rest: the mask becomes Clean's 0x0001 alone, the other boxes are
    // disabled, and Clean stays enabled.
    EXPECT_EQ(RatingMask(m.boxes, ticked), 0x0001);
    EXPECT_FALSE(RatingBoxEnabled(1, ticked));
    EXPECT_TRUE(RatingBoxEnabled(0, ticked));
    // A rating sets only colorByUser; no go or never-warn decision is recorded.
    const auto s = RatedSettings(0x0084);
    EXPECT_TRUE(s.colorByUser);
    EXPECT_FALSE(s.goByUser);
    EXPECT_FALSE(s.neverWarn);
    EXPECT_EQ(SendMessage(SendOutcome::LoginRefused, Tr).size(), 3u);
    EXPECT_EQ(SendMessage(SendOutcome::Sent, Tr).front(),
              "[Thanks for your review. It will be added to our database soon.]");
}

TEST(QuestionWindows, AnswersAndHelpTopics) {
    EXPECT_EQ(MakeEnableRatingModel(Pages(), Tr).whatsThis.url, "http://help.example/topic=2149");
    EXPECT_EQ(MakeSearchClassificationModel(Pages(), Tr).whatsThis.url, "http://help.example/topic=2150");
    EXPECT_EQ(MakeAllSearchModel(Pages(), Tr).lines.front(), "[Enable Search Results Classification]");
    EXPECT_EQ(MakeAllSearchModel(Pages(), Tr).terms.url, "http://terms.example/");
    // The search-classification answer is sent as "1" or "0". Answering No to the all-search
    // question still counts as answered but enables no engines.
    EXPECT_EQ(SearchClassificationReply(QuestionAnswer::Yes), "1");
    EXPECT_EQ(SearchClassificationReply(QuestionAnswer::No), "0");
    EXPECT_TRUE(AllSearchEffectOf(QuestionAnswer::No).answered);
    EXPECT_FALSE(AllSearchEffectOf(QuestionAnswer::No).enableAllEngines);
    EXPECT_TRUE(AllSearchEffectOf(QuestionAnswer::Yes).enableAllEngines);
}

TEST(ThankYouWindow, FeaturesWithTheirShields) {
    const auto m = MakeThankYouModel(Pages(), Tr);
    EXPECT_EQ(m.title, "[Thank you for installing Morrigal]");
    ASSERT_EQ(m.features.size(), 4u);
    EXPECT_EQ(m.features[0].picture, "THANKYOU_SHIELD_GREEN");
    EXPECT_EQ(m.features[2].picture, "THANKYOU_SHIELD_RED");
    EXPECT_EQ(m.features[3].picture, "THANKYOU_RATE");
}

TEST(UpdateWindow, MirrorsTheUpdatersStates) {
    const WindowPages pages = Pages();
    // Each call receives the previous view, so the calls are chained the way the updater's states
    // follow one another.
    UpdateView v = MirrorUpdater(2, false, 0, "", {}, pages, Tr);
    EXPECT_EQ(v.message, "[Checking for updates]");
    EXPECT_EQ(v.status, "[Checking]");
    // State 3 reports no new version and copies the current-update text; with the available flag
    // it also sets updateEnabled.
    v = MirrorUpdater(3, false, 0, "2026-12-01", v, pages, Tr);
    EXPECT_EQ(v.message, "[There are no new versions available]");
    EXPECT_EQ(v.currentUpdate, "2026-12-01");
    EXPECT_FALSE(v.updateEnabled);
    v = MirrorUpdater(3, true, 0, "2026-12-01", v, pages, Tr);
    EXPECT_EQ(v.status, "[Available]");
    EXPECT_TRUE(v.updateEnabled);
    v = MirrorUpdater(5, true, 140, "", v, pages, Tr);
    // A progress of 140 is clamped to 100.
    EXPECT_EQ(v.progress, 100);
    // State 7 means no connection and links to the troubleshooting page. State 8 is a failed
    // download, and state 6 asks for the window to close.
    const UpdateView failed = MirrorUpdater(7, false, 0, "", v, pages, Tr);
    EXPECT_EQ(failed.message, "[Can't connect to server]");
    EXPECT_EQ(failed.status, "[Failed]");
    EXPECT_EQ(failed.messageLink, "http://help.example/trouble");
    EXPECT_EQ(MirrorUpdater(8, false, 0, "", v, pages, Tr).message, "[Download failed]");
    EXPECT_TRUE(MirrorUpdater(6, false, 0, "", v, pages, Tr).close);
}

}  // namespace
}  // namespace mrg
