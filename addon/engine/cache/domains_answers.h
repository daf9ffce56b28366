// TDomainsAnswers: the browser side's short-lived answers per domain. Only the answer 1 is
// kept; an answer lives ten minutes and every successful read gives it ten more. Guarded by
// its TMCritic "BKMRG_TDomainsAnswers" (2500 steps); when a wait fails the operation is
// skipped and the answer counts as absent.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addon/engine/base/engine_clock.h"
#include "addon/engine/base/mcritic.h"

namespace mrg {

class TDomainsAnswers {
public:
    static constexpr int kLockSteps = 2500;
    static constexpr double kLifetimeMinutes = 10;

    // Starts with one reference (the creator's).
    explicit TDomainsAnswers(TClock& clock = SystemClock());
    TDomainsAnswers(const TDomainsAnswers&) = delete;
    TDomainsAnswers& operator=(const TDomainsAnswers&) = delete;

    void AddRef();
    // One reference less; returns how many remain. The owner frees the object at 0.
    int Release();

    // The answer, or -1 when absent, expired or the lock wait failed.
    int DomainAnswer(std::string_view domain);
    bool UpdateDomainAnswer(std::string_view domain, int answer);
    bool Delete(std::string_view domain);
    // Removes every expired entry.
    void Purge();
    int Count();

    // Every later operation fails (module unload).
    void Shutdown() { lock_.Shutdown(); }

private:
    struct Entry {
        std::string folded;  // the domain in ASCII lower case: the search key
        int answer = 0;
        // Moved forward by readers under the read lock, so it is atomic.
        std::shared_ptr<std::atomic<double>> expiry;
    };
    size_t Position(std::string_view folded, bool& found) const;  // under lock_
    void PurgeLocked();

    TClock& clock_;
    std::atomic<int> references_{1};
    std::atomic<uint64_t> lastUpdate_{0};  // ticks of the last update
    TMCritic lock_;
    std::vector<Entry> entries_;  // sorted by folded; guarded by lock_
};

}  // namespace mrg
