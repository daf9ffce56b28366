/*
 * Turns domain results and user choices into plain models for the add-on's windows: texts,
 * resource names, links and button commands, with every shown string passed through the given
 * Translate. For the info window, OrderInfoResults first fixes the order of the main and sub-frame
 * results, and MakeInfoModel then builds the page for one index of that order. Warning, rating,
 * question, thank-you and updater windows each get their own builder. A few helpers turn a
 * window's answer back into UserDomainSettings or a new decision. Every function is stateless
 * apart from constant lookup tables, so calls can come in any order.
 */
#include "addon/browser/windows/window_models.h"

#include <algorithm>
#include <array>

#include "addon/engine/domain/categories.h"

namespace mrg {
namespace {

// Sub-frame domains are cut to this many chars in the embedded line and sentence, and the full
// domain goes in the tooltip.
constexpr size_t kSubFrameDomainChars = 20;
// Help topic numbers are appended by HelpPage: options for the info and thank-you windows, rating
// for the enable-rating question, search for both search questions.
constexpr int kTopicOptions = 2148;
constexpr int kTopicRating = 2149;
constexpr int kTopicSearch = 2150;

// Each replacement restarts the search after the inserted text, so text brought in by `with` is
// never matched again. Example: "a%site%b" with "x.com" gives "ax.comb".
std::string Replace(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Keeps the first count chars of the std::string, or the whole text when it is already that short.
std::string CutChars(const std::string& text, size_t count) {
    return text.size() <= count ? text : text.substr(0, count);
}

// The topic is appended as decimal text, directly after pages.settingsHelp with no separator.
std::string HelpPage(const WindowPages& pages, int topic) { return pages.settingsHelp + std::to_string(topic); }

// The category whose sentence describes the result: its first by display order, or the
// one standing for its colour.
TDomainCategory SentenceCategory(const MDomainDataC& r) {
    const auto list = CategoryList(r.categories);
    if (!list.empty()) return list.front();
    static constexpr std::array<uint16_t, 4> kByColour = {ctUnknown, ctSafe, ctUnratedYellow, ctUnratedRed};
    const uint16_t mask = kByColour[std::min<size_t>(r.colour, 3)];
    // Linear search of the category table for that mask. If none matches, category 0 is used.
    for (int i = 0; i < kCategoryCount; ++i) {
        if (Category(i).mask == mask) return Category(i);
    }
    return Category(0);
}

std::string CategorySentence(const MDomainDataC& r, std::string_view site, const Translate& tr) {
    // Translation runs before the substitution, so a translated sentence must keep the %site%
    // placeholder.
    return Replace(tr(SentenceCategory(r).sentence), "%site%", site);
}

bool Dangerous(uint8_t colour) { return colour == kYellow || colour == kRed; }

AdvisoryLine Advisory(const MDomainDataC& r, const std::string& phishId, bool phishHomeWithoutId,
                      const WindowPages& pages, const Translate& tr) {
    // The result's source picks the advisory line and link. A source the switch does not list gets
    // the Morrigal line with no link, and every branch returns visible.
    switch (r.source) {
        case MDomainDataC::kSourceGoogle: return {tr("Advisory provided by Google."), pages.googleAdvisory, true};
        case MDomainDataC::kSourcePhishTank: {
            std::string url = pages.phishTankHome;
            // The PhishTank link points at the detail page with the id. When the id is empty and
            // phishHomeWithoutId is set, it points at the bare home page instead. The info model
            // passes false, so its link is always the detail form.
            if (!phishId.empty() || !phishHomeWithoutId) url += "phish_detail.php?phish_id=" + phishId;
            return {tr("Advisory provided by PhishTank."), url, true};
        }
        default: return {tr("Advisory provided by Morrigal."), {}, true};
    }
}

// Names follow CategoryList order, separated by ", ". An empty mask gives only the heading, with
// no trailing space.
std::string CategoryLine(uint32_t mask, const Translate& tr) {
    std::string names;
    for (const auto& category : CategoryList(mask)) {
        if (!names.empty()) names += ", ";
        names += tr(category.name);
    }
    return tr("This website may contain:") + (names.empty() ? "" : " " + names);
}

// The sentence about the main result, with the user's own decisions first.
std::string MainSentence(const MDomainDataC& r, const Translate& tr, bool& hideAdvisory) {
    // Reset first so every early return leaves a defined flag.
    hideAdvisory = false;
    // Precedence for a result in the user's settings: a safe colour says "rated safe". A dangerous
    // colour goes to the go/block decision first, then to the user's own colour, then to the plain
    // category sentence. The advisory is hidden on every dangerous path.
    if (!r.inUserSettings) return CategorySentence(r, tr("This site"), tr);
    if (!Dangerous(r.colour)) return tr("You have rated this website as safe to use.");
    hideAdvisory = true;
    if (r.goByUser) {
        return r.goThere ? tr("You've disabled displaying of warning and allowed access to this website.")
                         : tr("You've disabled displaying of warning and blocked access to this website.");
    }
    if (r.colorByUser) return tr("You have rated this website as potentially dangerous.");
    return CategorySentence(r, tr("This site"), tr);
}

}  // namespace

// Indexed by the colour value. Values above 3 share the last entry.
std::string InfoBackground(uint8_t colour) {
    static constexpr std::array<const char*, 4> kNames = {"WARN_BACK_GRAY", "WARN_BACK_GREEN", "WARN_BACK_YELLOW",
                                                          "WARN_BACK_RED"};
    return kNames[std::min<size_t>(colour, 3)];
}

std::string ColourWord(uint8_t colour) {
    static constexpr std::array<const char*, 4> kNames = {"gray", "green", "yellow", "red"};
    return kNames[std::min<size_t>(colour, 3)];
}

// Icons follow CategoryList order. Categories without an icon add nothing.
std::vector<std::string> CategoryIcons(uint32_t mask) {
    static const std::vector<std::pair<uint16_t, const char*>> kIcons = {
        {ctPhishing, "ICON_PHISHING"}, {ctPorn, "ICON_PORNOGRAPHY"},     {ctSpam, "ICON_SPAM"},
        {ctAdware, "ICON_SPYWARE"},    {ctWarez, "ICON_WAREZ"},           {ctAdvertising, "ICON_ADNETWORK"},
        {ctPopupFlood, "ICON_POPUP"}};
    std::vector<std::string> icons;
    for (const auto& category : CategoryList(mask)) {
        for (const auto& [bit, name] : kIcons) {
            if (bit == category.mask) icons.emplace_back(name);
        }
    }
    return icons;
}

// worseFirst puts higher colour values first and, within a colour, sorts by domain. The sort is
// stable, so identical entries keep their input order. When any sub-frame is red and main is not,
// main joins the sort. Example: main green with frames [red a] gives [a, main]. Otherwise main
// stays at index 0, followed by the sorted frames.
std::vector<MDomainDataC> OrderInfoResults(const MDomainDataC& main, std::vector<MDomainDataC> subFrames) {
    auto worseFirst = [](const MDomainDataC& a, const MDomainDataC& b) {
        if (a.colour != b.colour) return a.colour > b.colour;
        return a.domain < b.domain;
    };
    const bool redSubFrame =
        std::any_of(subFrames.begin(), subFrames.end(), [](const auto& r) { return r.colour == kRed; });
    std::vector<MDomainDataC> ordered;
    if (redSubFrame && main.colour != kRed) {
        subFrames.push_back(main);
        std::stable_sort(subFrames.begin(), subFrames.end(), worseFirst);
        return subFrames;
    }
    std::stable_sort(subFrames.begin(), subFrames.end(), worseFirst);
    ordered.push_back(main);
    ordered.insert(ordered.end(), subFrames.begin(), subFrames.end());
    return ordered;
}

InfoWindowModel MakeInfoModel(const std::vector<MDomainDataC>& ordered, size_t shown, size_t mainIndex,
                              const WindowPages& pages, const Translate& tr) {
    // at() throws std::out_of_range when shown or mainIndex is past the end of ordered.
    const MDomainDataC& r = ordered.at(shown);
    const MDomainDataC& main = ordered.at(mainIndex);
    const bool subFrame = shown != mainIndex;
    InfoWindowModel m;
    // Colour values above kRed are treated as red from here on.
    m.colour = std::min<uint8_t>(r.colour, kRed);
    m.background = InfoBackground(m.colour);
    m.checking = r.checkRunning;
    // Only non-red pages get an hourglass, named after the clamped colour.
    if (m.colour != kRed) m.hourglass = "HOUR_" + std::string(m.colour == kGray ? "GRAY" : m.colour == kGreen ? "GREEN" : "YELLOW");
    // The domain line always names the main result, preferring its display domain, even on a
    // sub-frame page.
    m.domain = main.displayDomain.empty() ? main.domain : main.displayDomain;
    m.showDetailedReport = m.colour != kGray;
    m.detailedReport = {tr("View detailed report..."), pages.details};
    m.rateSite = {tr("Rate This Site"), {}};
    m.whatsThis = {tr("What's this?"), HelpPage(pages, kTopicOptions)};
    // With a single result, shown and mainIndex both point at the same entry, so either id is the
    // same.
    const std::string& phishId = ordered.size() > 1 ? r.phishId : main.phishId;
    m.advisory = Advisory(r, phishId, false, pages, tr);
    // On a sub-frame page the domain follows "\r\n" in the embedded line. A user-rated frame gets
    // only the rated-safe or rated-dangerous sentence, ignoring its go/block choice, and its
    // advisory stays visible.
    if (subFrame) {
        const std::string cut = CutChars(r.domain, kSubFrameDomainChars);
        m.embeddedLine = tr("is downloading code segments from:") + "\r\n" + cut;
        m.embeddedTooltip = r.domain;
        if (r.inUserSettings) {
            m.sentence = Dangerous(r.colour) ? tr("You have rated this website as potentially dangerous.")
                                             : tr("You have rated this website as safe to use.");
        } else {
            m.sentence = CategorySentence(r, cut, tr);
            m.sentenceTooltip = r.domain;
        }
    } else {
        bool hideAdvisory = false;
        m.sentence = MainSentence(r, tr, hideAdvisory);
        m.advisory.visible = !hideAdvisory;
    }
    // Dangerous pages list their categories and icons, gray pages ask for a rating, and green
    // pages say whether the user or others rated them.
    if (Dangerous(m.colour)) {
        m.categoryLine = CategoryLine(r.categories, tr);
        m.categoryIcons = CategoryIcons(r.categories);
    } else if (m.colour == kGray) {
        m.note = tr("Please help us extend our database by rating this site.");
    } else if (r.inUserSettings) {
        m.note = tr("You have rated this site as safe to use. To change the rating, click on the \"Rate This Site\" link below.");
    } else {
        m.note = tr("This site has been positively rated so far. Click the link below to view user reviews.");
    }
    // Shown only with several results. Page index 0 of 2 reads "Next (1/2) >>" with the translated
    // words around the count.
    if (ordered.size() > 1) {
        m.next = {tr("Next ") + "(" + std::to_string(shown + 1) + "/" + std::to_string(ordered.size()) + ")" +
                      tr(" >>"),
                  {}};
    }
    return m;
}

int InfoTimeoutMs(int displayFlags, int infoTimeoutMs, int toolbarTimeoutMs) {
    // Bits 0x7000 are cleared before the comparison, so only a window opened from the toolbar
    // button uses the toolbar time-out.
    return (displayFlags & ~0x7000) == kShowFromButton ? toolbarTimeoutMs : infoTimeoutMs;
}

bool NeedsOnlineCheck(const MDomainDataC& r) {
    // Only a non-red result from the database source that the user has not set themselves needs
    // the online check.
    return r.colour != kRed && r.source == MDomainDataC::kSourceDatabase && !r.inUserSettings;
}

WarningWindowModel MakeWarningModel(const MDomainDataC& r, const std::string& pageDomain, const WindowPages& pages,
                                    const Translate& tr) {
    WarningWindowModel m;
    m.colour = std::min<uint8_t>(r.colour, kRed);
    // Any colour other than red uses the yellow background.
    m.background = m.colour == kRed ? "NAVIG_RED" : "NAVIG_YELLOW";
    const bool subFrame = (r.displayFlags & kAboutSubFrame) != 0;
    // The display domain is used only for sub-frame warnings that have one.
    m.domain = subFrame && !r.displayDomain.empty() ? r.displayDomain : r.domain;
    m.advisory = Advisory(r, r.phishId, true, pages, tr);
    m.categoryLine = CategoryLine(r.categories, tr);
    m.categoryIcons = CategoryIcons(r.categories);
    std::string sentence = r.inUserSettings && r.colorByUser
                               ? tr("You have rated this website as potentially dangerous.")
                               : CategorySentence(r, tr("This site"), tr);
    m.moreInfo = {tr("More Info"), tr("More information about this site")};
    m.moreInfoPage = {tr("More Info"), pages.details};
    m.remember = tr("Remember my action and don't show this window again.");
    m.disagree = tr("Don't agree with our rating?");
    if (subFrame) {
        // The first %s becomes pageDomain. The second is searched for after the inserted page
        // domain, so a "%s" inside that domain is left alone. Example: "a.com is downloading code
        // segments from b.com website." When the first %s is missing, the search for the second
        // starts at 0.
        std::string intro = tr("%s is downloading code segments from %s website.");
        const size_t first = intro.find("%s");
        if (first != std::string::npos) intro.replace(first, 2, pageDomain);
        const size_t second = intro.find("%s", first == std::string::npos ? 0 : first + pageDomain.size());
        if (second != std::string::npos) intro.replace(second, 2, r.domain);
        m.mainText = intro + " " + sentence;
        m.leave = {tr("Block"), tr("Click to block this site")};
        m.enter = {tr("Allow"), tr("Click to allow this site")};
        m.rateSite = {tr("Rate") + " " + r.domain + " " + tr("domain"), {}};
    } else {
        m.mainText = sentence;
        m.leave = {tr("Don't go there"), tr("Click to enter previous site")};
        m.enter = {tr("Enter Website"), tr("Click to enter this site")};
        m.rateSite = {tr("Rate This Site"), {}};
    }
    return m;
}

std::optional<UserDomainSettings> RememberedSettings(const WarningDecision& d, const MDomainDataC& r) {
    // An abandoned window (None) or an unticked box leaves the settings unchanged.
    if (!d.remember || d.answer == WarningAnswer::None) return std::nullopt;
    UserDomainSettings s;
    s.categories = r.categories;
    s.neverWarn = true;
    s.goByUser = true;
    // Only Enter allows the site. The result's categories and colour-by-user flag are carried over
    // as they are.
    s.goThere = d.answer == WarningAnswer::Enter;
    s.colorByUser = r.colorByUser;
    return s;
}

WarningDecision AfterRating(WarningDecision current, uint8_t newColour) {
    // Rating the site gray or green lets the user in without remembering, whatever they chose.
    // Yellow or red keeps the current decision.
    if (newColour == kGray || newColour == kGreen) return {WarningAnswer::Enter, false};
    return current;
}

VisitorLoad VisitorLoadOf(std::optional<int> level, const Translate& tr) {
    static constexpr std::array<std::pair<const char*, const char*>, 4> kLevels = {
        {{"ICON_HEAVY", "Heavy"}, {"ICON_STRONG", "Strong"}, {"ICON_MEDIUM", "Medium"}, {"ICON_MINIMAL", "Minimal"}}};
    // Levels 0 to 3 run from Heavy to Minimal. A missing or out-of-range level gives an empty icon
    // and word.
    if (!level || *level < 0 || *level > 3) return {};
    return {kLevels[*level].first, tr(kLevels[*level].second)};
}

WhoisView MakeWhoisView(const WhoisAnswer& a, const Translate& tr) {
    // Empty lines are dropped and the rest are joined with newlines.
    auto joinLines = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& line : lines) {
            if (line.empty()) continue;
            if (!out.empty()) out += "\n";
            out += line;
        }
        return out;
    };
    const std::string none = tr("No data available");
    WhoisView v;
    v.owner = joinLines(a.ownerLines);
    std::vector<std::string> address = a.addressLines;
    std::string place = a.city;
    // City and region are joined as "city, region" and added as the last address line. When both
    // are empty, joinLines drops the line.
    if (!a.region.empty()) place += (place.empty() ? "" : ", ") + a.region;
    address.push_back(place);
    v.location = joinLines(address);
    const VisitorLoad load = VisitorLoadOf(a.loadLevel, tr);
    v.load = load.word;
    v.loadIcon = load.icon;
    // Each empty column reads "No data available". loadIcon stays empty when the level was
    // invalid.
    for (std::string* column : {&v.owner, &v.location, &v.load}) {
        if (column->empty()) *column = none;
    }
    return v;
}

