/*
 * Implements the navigation rules on plain values and clocks: a history that folds quick redirects
 * into one entry, a tracker that promotes an address once the user has stayed on it, blocked-page
 * templating, and two decision functions that map a rating and the user's settings to the next
 * step. Each function reads only its arguments and its own object's fields.
 */
#include "addon/browser/plugin/navigation_policy.h"

#include "addon/engine/online/crypt_url.h"

namespace mrg {
namespace {

// Two addresses added less than this apart count as one redirect chain, and Add overwrites the
// last entry instead of appending.
constexpr std::chrono::milliseconds kRedirectWindow{200};
// A last-OK address becomes the last-user address only once strictly more than this has passed
// since it was put.
constexpr std::chrono::milliseconds kUserStayed{3000};

// Replaces every occurrence of key (ASCII case ignored) by value.
std::string ReplaceAllNoCase(std::string text, const std::string& key, const std::string& value) {
    // Folds only ASCII A to Z (adding 32 turns 'A' into 'a'); every other byte, UTF-8 included, is
    // compared as it is.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    // A miss moves on one byte; after a replacement the scan resumes past the inserted value, so a
    // value that itself contains the key is not expanded again.
    for (size_t at = 0; at + key.size() <= text.size();) {
        bool match = true;
        for (size_t i = 0; i < key.size() && match; ++i) match = fold(text[at + i]) == fold(key[i]);
        if (!match) {
            ++at;
            continue;
        }
        text.replace(at, key.size(), value);
        at += value.size();
    }
    return text;
}

}  // namespace

void UrlHistory::Add(const std::string& address, Tick now) {
    if (!entries_.empty()) {
        auto& last = entries_.back();
        // A repeat of the last address changes nothing, not even its time, so the redirect window
        // stays measured from the first time it was added.
        if (last.first == address) return;
        // The gap is measured to the last entry's stored time, which a replacement refreshes, so a
        // chain of steps each under 200 ms apart collapses into one entry.
        if (now - last.second < kRedirectWindow) {
            last = {address, now};
            return;
        }
    }
    entries_.emplace_back(address, now);
}

std::string UrlHistory::TakeBackAddress(const std::string& blockedPage) {
    // With no earlier page, the caller's blocked page is returned and the history is left as it
    // was.
    if (entries_.size() < 2) return blockedPage;
    std::string back = entries_[entries_.size() - 2].first;
    entries_.clear();
    return back;
}

void LastOkAddress::Put(const std::string& address, Tick now) {
    // Putting the same address again keeps its first time, so the 3 s count is not restarted.
    if (address == lastOk_) return;
    // The outgoing address is checked before it is replaced, so it is still promoted if the user
    // had already stayed on it long enough.
    Check(now);
    lastOk_ = address;
    lastOkTime_ = now;
}

void LastOkAddress::Check(Tick now) {
    // Nothing is promoted with no pending address or a time already used up; the test is strict,
    // so exactly 3000 ms does not promote.
    if (lastOk_.empty() || !lastOkTime_ || now - *lastOkTime_ <= kUserStayed) return;
    lastUser_ = lastOk_;
    lastOkTime_.reset();
}

std::string LastOkAddress::LastUser(Tick now) {
    Check(now);
    return lastUser_;
}

std::string BlockedPageAddress(const std::string& pageTemplate, const std::string& address, const std::string& domain) {
    if (pageTemplate.empty()) return "about:blank";
    std::string page = ReplaceAllNoCase(pageTemplate, "%url", PercentEncode(address));
    return ReplaceAllNoCase(page, "%domain", PercentEncode(domain));
}

NavigationStep StepForColour(uint8_t colour, bool askWarning, bool askDangerous) {
    // Asking comes first: colour 3 with askDangerous or colour 2 with askWarning asks; otherwise
    // colour 3 only shows on the button, and every other colour, 0 and 1 included, goes on to the
    // online check.
    if ((colour == 3 && askDangerous) || (colour == 2 && askWarning)) return NavigationStep::Ask;
    if (colour == 3) return NavigationStep::ButtonOnly;
    return NavigationStep::OnlineCheck;
}

WarningDecision DecideWarning(const WarningFacts& facts) {
    // neverWarn overrides all other facts; goThere alone then chooses between going on and the
    // details page.
    if (facts.neverWarn) return facts.goThere ? WarningDecision::GoOn : WarningDecision::ShowDetailsPage;
    if (facts.goByUser && facts.isLastAllowedDomain) return WarningDecision::GoOn;
    if (facts.enteredLately || facts.warningAlreadyOpen) return WarningDecision::GoOn;
    return WarningDecision::Warn;
}

}  // namespace mrg
