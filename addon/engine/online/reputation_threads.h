// The query threads of the online reputation sources: Google (through the rating service),
// PhishTank (directly) and WHOIS (through the rating service). Each asks about one URL or
// domain on a thread of its own, puts a good answer into its cache and sets a named
// manual-reset event when done, whatever the outcome. Offline, nothing is asked (no name
// lookup, no request) and there is no answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/online/rating_client.h"

namespace win {
class Event;
}

namespace mrg {

class IConfigSource;
class MPhishTankInfoC;

struct TrafficThresholds {
    int heavy = 0, strong = 0, medium = 0;
};

// What the query threads share for the life of the module. Nothing here is owned; any
// pointer may be null (that source then gives no answer).
class MReputationSourcesC {
public:
    MReputationSourcesC(IConfigSource* config, MGoogleCacheC* google, MPhisTankCacheC* phishTank,
                        MWhoIsCacheC* whois, MPhishTankInfoC* phishInfo)
        : config_(config), google_(google), phishTank_(phishTank), whois_(whois), phishInfo_(phishInfo) {}

    MGoogleCacheC* Google() const { return google_; }
    MPhisTankCacheC* PhishTank() const { return phishTank_; }
    MWhoIsCacheC* Whois() const { return whois_; }
    MPhishTankInfoC* PhishInfo() const { return phishInfo_; }

    // The rating service as the module's service base names it at the first call; kept
    // from then on.
    const MRatingServiceC& RatingService();
    // WHOIS_HEAVY, WHOIS_STRONG, WHOIS_MEDIUM, read (default -1) while heavy is still 0.
    TrafficThresholds Thresholds();

private:
    IConfigSource* config_;
    MGoogleCacheC* google_;
    MPhisTankCacheC* phishTank_;
    MWhoIsCacheC* whois_;
    MPhishTankInfoC* phishInfo_;
    std::once_flag serviceOnce_;
    std::unique_ptr<MRatingServiceC> service_;  // set once under serviceOnce_
    std::mutex thresholdsLock_;                 // guards thresholds_
    TrafficThresholds thresholds_;
};

// The event names callers use: prefix ("Google_", "Phish_") + question + ticks + a random
// number below 0x0FFFFFFF, or "WHOISThr_" + ticks + random.
std::string QueryEventName(std::string_view prefix, std::string_view question);

class MBaseTestThreadC {
public:
    virtual ~MBaseTestThreadC();
    MBaseTestThreadC(const MBaseTestThreadC&) = delete;
    MBaseTestThreadC& operator=(const MBaseTestThreadC&) = delete;

    const std::string& Question() const { return question_; }
    // The event is set (a wait of 0 ms).
    bool Finished() const;
    // Resets the event.
    void Acknowledge();
    // Waits for the thread's end (bounded by the exchange's own time-outs).
    void Join();

protected:
    MBaseTestThreadC(std::string question, const std::string& eventName, MReputationSourcesC& sources);
    // Starts the thread; called last by each final class's constructor.
    void Start();
    virtual void Execute() = 0;
    MReputationSourcesC& sources_;

private:
    std::string question_;
    std::unique_ptr<win::Event> event_;
    std::thread thread_;
};

class MGoogleThreadC final : public MBaseTestThreadC {
public:
    MGoogleThreadC(std::string url, const std::string& eventName, MReputationSourcesC& sources);
    ~MGoogleThreadC() override;
    std::shared_ptr<const MGoogleC> Answer() const;  // valid once Finished

private:
    void Execute() override;
    mutable std::mutex lock_;  // guards answer_
    std::shared_ptr<const MGoogleC> answer_;
};

class MPhishThreadC final : public MBaseTestThreadC {
public:
    MPhishThreadC(std::string url, const std::string& eventName, MReputationSourcesC& sources);
    ~MPhishThreadC() override;
    std::shared_ptr<const MPhishTankC> Answer() const;

private:
    void Execute() override;
    mutable std::mutex lock_;  // guards answer_
    std::shared_ptr<const MPhishTankC> answer_;
};

class MWhoIsThreadC final : public MBaseTestThreadC {
public:
    MWhoIsThreadC(std::string domain, const std::string& eventName, MReputationSourcesC& sources);
    ~MWhoIsThreadC() override;
    std::shared_ptr<const MWhoIsC> Answer() const;

private:
    void Execute() override;
    mutable std::mutex lock_;  // guards answer_
    std::shared_ptr<const MWhoIsC> answer_;
};

// -1 unknown, 0 heavy, 1 strong, 2 medium, 3 minimal (from r_3mo and the thresholds).
int TrafficLevel(const MWhoIsC* answer, const TrafficThresholds& thresholds);

}  // namespace mrg