// Style 1 shows a picture, 2 a caption, 3 both, and 0 hides the button.
bool StyleHasPicture(int style) { return style == 1 || style == 3; }
bool StyleHasCaption(int style) { return style == 2 || style == 3; }

// The commands are (name, argument) pairs and are returned in order. Without a result, the button
// shows either the no-database picture or the gray picture with a plain hint. With a result, a
// style without a picture sets only a colour background (empty for gray and green) and clears the
// picture. Every path with a result ends with a hint naming the current domain, or the plain
// caption when the domain is empty.
MainButtonState MakeMainButtonState(int style, bool databasePresent, const MDomainDataC* r, const Translate& tr) {
    static constexpr std::array<const char*, 4> kPictures = {"BUTTON_GRAY32", "BUTTON_GREEN32", "BUTTON_YELLOW32",
                                                             "BUTTON_RED32"};
    static constexpr std::array<const char*, 4> kBackgrounds = {"", "", "BUTTON_TOOLBAR_YELLOW", "BUTTON_TOOLBAR_RED"};
    MainButtonState s;
    s.shown = style != 0;
    s.caption = StyleHasCaption(style) ? "Morrigal" : "";
    if (!r) {
        if (!databasePresent) {
            s.commands = {{"SET_BACKGROUND", ""}, {"SET_BMP", "BUTTON_NODB"}};
        } else {
            s.commands = {{"SET_BMP", "BUTTON_GRAY32"}, {"SET_BACKGROUND", ""}, {"SET_HINT", "Morrigal"}};
        }
        return s;
    }
    const size_t colour = std::min<size_t>(r->colour, 3);
    if (!StyleHasPicture(style)) {
        s.commands = {{"SET_BACKGROUNDWP", kBackgrounds[colour]}, {"SET_BMP", ""}};
    } else if (!databasePresent) {
        s.commands = {{"SET_BACKGROUND", ""}, {"SET_BMP", "BUTTON_NODB"}};
    } else {
        s.commands = {{"SET_BACKGROUND", kBackgrounds[colour]}, {"SET_BMP", kPictures[colour]}};
    }
    s.commands.push_back({"SET_HINT", r->domain.empty() ? "Morrigal" : tr("Your current website: ") + r->domain});
    return s;
}

