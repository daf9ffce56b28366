/*
 * Runs the online reputation queries on worker threads. MReputationSourcesC lends every query
 * object the caches, the PhishTank checker, a rating service made on first use and the WHOIS
 * thresholds from the config. Each final query class's constructor builds the base, which makes
 * the event, and then calls Start. Execute looks in its cache first and, only when online, asks
 * its source, adds a usable reply to the cache and publishes the cached entry under the object's
 * lock. The thread sets the event at its end in every case, so callers poll Finished and then read
 * Answer.
 */
#include "addon/engine/online/reputation_threads.h"

#include <charconv>
#include <random>

#include "addon/engine/base/engine_clock.h"
#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/online/phishtank_info.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/net/network.h"

namespace mrg {

const MRatingServiceC& MReputationSourcesC::RatingService() {
    // call_once builds the service from the service base as it stands at the first call;
    // concurrent first callers wait for it, and a later SetServiceBase does not reach this object.
    std::call_once(serviceOnce_, [this] { service_ = std::make_unique<MRatingServiceC>(ServiceBase()); });
    return *service_;
}

TrafficThresholds MReputationSourcesC::Thresholds() {
    std::lock_guard<std::mutex> hold(thresholdsLock_);
    // heavy still 0 means "not read yet": without a config, or when the read leaves it at 0, every
    // call tries again, and TrafficLevel answers -1 while heavy is 0.
    if (thresholds_.heavy == 0 && config_ != nullptr) {
        config_->GetCfgInt("WHOIS_HEAVY", -1, thresholds_.heavy);
        config_->GetCfgInt("WHOIS_STRONG", -1, thresholds_.strong);
        config_->GetCfgInt("WHOIS_MEDIUM", -1, thresholds_.medium);
    }
    return thresholds_;
}

std::string QueryEventName(std::string_view prefix, std::string_view question) {
    // One generator per thread, so concurrent queries never share its state. The parts are joined
    // without separators: prefix "Google_", question "a.com", ticks 5000 and random 42 give
    // "Google_a.com500042".
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> below(0, 0x0FFFFFFE);
    return std::string(prefix) + std::string(question) + std::to_string(SystemClock().Ticks()) +
           std::to_string(below(random));
}

MBaseTestThreadC::MBaseTestThreadC(std::string question, const std::string& eventName, MReputationSourcesC& sources)
    : sources_(sources), question_(std::move(question)) {
    try {
        event_ = std::make_unique<win::Event>(eventName, true, false);
    } catch (const std::exception& e) {
        // A name the system cannot hold (too long, say): the caller still polls this object.
        LogWarning("MBaseTestThreadC event " + eventName.substr(0, 200) + " unusable (" + e.what() +
                   "); using an unnamed one");
        // The unnamed fallback keeps Finished and Acknowledge working for this object; nothing
        // that opens the event by its name reaches it.
        event_ = std::make_unique<win::Event>("", true, false);
    }
}

// Each final class joins in its own destructor, so Execute ends while the derived members still
// exist; this join then finds the thread already gone.
MBaseTestThreadC::~MBaseTestThreadC() { Join(); }

void MBaseTestThreadC::Start() {
    event_->Reset();
    // Start must come after the derived object is complete, because the thread calls the virtual
    // Execute.
    thread_ = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception& e) {
            LogError("MBaseTestThreadC.Execute exception: " + std::string(e.what()));
        } catch (...) {
            LogError("MBaseTestThreadC.Execute exception");
        }
        // Set on every path, exceptions included, and after Execute has stored any answer, so
        // Answer is final once Finished is true.
        event_->Set();
    });
}

bool MBaseTestThreadC::Finished() const { return event_->IsSet(); }
void MBaseTestThreadC::Acknowledge() { event_->Reset(); }
void MBaseTestThreadC::Join() {
    if (thread_.joinable()) thread_.join();
}

// Google.
MGoogleThreadC::MGoogleThreadC(std::string url, const std::string& eventName, MReputationSourcesC& sources)
    : MBaseTestThreadC(std::move(url), eventName, sources) {
    Start();
}
MGoogleThreadC::~MGoogleThreadC() { Join(); }

std::shared_ptr<const MGoogleC> MGoogleThreadC::Answer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return answer_;
}

