// What each of the add-on's windows shows and what its answers mean, without any window
// system: the information and warning windows, the website-info panel, the toolbar button,
// and the rating, enable-rating, thank-you, update, search-classification and all-search
// windows. Every text passes through the translator given (the add-on's MTranslationC::Tr
// in the plug-in; its key is the hash of the English wording).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/domain/domain_data.h"

namespace mrg {

using Translate = std::function<std::string(std::string_view)>;

// A link of a window: its text and, when it opens a page, the page.
struct WindowLink {
    std::string text;
    std::string url;  // empty: handled by the window (rating, next, close)
    bool operator==(const WindowLink&) const = default;
};

// The advisory line under the rating sentence.
struct AdvisoryLine {
    std::string text;
    std::string url;  // set when the line is a link (Google, PhishTank)
    bool visible = true;
};

// The display flags of a check result (displayFlags).
inline constexpr int kShowAtCursor = 0x200;
inline constexpr int kShowFromButton = 0x400;
inline constexpr int kShowFromShield = 0x800;
inline constexpr int kShowExactly = 0x1000;
inline constexpr int kPreferPointerTop = 0x2000;
inline constexpr int kUseCursorWhenNoPointer = 0x4000;
inline constexpr int kAboutSubFrame = 0x10000;
inline constexpr int kCentreWarning = 0x100;

// The pages the windows open; the plug-in fills them from its settings.
struct WindowPages {
    std::string googleAdvisory = "https://transparencyreport.google.com/safe-browsing/search";
    std::string phishTankHome = "https://www.phishtank.com/";
    std::string settingsHelp;  // SETTINGS_HELP; a topic number follows it
    std::string termsOfUse;    // MRG_TERMSOFUSE
    std::string details;       // the details page of the site on display
    std::string troubleshooting;  // MRG_TROUBLELINK
    std::string forgotPassword;   // MRG_FORGOTPASSWLINK
    std::string signUp;           // MRG_REGLINK
    std::string productSite = "https://www.morrigal.example/";
};

// Picture names by colour (0 Gray .. 3 Red).
std::string InfoBackground(uint8_t colour);
std::string ColourWord(uint8_t colour);  // "gray", "green", "yellow", "red"
// The category icons of a mask ("ICON_PHISHING", ...), in the order of the category line.
std::vector<std::string> CategoryIcons(uint32_t mask);

// ---- Information window ----
struct InfoWindowModel {
    uint8_t colour = 0;
    std::string background;
    std::string hourglass;  // the picture shown while the result's online check runs
    bool checking = false;
    std::string domain;          // cut to 226 pixels by the window, full text as tooltip
    std::string embeddedLine;    // sub-frame: "is downloading code segments from:" CR LF domain
    std::string embeddedTooltip;
    std::string sentence;
    std::string sentenceTooltip;
    AdvisoryLine advisory;
    bool showDetailedReport = false;
    WindowLink detailedReport, rateSite, whatsThis, next;  // next.text empty: no other domains
    std::string note;            // Gray and Green
    std::string categoryLine;    // Yellow and Red
    std::vector<std::string> categoryIcons;
};

// The information window's results: the main one first unless a sub-frame is Red while the
// main result is not, the sub-frames by colour (Red first) and domain.
std::vector<MDomainDataC> OrderInfoResults(const MDomainDataC& main, std::vector<MDomainDataC> subFrames);
// The model of entry `shown` of `ordered` (the main result is the one with !sub-frame).
// `mainIndex` is the position of the main result in `ordered`.
InfoWindowModel MakeInfoModel(const std::vector<MDomainDataC>& ordered, size_t shown, size_t mainIndex,
                              const WindowPages& pages, const Translate& tr);
// The time-out of an information window, from the display flags.
int InfoTimeoutMs(int displayFlags, int infoTimeoutMs = 1500, int toolbarTimeoutMs = 20000);
// No online check starts when the first result shown is Red, from an online source or the
// user's own.
bool NeedsOnlineCheck(const MDomainDataC& result);

// ---- Warning window ----
enum class WarningAnswer { None = 0, Enter = 1, DontGo = 2 };
struct WarningDecision {
    WarningAnswer answer = WarningAnswer::None;
    bool remember = false;
    bool operator==(const WarningDecision&) const = default;
};

struct WarningButton {
    std::string text;
    std::string tooltip;
};

struct WarningWindowModel {
    uint8_t colour = 0;
    std::string background;  // "NAVIG_RED" or "NAVIG_YELLOW"
    std::string hourglass = "HOUR_YELLOW_NAVIG";
    std::string domain;      // cut to 350 pixels, full text as tooltip
    std::string mainText;
    AdvisoryLine advisory;
    std::string categoryLine;
    std::vector<std::string> categoryIcons;
    WarningButton leave, moreInfo, enter;
    std::string remember;
    std::string disagree;
    WindowLink rateSite;
    WindowLink moreInfoPage;
};

// `pageDomain` is the page's domain when the result is about a sub-frame.
WarningWindowModel MakeWarningModel(const MDomainDataC& result, const std::string& pageDomain,
                                    const WindowPages& pages, const Translate& tr);
// The user's settings that a remembered decision stores; nothing when not remembered.
std::optional<UserDomainSettings> RememberedSettings(const WarningDecision& decision, const MDomainDataC& result);
// A new rating made from the warning window: Gray or Green lets the user in, forgetting
// the remember box.
WarningDecision AfterRating(WarningDecision current, uint8_t newColour);

// ---- Website-info panel ----
struct VisitorLoad {
    std::string icon;  // empty without a level
    std::string word;
};
VisitorLoad VisitorLoadOf(std::optional<int> level, const Translate& tr);

struct WhoisView {
    std::string owner, location, load;
    std::string loadIcon;
};
struct WhoisAnswer {
    std::vector<std::string> ownerLines;
    std::vector<std::string> addressLines;
    std::string city, region;
    std::optional<int> loadLevel;
};
WhoisView MakeWhoisView(const WhoisAnswer& answer, const Translate& tr);

// ---- Toolbar button ----
struct ButtonCommand {
    std::string command;  // "SET_BMP", "SET_BACKGROUNDWP", "SET_BACKGROUND", "SET_HINT"
    std::string text;     // the picture's resource name, or the tooltip
    bool operator==(const ButtonCommand&) const = default;
};
struct MainButtonState {
    bool shown = false;
    std::string caption;
    std::vector<ButtonCommand> commands;  // in the order they are sent
};
// `result` null: the check failed (not a web address, checker not ready).
MainButtonState MakeMainButtonState(int style, bool databasePresent, const MDomainDataC* result,
                                    const Translate& tr);
bool StyleHasPicture(int style);
bool StyleHasCaption(int style);

// ---- Rating window ----
struct RatingBox {
    std::string text;
    uint16_t mask;
};
struct RatingWindowModel {
    std::string background = "RATEFORM_BACK";
    std::string domain;
    std::string intro, shareLine, nameLabel, passwordLabel, anonymousNote;
    std::vector<RatingBox> boxes;  // "Clean" first
    WindowLink forgotPassword, signUp;
    std::string send, close;
};
RatingWindowModel MakeRatingModel(const MDomainDataC& result, const Translate& tr);
// The mask sent for the ticked boxes (by index into boxes); 0 when none is ticked.
uint16_t RatingMask(const std::vector<RatingBox>& boxes, const std::vector<bool>& ticked);
// Ticking "Clean" disables the others.
bool RatingBoxEnabled(size_t index, const std::vector<bool>& ticked);
enum class SendOutcome { NoAnswer, LoginRefused, Sent };
// The lines of the message box after a send.
std::vector<std::string> SendMessage(SendOutcome outcome, const Translate& tr);
// The user's own settings after rating: categories and colour from the rating.
UserDomainSettings RatedSettings(uint16_t mask);
inline constexpr char kMessageCaption[] = "Morrigal";

// ---- Question windows (enable rating, search classification, all-search) ----
enum class QuestionAnswer { Yes = 1, No = 2 };
struct QuestionModel {
    std::string caption;
    std::string background;
    std::vector<std::string> lines;  // the first is the title
    WindowLink terms, whatsThis;
    std::string yes, no;
};
QuestionModel MakeEnableRatingModel(const WindowPages& pages, const Translate& tr);
QuestionModel MakeSearchClassificationModel(const WindowPages& pages, const Translate& tr);
QuestionModel MakeAllSearchModel(const WindowPages& pages, const Translate& tr);
// What the option page receives from the search-classification question.
std::string SearchClassificationReply(QuestionAnswer answer);
// The settings an all-search answer writes: "allSearchAnswered" always, the MODIF_
// switches on Yes.
struct AllSearchEffect {
    bool answered = true;
    bool enableAllEngines = false;
};
AllSearchEffect AllSearchEffectOf(QuestionAnswer answer);

// ---- Thank-you window ----
struct ThankYouLine {
    std::string picture;
    std::string text;
};
struct ThankYouModel {
    std::string background = "THANKYOU_BACK";
    std::string title, featuresTitle, featuresIntro, searchLine;
    std::vector<ThankYouLine> features;  // three shields, then the rating line
    WindowLink whatsThis, productSite;
    std::string ok;
};
ThankYouModel MakeThankYouModel(const WindowPages& pages, const Translate& tr);

// ---- Update window ----
struct UpdateView {
    std::string status;
    std::string message;
    std::string messageLink;  // set: the message is a link to it
    std::string currentUpdate;  // the database version date
    bool updateEnabled = false;
    int progress = 0;
    bool close = false;
};
// Mirrors the updater's state (2 checking .. 8 download failed); `lastView` keeps what a
// state does not change.
UpdateView MirrorUpdater(int state, bool filesAvailable, int percent, const std::string& databaseDate,
                         const UpdateView& lastView, const WindowPages& pages, const Translate& tr);
inline constexpr int kUpdaterCheckRequested = 2;
inline constexpr int kUpdaterDownloadRequested = 4;

}  // namespace mrg
