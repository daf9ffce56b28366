/*
 * Supplies the process's real clock and moves the manual one. The real clock's date-time is local
 * time in days since 30 December 1899, and its ticks come from the steady clock. A manual advance
 * moves both the date-time and the tick count.
 */
#include "addon/engine/base/engine_clock.h"

#include <chrono>
#include <ctime>

namespace mrg {
namespace {

class TSystemClock : public TClock {
public:
    double Now() const override {
        using namespace std::chrono;
        auto now = system_clock::now();
        std::time_t secs = system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&secs, &local);
        // Adding the local UTC offset makes the date-time local. Example: the Unix epoch seen at
        // UTC+1 gives 25569 + 3600/86400 ≈ 25569.0417.
        double unixSeconds = duration<double>(now.time_since_epoch()).count();
        // 25569 days lie between 30 December 1899 and 1 January 1970.
        return 25569.0 + (unixSeconds + static_cast<double>(local.tm_gmtoff)) / 86400.0;
    }
    uint64_t Ticks() const override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

}  // namespace

TClock& SystemClock() {
    // A function-local static, built on the first call and shared by every caller after that.
    static TSystemClock clock;
    return clock;
}

void TManualClock::AdvanceMinutes(double minutes) {
    double now = now_.load();
    // The loop retries with the refreshed value, so advances made at the same time from other
    // threads are not lost.
    while (!now_.compare_exchange_weak(now, now + minutes * kOneMinute)) {
    }
    // The fraction of a millisecond is dropped: 1.5 minutes adds 90000 ticks.
    ticks_ += static_cast<uint64_t>(minutes * 60000.0);
}

void TManualClock::AdvanceMilliseconds(uint64_t ms) {
    double now = now_.load();
    // 86400000 milliseconds make one day, so 60000 ms adds exactly kOneMinute.
    while (!now_.compare_exchange_weak(now, now + static_cast<double>(ms) / 86400000.0)) {
    }
    ticks_ += ms;
}

}  // namespace mrg
