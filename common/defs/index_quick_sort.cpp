#include "common/defs/index_quick_sort.h"

#include <algorithm>

namespace nv {

void TIndexQuickSort::SetCount(int n) {
    if (n < 0) n = 0;
    std::lock_guard<std::mutex> lock(sortLock_);
    if (n < count_) {
        std::erase_if(index_, [n](int item) { return item >= n; });
    } else if (n > count_) {
        index_.reserve(static_cast<size_t>(n));
        for (int i = count_; i < n; ++i) index_.push_back(i);
        sorted_.store(false, std::memory_order_release);
    }
    count_ = n;
}

int TIndexQuickSort::Compare(bool byKey, const void* key, int a, int b) const {
    if (compare_) return compare_(byKey ? key : nullptr, a, b);
    const int left = byKey ? *static_cast<const int*>(key) : a;
    return left < b ? -1 : left > b ? 1 : 0;
}

void TIndexQuickSort::Clear() {
    std::lock_guard<std::mutex> lock(sortLock_);
    index_.clear();
    index_.shrink_to_fit();
    count_ = 0;
    sorted_.store(false, std::memory_order_release);
}

void TIndexQuickSort::Sort() {
    std::lock_guard<std::mutex> lock(sortLock_);
    SortLocked();
}

void TIndexQuickSort::SortLocked() const {
    // An introsort rather than a plain middle-pivot quicksort: a crafted unsorted file must
    // not be able to make the first lookup quadratic. Ties fall back to the item number so
    // that the order, and with it the first of equal items, does not depend on the sort.
    std::sort(index_.begin(), index_.end(), [this](int a, int b) {
        const int c = Compare(false, nullptr, a, b);
        return c != 0 ? c < 0 : a < b;
    });
    index_.shrink_to_fit();
    sorted_.store(true, std::memory_order_release);
}

int TIndexQuickSort::Find(const void* key) const {
    if (!sorted_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(sortLock_);
        if (!sorted_.load(std::memory_order_relaxed)) SortLocked();
    }
    int low = 0, high = static_cast<int>(index_.size()) - 1, found = -1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int c = Compare(true, key, 0, index_[static_cast<size_t>(mid)]);
        if (c > 0) {
            low = mid + 1;
        } else if (c < 0) {
            high = mid - 1;
        } else {
            found = mid;
            if (!firstOfEquals_) break;
            high = mid - 1;  // keep looking left for the first of the equal items
        }
    }
    return found;
}

int TIndexQuickSort::IndexOf(const void* key) const {
    const int position = Find(key);
    return position < 0 ? -1 : index_[static_cast<size_t>(position)];
}

void TIndexQuickSort::AdoptSortedIndex(std::vector<int> index) {
    std::lock_guard<std::mutex> lock(sortLock_);
    index_ = std::move(index);
    sorted_.store(true, std::memory_order_release);
}

}  // namespace nv
