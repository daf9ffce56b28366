// MrgWindows: the add-on's windows as the plug-in opens them. Plain C++ (no Qt types), used
// on the GUI thread of the host process; every answer comes back through a callback, once,
// whichever way the window closes. Closing a window through Close() (the owner went away,
// the plug-in is unloading) reports the "no answer" value of that window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon/browser/windows/balloon_geometry.h"
#include "addon/browser/windows/window_models.h"

namespace mrg {

using WindowId = int;  // 0: no window

struct WindowEnv {
    Translate tr = [](std::string_view text) { return std::string(text); };
    WindowPages pages;
    // Opens a page in a new browser window ("View detailed report...", help, terms).
    std::function<void(const std::string& url)> openPage;
};

// ---- Information window (a balloon) ----
struct InfoRequest {
    MDomainDataC main;                   // displayFlags and posX/posY say where it opens
    std::vector<MDomainDataC> subFrames; // the other domains of the page, already checked
    BPoint cursor;                       // for display flag 0x200 and the use-cursor flag
    int infoTimeoutMs = 1500;            // INFO_TIMEOUT
    int toolbarTimeoutMs = 20000;        // INFO_TB_TIMEOUT
};
struct InfoHooks {
    std::function<void(const MDomainDataC& shown)> rate;  // "Rate This Site"
    // Runs the WHOIS query for the website-info panel; `reply` may be called later, on the
    // GUI thread, while the window still exists.
    std::function<void(const std::string& domain, std::function<void(const WhoisAnswer&)> reply)> whois;
    std::function<void()> closed;
};

// ---- Warning window ----
struct WarningRequest {
    MDomainDataC result;
    std::string pageDomain;  // the page's domain for a sub-frame (display flag 0x10000)
    std::optional<BRect> owner;  // the browser window; none: centred on the screen
};
struct WarningHooks {
    std::function<void(const MDomainDataC& result, std::function<void(uint8_t newColour)> rated)> rate;
    std::function<void(const std::string& domain, std::function<void(const WhoisAnswer&)> reply)> whois;
    std::function<void(WarningDecision)> done;  // None when closed through Close()
};

// ---- Rating window ----
struct RatingSubmission {
    std::string domain;
    uint16_t mask = 0;
    std::string review, name, password;
    bool passwordEdited = false;
};
struct RatingHooks {
    std::string lastName;          // LAST_NAME_NICK
    bool hasStoredHash = false;    // PASSHASH present: the password box shows stars
    std::function<bool()> ratingAsked;
    std::function<void()> setRatingAsked;
    // Stores the rating in the user's own settings; returns the new colour.
    std::function<uint8_t(const RatingSubmission&)> storeLocal;
    std::function<SendOutcome(const RatingSubmission&)> send;
    // result 1 after a successful send, 0 otherwise; the new colour and mask when rated.
    std::function<void(int result, std::optional<uint8_t> newColour, uint16_t mask)> closed;
};

// ---- Update window ----
struct UpdaterSnapshot {
    int state = 0;
    bool filesAvailable = false;
    int percent = 0;
    std::string databaseDate;
};
struct UpdateHooks {
    std::function<UpdaterSnapshot()> poll;
    std::function<void(int state)> setState;
    std::function<void()> closed;
};

// ---- Balloons that point at the toolbar button ----
struct ButtonAnchor {
    // The add-on's button rectangle on the screen; none while it is not known.
    std::function<std::optional<BRect>()> buttonRect;
};

class MrgWindows {
public:
    explicit MrgWindows(WindowEnv env);
    ~MrgWindows();  // closes every window it opened
    MrgWindows(const MrgWindows&) = delete;
    MrgWindows& operator=(const MrgWindows&) = delete;

    WindowId ShowInfo(const InfoRequest& request, InfoHooks hooks);
    // An online check of result `index` (in the window's order) ended; `listed` holds the
    // updated result when the address was found listed.
    void InfoCheckEnded(WindowId id, size_t index, const std::optional<MDomainDataC>& listed);
    WindowId ShowWarning(const WarningRequest& request, WarningHooks hooks);
    void WarningCheckEnded(WindowId id, const std::optional<MDomainDataC>& listed);
    WindowId ShowOverlay(const BRect& over);
    void MoveOverlay(WindowId id, const BRect& over);
    WindowId ShowRating(const MDomainDataC& result, RatingHooks hooks);
    WindowId ShowEnableRating(std::function<void(QuestionAnswer)> done);
    WindowId ShowThankYou(ButtonAnchor anchor, std::function<void()> closed);
    WindowId ShowUpdate(UpdateHooks hooks);
    WindowId ShowSearchClassification(std::function<void(QuestionAnswer)> done);
    WindowId ShowAllSearch(ButtonAnchor anchor, std::function<void(QuestionAnswer)> done);

    bool IsOpen(WindowId id) const;
    void Close(WindowId id);
    // One line per open window: its class and its main text (the snapshot's windows.txt).
    std::vector<std::string> Describe() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mrg
