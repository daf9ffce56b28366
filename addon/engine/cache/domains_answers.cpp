/*
 * Keeps domain answers in a vector sorted by the ASCII-lower-cased domain and finds them by binary
 * search under the TMCritic. Reads take the shared claim and push an entry's expiry forward
 * through its atomic, so they need no write claim. Inserts, deletes and purges take the write
 * claim. Expired lookups and exceptions call Purge only after their own claim's scope has ended.
 */
#include "addon/engine/cache/domains_answers.h"

#include <algorithm>

#include "addon/engine/base/engine_log.h"
#include "platform/text/char_case.h"

namespace mrg {

TDomainsAnswers::TDomainsAnswers(TClock& clock) : clock_(clock), lock_("BKMRG_TDomainsAnswers") {}

void TDomainsAnswers::AddRef() { ++references_; }

int TDomainsAnswers::Release() {
    int left = --references_;
    LogInfo("AnswersCache release " + std::to_string(left));
    return left;
}

size_t TDomainsAnswers::Position(std::string_view folded, bool& found) const {
    // lower_bound returns the first entry not less than folded, which is also the insert slot that
    // keeps entries_ sorted. For example, with "a.com" and "c.com", "b.com" gives position 1 with
    // found false.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), folded,
                               [](const Entry& a, std::string_view b) { return a.folded < b; });
    found = it != entries_.end() && it->folded == folded;
    return static_cast<size_t>(it - entries_.begin());
}

int TDomainsAnswers::DomainAnswer(std::string_view domain) {
    bool expired = false;
    int result = -1;
    try {
        TCriticRead hold(lock_, kLockSteps);
        if (!hold.Locked()) {
            LogWarning("TDomainsAnswers.DomainAnswer lock wait failed :" + std::string(domain));
            return -1;
        }
        bool found = false;
        // Lower-cased so "Example.COM" and "example.com" share one entry.
        size_t pos = Position(win::AsciiLowerCase(domain), found);
        int index = found ? static_cast<int>(pos) : -1;
        LogInfo("TDomainsAnswers.DomainAnswer index of :" + std::string(domain) + " " + std::to_string(index));
        if (!found) return -1;
        const Entry& e = entries_[pos];
        double now = clock_.Now();
        // An expiry equal to now is still live; only a later time counts as expired.
        if (now > e.expiry->load()) {
            LogInfo("TDomainsAnswers.DomainAnswer index timeouted of :" + std::string(domain));
            expired = true;
        } else {
            LogInfo("TDomainsAnswers.DomainAnswer answer of :" + std::string(domain) + " " +
                    std::to_string(e.answer));
            // Several readers may race on this store; the last one wins, and each stores now plus
            // ten minutes.
            e.expiry->store(now + kLifetimeMinutes * kOneMinute);
            result = e.answer;
        }
    } catch (const std::exception& ex) {
        LogError(std::string("TDomainsAnswers.DomainAnswer exception! ") + ex.what());
        expired = true;
        result = -1;
    }
    if (expired) Purge();  // after the read claim is released
    return result;
}

bool TDomainsAnswers::UpdateDomainAnswer(std::string_view domain, int answer) {
    // Any value other than 1 is refused without touching an existing entry.
    if (answer != 1) {
        LogWarning("TDomainsAnswers.UpdateDomainAnswer answer not valid :" + std::string(domain) + " " +
                   std::to_string(answer));
        return false;
    }
    try {
        TCriticWrite hold(lock_, kLockSteps);
        if (!hold.Locked()) {
            LogWarning("TDomainsAnswers.UpdateDomainAnswer lock wait failed :" + std::string(domain));
            return false;
        }
        std::string folded = win::AsciiLowerCase(domain);
        bool found = false;
        size_t pos = Position(folded, found);
        double expiry = clock_.Now() + kLifetimeMinutes * kOneMinute;
        if (found) {
            entries_[pos].answer = answer;
            entries_[pos].expiry->store(expiry);
        } else {
            // pos is the sorted slot from Position, so the insert keeps entries_ ordered for later
            // binary searches.
            entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos),
                            Entry{std::move(folded), answer, std::make_shared<std::atomic<double>>(expiry)});
        }
        lastUpdate_ = clock_.Ticks();
        LogInfo("TDomainsAnswers.UpdateDomainAnswer answer updated :" + std::string(domain));
        return true;
    } catch (const std::exception& ex) {
        LogError(std::string("TDomainsAnswers.UpdateDomainAnswer exception! ") + ex.what());
    }
    // Reached only after an exception, once the write claim has been released by its scope.
    Purge();
    return false;
}

bool TDomainsAnswers::Delete(std::string_view domain) {
    try {
        TCriticWrite hold(lock_, kLockSteps);
        if (!hold.Locked()) {
            LogWarning("TDomainsAnswers.Delete lock wait failed :" + std::string(domain));
            return false;
        }
        LogInfo("TDomainsAnswers.Delete critic entered");
        bool found = false;
        size_t pos = Position(win::AsciiLowerCase(domain), found);
        if (!found) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
        return true;
    } catch (const std::exception&) {
        LogError("TDomainsAnswers.Delete exception!");
    }
    // As in UpdateDomainAnswer, only the exception path reaches this purge.
    Purge();
    return false;
}

void TDomainsAnswers::PurgeLocked() {
    double now = clock_.Now();
    // This erases from entries_, so callers must hold the write claim, as Purge does.
    std::erase_if(entries_, [now](const Entry& e) { return now > e.expiry->load(); });
}

void TDomainsAnswers::Purge() {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogWarning("TDomainsAnswers.Purge lock wait failed");
        return;
    }
    PurgeLocked();
}

int TDomainsAnswers::Count() {
    TCriticRead hold(lock_, kLockSteps);
    // A failed wait reports 0 entries, which looks the same as an empty cache.
    return hold.Locked() ? static_cast<int>(entries_.size()) : 0;
}

}  // namespace mrg