void MGoogleThreadC::Execute() {
    MGoogleCacheC* cache = sources_.Google();
    if (cache == nullptr) return;
    // A live cache entry is handed back as it is, with no network use.
    if (auto live = cache->GetAnswer(Question())) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(live);
        return;
    }
    if (!IsOnline()) {
        LogInfo("MGoogleThreadC offline, no request: " + Question());
        return;
    }
    auto reply = sources_.RatingService().GetGoogleInfo(Question());
    if (!reply) return;
    // A missing result and "NotInicialize" are both unusable: nothing is cached and Answer stays
    // null.
    if (reply->result.empty() || reply->result == "NotInicialize") {
        LogInfo("MGoogleThreadC no usable result (" + (reply->result.empty() ? std::string("empty") : reply->result) +
                ") for " + Question());
        return;
    }
    auto answer = std::make_unique<MGoogleC>();
    answer->key = CacheKey(Question());
    // Only "Phishing" and "Malware" add a flag; any other result keeps the flags MGoogleC starts
    // with.
    if (reply->result == "Phishing") answer->flags |= MGoogleC::kPhishing;
    if (reply->result == "Malware") answer->flags |= MGoogleC::kMalware;
    answer->matchedUrlPart = reply->matchedUrlPart;
    answer->matchedHashCode = reply->matchedHashCode;
    answer->dateOfDb = reply->dateOfDb;
    answer->error = reply->err;
    const int index = cache->AddAnswer(std::move(answer));
    if (index < 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    // The published answer is the cache's own entry, not the moved local object; a negative index
    // means the cache took nothing, and an entry of another type casts to null.
    answer_ = std::dynamic_pointer_cast<const MGoogleC>(cache->Entry(index));
}

// PhishTank.
MPhishThreadC::MPhishThreadC(std::string url, const std::string& eventName, MReputationSourcesC& sources)
    : MBaseTestThreadC(std::move(url), eventName, sources) {
    Start();
}
MPhishThreadC::~MPhishThreadC() { Join(); }

std::shared_ptr<const MPhishTankC> MPhishThreadC::Answer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return answer_;
}

void MPhishThreadC::Execute() {
    MPhisTankCacheC* cache = sources_.PhishTank();
    if (cache == nullptr) return;
    if (auto live = cache->GetAnswer(Question())) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(live);
        return;
    }
    // The cache is checked before the checker, so cached answers are served even without a
    // PhishTank checker.
    MPhishTankInfoC* info = sources_.PhishInfo();
    if (info == nullptr) return;
    if (!IsOnline()) {
        LogInfo("MPhishThreadC offline, no request: " + Question());
        return;
    }
    auto answer = info->CheckURL(Question());
    if (!answer) return;
    const int index = cache->AddAnswer(std::move(answer));
    if (index < 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::dynamic_pointer_cast<const MPhishTankC>(cache->Entry(index));
}

// WHOIS.
MWhoIsThreadC::MWhoIsThreadC(std::string domain, const std::string& eventName, MReputationSourcesC& sources)
    : MBaseTestThreadC(std::move(domain), eventName, sources) {
    Start();
}
MWhoIsThreadC::~MWhoIsThreadC() { Join(); }

std::shared_ptr<const MWhoIsC> MWhoIsThreadC::Answer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return answer_;
}

void MWhoIsThreadC::Execute() {
    MWhoIsCacheC* cache = sources_.Whois();
    if (cache == nullptr) return;
    if (auto live = cache->GetAnswer(Question())) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(live);
        return;
    }
    // Only loads the thresholds from the config on first use; the returned value is not needed
    // here.
    sources_.Thresholds();
    if (!IsOnline()) {
        LogInfo("MWhoIsThreadC offline, no request: " + Question());
        return;
    }
    // The address is resolved only when online; it is sent with the domain and stored with the
    // answer.
    const std::string ip = win::ResolveHostIPv4(Question());
    auto fields = sources_.RatingService().GetWhois(Question(), ip);
    if (!fields) return;
    auto answer = std::make_unique<MWhoIsC>();
    answer->key = CacheKey(Question());
    answer->ip = ip;
    answer->fields = *fields;
    // loaded is what lets TrafficLevel use this answer.
    answer->loaded = true;
    const int index = cache->AddAnswer(std::move(answer));
    if (index < 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::dynamic_pointer_cast<const MWhoIsC>(cache->Entry(index));
}

int TrafficLevel(const MWhoIsC* answer, const TrafficThresholds& t) {
    if (answer == nullptr || !answer->loaded || t.heavy == 0) return -1;
    const std::string* r = answer->Field("r_3mo");
    if (r == nullptr) return -1;
    // The whole text must be a base-10 integer: "", "12a" or " 5" give -1, as do 0 and -1
    // themselves.
    long long p = 0;
    auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), p);
    if (r->empty() || ec != std::errc() || end != r->data() + r->size()) return -1;
    if (p == 0 || p == -1) return -1;
    // With heavy 1000, strong 10000 and medium 100000: 500 gives 0, 5000 gives 1, 50000 gives 2
    // and 200000 gives 3.
    if (p > 0 && p < t.heavy) return 0;
    if (p >= t.heavy && p < t.strong) return 1;
    if (p >= t.strong && p < t.medium) return 2;
    return 3;
}

}  // namespace mrg

