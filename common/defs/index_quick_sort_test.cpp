/*
 * Tests the sorting index through IntList, a list of ints, and through the base class alone. It
 * covers sorting on the first lookup, first-of-equals, shrinking and growing the count, the
 * compare callback, and concurrent first lookups.
 */
#include "common/defs/index_quick_sort.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A list of integers: the smallest derived list there is.
class IntList : public nv::TIndexQuickSort {
public:
    explicit IntList(std::vector<int> values) : values_(std::move(values)) {
        SetCount(static_cast<int>(values_.size()));
    }
    // With byKey the key points to an int; otherwise item a's value is compared, so Sort and Find
    // share one ordering.
    int Compare(bool byKey, const void* key, int a, int b) const override {
        const int left = byKey ? *static_cast<const int*>(key) : values_[a];
        return left < values_[b] ? -1 : left > values_[b] ? 1 : 0;
    }

private:
    std::vector<int> values_;
};

TEST(TIndexQuickSort, SortsOnFirstLookupAndFindsTheFirstOfEqualItems) {
    // The 10s are items 1, 3 and 5, so the sorted index is [1, 3, 5, 6, 4, 2, 0]: 40 is item 2,
    // and the first 10 sits at position 0 and names item 1.
    IntList list({50, 10, 40, 10, 30, 10, 20});
    EXPECT_FALSE(list.Sorted());
    int key = 40;
    EXPECT_EQ(list.IndexOf(&key), 2);
    EXPECT_TRUE(list.Sorted());
    key = 10;
    EXPECT_EQ(list.Find(&key), 0);
    EXPECT_EQ(list.IndexOf(&key), 1);  // equal items keep ascending item numbers
    for (int absent : {0, 15, 60}) EXPECT_EQ(list.IndexOf(&absent), -1) << absent;
    for (int pos = 1; pos < list.Count(); ++pos) {
        EXPECT_LE(list.Compare(false, nullptr, list.IndexAt(pos - 1), list.IndexAt(pos)), 0) << pos;
    }
}

TEST(TIndexQuickSort, BaseClassComparesItemNumbersOrAsksTheCallback) {
    nv::TIndexQuickSort plain;
    // With no override and no callback the items are just the numbers 0 to 4, so key 3 is item 3
    // and key 5 matches nothing.
    plain.SetCount(5);
    int key = 3;
    EXPECT_EQ(plain.IndexOf(&key), 3);
    key = 5;
    EXPECT_EQ(plain.IndexOf(&key), -1);

    // Callback: items ordered by descending number.
    nv::TIndexQuickSort reversed;
    reversed.SetCompare([](const void* k, int a, int b) {
        const int left = k ? *static_cast<const int*>(k) : a;
        return left > b ? -1 : left < b ? 1 : 0;
    });
    reversed.SetCount(4);
    // Descending order gives the index [3, 2, 1, 0], so item 1 sits at position 2.
    reversed.Sort();
    EXPECT_EQ(reversed.IndexAt(0), 3);
    EXPECT_EQ(reversed.IndexAt(3), 0);
    key = 1;
    EXPECT_EQ(reversed.Find(&key), 2);
}

TEST(TIndexQuickSort, SetCountKeepsTheIndexAPermutation) {
    IntList list({5, 4, 3, 2, 1});
    list.Sort();
    // The sorted index was [4, 3, 2, 1, 0]; dropping items 4 and 3 leaves [2, 1, 0].
    list.SetCount(3);  // drops items 3 and 4, keeps the sorted order of the rest
    ASSERT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.Sorted());
    EXPECT_EQ(list.IndexAt(0), 2);
    EXPECT_EQ(list.IndexAt(1), 1);
    EXPECT_EQ(list.IndexAt(2), 0);
    list.SetCount(5);  // new items join unsorted
    EXPECT_FALSE(list.Sorted());
    EXPECT_EQ(list.IndexAt(3), 3);
    EXPECT_EQ(list.IndexAt(4), 4);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    int key = 1;
    EXPECT_EQ(list.IndexOf(&key), -1);
}

TEST(TIndexQuickSort, FirstOfEqualsOffStillFindsAnEqualItem) {
    IntList list({7, 7, 7, 7, 1});
    list.SetFirstOfEquals(false);
    int key = 7;
    const int item = list.IndexOf(&key);
    EXPECT_GE(item, 0);
    EXPECT_LE(item, 3);
}

TEST(TIndexQuickSort, ConcurrentFirstLookupsSortOnceAndAgree) {
    std::vector<int> values;
    // 7919 shares no factor with 20000, so the values form a permutation and each value belongs to
    // exactly one item i.
    for (int i = 0; i < 20000; ++i) values.push_back((i * 7919) % 20000);  // a permutation
    IntList list(values);
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // Each thread counts into its own element of wrong, and all of them race to trigger the
        // one first sort.
        threads.emplace_back([&, t] {
            for (int i = t; i < 20000; i += 97) {
                int key = values[i];
                if (list.IndexOf(&key) != i) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
