// What a navigation's rating leads to: the URL history of the main browser, the last-OK and
// last-user addresses, the blocked-page address, and the warning decision. Pure state and
// rules; the plug-in object feeds them from its browser events.
//
// Not thread-safe: each belongs to one plug-in object, whose lock guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mrg {

using Tick = std::chrono::steady_clock::time_point;

// The main browser's top-level addresses. An address within 200 ms of the last one replaces
// it (a quick redirect keeps only its final address); the same address twice is kept once.
class UrlHistory {
public:
    void Add(const std::string& address, Tick now);
    size_t Size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, Tick>>& Entries() const { return entries_; }
    // The address to go back to from a declined top-level warning: the entry before the last,
    // or blockedPage with fewer than two entries; the history is then cleared.
    std::string TakeBackAddress(const std::string& blockedPage);

private:
    std::vector<std::pair<std::string, Tick>> entries_;
};

// The last address that was rated fine, and the last one the user stayed on for 3 seconds.
class LastOkAddress {
public:
    void Put(const std::string& address, Tick now);
    // Promotes a last-OK address older than 3000 ms to the last-user address; then forgets
    // its time so it is not promoted again. Returns the last-user address.
    std::string LastUser(Tick now);

private:
    void Check(Tick now);
    std::string lastOk_;
    std::optional<Tick> lastOkTime_;
    std::string lastUser_;
};

// The blocked-page template with each "%url" and "%domain" (any letter case) replaced by the
// percent-encoded address and domain; "about:blank" for an empty template.
std::string BlockedPageAddress(const std::string& pageTemplate, const std::string& address, const std::string& domain);

// What BeforeNavigate2 does after the rating.
enum class NavigationStep {
    OnlineCheck,      // Green or Gray (and Yellow unasked): start the online checks
    Ask,              // Red with ASK_DANGEROUS or Yellow with ASK_WARNING: AskDomain
    ButtonOnly,       // Red unasked: only the button shows it
};
NavigationStep StepForColour(uint8_t colour, bool askWarning, bool askDangerous);

// AskDomain's answer for a rated address.
enum class WarningDecision {
    GoOn,             // no window: the user chose so, or entered it lately
    ShowDetailsPage,  // never warn, never go: the browser goes to the rating site's page
    Warn,             // open the warning window
};
struct WarningFacts {
    bool neverWarn = false;        // the user's own setting for the domain
    bool goThere = true;
    bool goByUser = false;
    bool isLastAllowedDomain = false;
    bool enteredLately = false;    // the answers cache says the user went there within 10 minutes
    bool warningAlreadyOpen = false;
};
WarningDecision DecideWarning(const WarningFacts& facts);

}  // namespace mrg