RatingWindowModel MakeRatingModel(const MDomainDataC& r, const Translate& tr) {
    RatingWindowModel m;
    m.domain = r.domain;
    m.intro = tr("Please select categories and activities you think this site has and help us build our security database.");
    // Order matters: RatingMask and RatingBoxEnabled treat index 0, Clean, as excluding every
    // other box.
    m.boxes = {{tr("Clean"), 0x0001},
               {tr("Spam"), 0x0004},
               {tr("Adware, spyware, viruses"), 0x0040},
               {tr("Advertising network"), 0x0008},
               {tr("Phishing"), 0x0080},
               {tr("Pornography"), 0x0010},
               {tr("Illegal content && Warez"), 0x0100},
               {tr("Popup Blast"), 0x0400}};
    m.shareLine = tr("Share your opinion about the site with other users.");
    m.nameLabel = tr("Your name");
    m.passwordLabel = tr("Your password");
    m.forgotPassword = {tr("Forgot Password?"), {}};
    m.signUp = {tr("Don't have an account? Sign up here."), {}};
    m.anonymousNote = tr("You can send your rating anonymously, just leave password blank.");
    m.send = tr("Send");
    m.close = "X";
    return m;
}

uint16_t RatingMask(const std::vector<RatingBox>& boxes, const std::vector<bool>& ticked) {
    // Clean wins over all other ticks and alone gives ctSafe. Otherwise the ticked masks are ORed,
    // for example Spam and Phishing give 0x0004 | 0x0080 = 0x0084. Ticks past the box list are
    // ignored.
    if (!ticked.empty() && ticked[0]) return ctSafe;
    uint16_t mask = 0;
    for (size_t i = 1; i < boxes.size() && i < ticked.size(); ++i) {
        if (ticked[i]) mask |= boxes[i].mask;
    }
    return mask;
}

