/*
 * Records round-trip times into the fixed histogram of RoundTrips and reads percentiles back from
 * it. Add turns a duration into a bucket index and bumps that bucket and the total; Percentile
 * walks the buckets in order until the running sum reaches the wanted rank and reports that
 * bucket's upper bound.
 */
#include "platform/fltmgr/kernel/round_trips.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace win::flt {

// Negative durations count as 0 µs. Example: 3 ms is 3000 µs, and 3000 / 1000 = 3 has bit_width 2,
// so the doubling is 1 and the bucket is 1001; 100 hours goes past the last doubling and is capped
// at the last bucket.
void RoundTrips::Add(std::chrono::nanoseconds took) {
    int64_t us = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    size_t bucket;
    if (us < static_cast<int64_t>(kFineBuckets)) {
        bucket = static_cast<size_t>(us);
    } else {
        // 1000 µs and up: the doubling of 1 ms it falls in.
        size_t doubling = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(us / 1000))) - 1;
        bucket = kFineBuckets + std::min(doubling, kCoarseBuckets - 1);
    }
    ++buckets_[bucket];
    ++count_;
}

// The rank is ceil(fraction × count), at least 1. Example: with 100 trips, 0.99 gives rank 99. A
// fine bucket n reports n + 1 µs, and coarse bucket 1001 reports 1000 << 2 = 4000 µs.
std::chrono::microseconds RoundTrips::Percentile(double fraction) const {
    if (count_ == 0) return std::chrono::microseconds(0);
    fraction = std::clamp(fraction, 0.0, 1.0);
    auto wanted = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
    wanted = std::max<uint64_t>(wanted, 1);
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
        seen += buckets_[bucket];
        if (seen < wanted) continue;
        if (bucket < kFineBuckets) return std::chrono::microseconds(bucket + 1);
        return std::chrono::microseconds(int64_t{1000} << (bucket - kFineBuckets + 1));
    }
    return std::chrono::microseconds(int64_t{1000} << kCoarseBuckets);
}

}  // namespace win::flt
