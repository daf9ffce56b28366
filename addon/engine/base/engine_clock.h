// The engine's clock: date-times as the caches store them (days since 30 December 1899,
// local time, as a double) and tick counts in milliseconds. Caches take a clock so tests
// can move time instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace mrg {

inline constexpr double kOneMinute = 1.0 / 1440.0;  // in date-time days

class TClock {
public:
    virtual ~TClock() = default;
    virtual double Now() const = 0;        // local date-time
    virtual uint64_t Ticks() const = 0;    // milliseconds, monotonic
};

// The real clock (process-wide, stateless).
TClock& SystemClock();

// A clock that moves only when told to; safe to read and move from any thread.
class TManualClock : public TClock {
public:
    explicit TManualClock(double now = 40000.0, uint64_t ticks = 1000000) : now_(now), ticks_(ticks) {}
    double Now() const override { return now_.load(); }
    uint64_t Ticks() const override { return ticks_.load(); }
    // Moves both the date-time and the tick count.
    void AdvanceMinutes(double minutes);
    void AdvanceMilliseconds(uint64_t ms);

private:
    std::atomic<double> now_;
    std::atomic<uint64_t> ticks_;
};

}  // namespace mrg