bool RatingBoxEnabled(size_t index, const std::vector<bool>& ticked) {
    // Clean is always enabled. The other boxes are disabled while Clean is ticked.
    return index == 0 || ticked.empty() || !ticked[0];
}

std::vector<std::string> SendMessage(SendOutcome outcome, const Translate& tr) {
    switch (outcome) {
        case SendOutcome::NoAnswer:
            return {tr("Sending failed due to a technical error. Please try again in a few minutes.")};
        case SendOutcome::LoginRefused:
            return {tr("Invalid name or password. Please try again."),
                    tr("If you do not have an account you can signup for free."),
                    tr("If you want to continue anonymously leave the password field blank.")};
        case SendOutcome::Sent: return {tr("Thanks for your review. It will be added to our database soon.")};
    }
    // Reached only for an outcome value the switch does not list, which gets no lines.
    return {};
}

UserDomainSettings RatedSettings(uint16_t mask) {
    // A user rating marks the colour as the user's own but makes no go/block decision, so warnings
    // still show.
    UserDomainSettings s;
    s.categories = mask;
    s.colorByUser = true;
    s.goByUser = false;
    s.goThere = true;
    s.neverWarn = false;
    return s;
}

// The three question builders share one layout and differ only in background, lines and help
// topic.
QuestionModel MakeEnableRatingModel(const WindowPages& pages, const Translate& tr) {
    QuestionModel m;
    m.caption = "Morrigal";
    m.background = "ENABLERATING_BACK";
    m.lines = {tr("Enable rating feature to send feedback to our server"),
               tr("Do you want to enable this rating feature?"),
               tr("Your feedback will be anonymously sent to our database server and will be used for page security "
                  "classification. No personal data will be collected or stored.")};
    m.terms = {tr("Review our Terms of Use"), pages.termsOfUse};
    m.whatsThis = {tr("What's this?"), HelpPage(pages, kTopicRating)};
    m.yes = tr("Yes");
    m.no = tr("No");
    return m;
}

