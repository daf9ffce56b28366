// TIndexQuickSort: a list of items kept in place, with an index of item numbers in sorted
// order, so that a lookup is a binary search over the index. Derived lists hold the items
// and say how two of them compare.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace nv {

class TIndexQuickSort {
public:
    // Compares key (or, when key is null, item a) with item b: -1, 0 or 1.
    using CompareCallback = std::function<int(const void* key, int a, int b)>;

    TIndexQuickSort() = default;
    virtual ~TIndexQuickSort() = default;
    TIndexQuickSort(const TIndexQuickSort&) = delete;
    TIndexQuickSort& operator=(const TIndexQuickSort&) = delete;

    virtual int Count() const { return count_; }
    // New positions get their own item numbers (index[i] = i). Shrinking drops the item
    // numbers that no longer exist and keeps the order of the others.
    virtual void SetCount(int n);
    // byKey false: compares the items a and b. byKey true: compares the key that `key`
    // points to with item b (a is not used). The base class compares the numbers themselves
    // (a key then points to an int), or asks the compare callback when one is set.
    virtual int Compare(bool byKey, const void* key, int a, int b) const;
    // Empties the list and its index.
    virtual void Clear();

    // Orders the index by Compare; items that compare equal keep ascending item numbers.
    void Sort();
    // Binary search for the key, sorting first when the index is not sorted. Returns the
    // position in the index (the first of equal items when FirstOfEquals) or -1.
    int Find(const void* key) const;
    // The item number at Find's position, or -1.
    int IndexOf(const void* key) const;

    bool Sorted() const { return sorted_.load(std::memory_order_acquire); }
    bool FirstOfEquals() const { return firstOfEquals_; }
    void SetFirstOfEquals(bool value) { firstOfEquals_ = value; }
    void SetCompare(CompareCallback compare) { compare_ = std::move(compare); }
    // Item number at an index position (0 <= position < Count()).
    int IndexAt(int position) const { return index_[static_cast<size_t>(position)]; }

protected:
    // For loaders that bring an index of their own: takes it as it stands (the caller has
    // checked it) and marks the list sorted. The index must hold Count() item numbers.
    void AdoptSortedIndex(std::vector<int> index);
    void MarkUnsorted() { sorted_.store(false, std::memory_order_release); }

private:
    void SortLocked() const;

    int count_ = 0;
    bool firstOfEquals_ = true;
    CompareCallback compare_;
    // index_ and sorted_ change under sortLock_ when a lookup sorts on first use; once
    // sorted_ is true, lookups read index_ without the lock. Filling the list (SetCount,
    // Clear, loading) must not run beside lookups on the same object.
    mutable std::mutex sortLock_;
    mutable std::vector<int> index_;
    mutable std::atomic<bool> sorted_{false};
};

}  // namespace nv
