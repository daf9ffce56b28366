// How long a port's messages waited for their answers: a histogram with 1 µs steps below
// 1 ms and doubling steps above, so that percentiles cost a fixed amount of memory however
// many messages a connection carries.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace win::flt {

class RoundTrips {
public:
    void Add(std::chrono::nanoseconds took);
    uint64_t Count() const { return count_; }
    // The smallest bucket bound that at least `fraction` of the round trips stay within (0
    // without any); a round trip above the last bound counts as that bound.
    std::chrono::microseconds Percentile(double fraction) const;

private:
    static constexpr size_t kFineBuckets = 1000;  // [n, n+1) µs
    static constexpr size_t kCoarseBuckets = 24;  // [1 ms * 2^k, 1 ms * 2^(k+1)), up to about 4.6 hours
    std::array<uint64_t, kFineBuckets + kCoarseBuckets> buckets_{};
    uint64_t count_ = 0;
};

}  // namespace win::flt