QuestionModel MakeSearchClassificationModel(const WindowPages& pages, const Translate& tr) {
    QuestionModel m;
    m.caption = "Morrigal";
    m.background = "ENABLE_SEARCH_RESULTS";
    m.lines = {tr("Enable search result classification"),
               tr("Search result classification adds a site indicator button to each result from the search engines "
                  "you have selected. This button will indicate whether a site is safe or dangerous."),
               tr("Do you want to enable this search result classification feature?")};
    m.terms = {tr("Review our Terms of Use"), pages.termsOfUse};
    m.whatsThis = {tr("What's this?"), HelpPage(pages, kTopicSearch)};
    m.yes = tr("Yes");
    m.no = tr("No");
    return m;
}

QuestionModel MakeAllSearchModel(const WindowPages& pages, const Translate& tr) {
    QuestionModel m;
    m.caption = "Morrigal";
    m.background = "ALLSEARCHDIALOG";
    m.lines = {tr("Enable Search Results Classification"),
               tr("Do you want to enable Search Results Classification feature for all supported search engines?")};
    m.terms = {tr("Review our Terms of Use"), pages.termsOfUse};
    m.whatsThis = {tr("What's this?"), HelpPage(pages, kTopicSearch)};
    m.yes = tr("Yes");
    m.no = tr("No");
    return m;
}

// Yes is sent as "1", and every other answer as "0".
std::string SearchClassificationReply(QuestionAnswer answer) { return answer == QuestionAnswer::Yes ? "1" : "0"; }

// The first member is always true, and the second is true only for Yes.
AllSearchEffect AllSearchEffectOf(QuestionAnswer answer) { return {true, answer == QuestionAnswer::Yes}; }

ThankYouModel MakeThankYouModel(const WindowPages& pages, const Translate& tr) {
    ThankYouModel m;
    m.title = tr("Thank you for installing Morrigal");
    m.featuresTitle = tr("Features:");
    m.featuresIntro = tr("Morrigal's powerful features help ensure safe Web surfing and will:");
    // Each feature pairs a picture resource with its line.
    m.features = {
        {"THANKYOU_SHIELD_GREEN", tr("Inform you of sites that are safe to visit")},
        {"THANKYOU_SHIELD_YELLOW",
         tr("Warn you of sites that send spam to your mailbox, connects to an advertising network or contains pornography")},
        {"THANKYOU_SHIELD_RED", tr("Alert you of dangerous sites containing spyware, viruses and other threats")},
        {"THANKYOU_RATE", tr("You can rate any site and help to build our security database.")}};
    m.searchLine = tr("Morrigal detects dangerous sites in Web searches, informing you of both safe and dangerous sites.");
    m.whatsThis = {tr("What's this?"), HelpPage(pages, kTopicOptions)};
    // The product site address serves as both the link text and its target.
    m.productSite = {pages.productSite, pages.productSite};
    m.ok = tr("OK");
    return m;
}

UpdateView MirrorUpdater(int state, bool filesAvailable, int percent, const std::string& databaseDate,
                         const UpdateView& last, const WindowPages& pages, const Translate& tr) {
    // Starting from the last view keeps fields a state does not touch, such as progress and the
    // current update. The link is cleared on every call, so only states 7 and 8 show it.
    UpdateView v = last;
    v.messageLink.clear();
    switch (state) {
        case 2:
            v.status = tr("Checking");
            v.message = tr("Checking for updates");
            break;
        case 3:
            if (filesAvailable) {
                v.message = tr("New versions are now available");
                v.status = tr("Available");
                v.updateEnabled = true;
            } else {
                v.message = tr("There are no new versions available");
                v.currentUpdate = databaseDate;
                v.updateEnabled = false;
            }
            break;
        // Percent is clamped to 0..100, so 130 shows as 100 and -5 as 0.
        case 5: v.progress = std::clamp(percent, 0, 100); break;
        case 6:
            v.status = tr("Done");
            v.close = true;
            break;
        case 7:
        case 8:
            v.message = state == 7 ? tr("Can't connect to server") : tr("Download failed");
            v.status = tr("Failed");
            v.messageLink = pages.troubleshooting;
            v.updateEnabled = false;
            break;
        default: break;
    }
    return v;
}

}  // namespace mrg
