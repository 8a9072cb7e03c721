/*
 * Tests a cache that keeps entries under a total cost limit and drops the least recently used ones
 * to stay within it. A get refreshes an entry's recency, set replaces an entry and its cost, and
 * remove and removeAll release cost. One cache is also shared by several threads.
 */
#include "platform/foundation/CostLimitedCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CostLimitedCache, KeepsEntriesWithinTheLimitDroppingTheLeastRecentlyUsed) {
  kw::CostLimitedCache<std::string, int> cache(10);
  cache.set("a", 1, 4);
  cache.set("b", 2, 4);
  ASSERT_EQ(cache.get("a"), 1);  // "a" is now the most recently used
  cache.set("c", 3, 4);          // 12 > 10: "b" goes
  EXPECT_EQ(cache.get("b"), std::nullopt);
  EXPECT_EQ(cache.get("a"), 1);
  EXPECT_EQ(cache.get("c"), 3);
  EXPECT_EQ(cache.totalCost(), 8u);
  EXPECT_EQ(cache.count(), 2u);
}

TEST(CostLimitedCache, ReplacingAKeyCountsOnlyItsNewCost) {
  kw::CostLimitedCache<std::string, int> cache(10);
  cache.set("a", 1, 6);
  // Replacing the entry gives a total of 7, not 6 + 7 = 13.
  cache.set("a", 2, 7);
  EXPECT_EQ(cache.get("a"), 2);
  EXPECT_EQ(cache.totalCost(), 7u);
  cache.remove("a");
  EXPECT_EQ(cache.get("a"), std::nullopt);
  EXPECT_EQ(cache.totalCost(), 0u);
}

TEST(CostLimitedCache, EntriesAboveTheLimitAreNotKeptAndHalfLimitEntriesEvictEachOther) {
  kw::CostLimitedCache<int, std::string> cache(100);
  cache.set(1, "small", 1);
  // A cost of 101 is above the limit of 100, so nothing is kept and the earlier "small" entry is
  // gone too.
  cache.set(1, "huge", 101);
  EXPECT_EQ(cache.get(1), std::nullopt);
  EXPECT_EQ(cache.count(), 0u);

  cache.set(2, "first half", 51);
  // 51 + 51 = 102 exceeds 100, so the older entry is evicted.
  cache.set(3, "second half", 51);
  EXPECT_EQ(cache.get(2), std::nullopt);
  EXPECT_EQ(cache.get(3), "second half");
  cache.removeAll();
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.totalCost(), 0u);
}

TEST(CostLimitedCache, ManyThreadsShareOneCache) {
  kw::CostLimitedCache<int, int> cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // Keys wrap at 97 and costs run from 1 to 5, so eviction happens constantly while another
        // thread reads.
        cache.set((i + t) % 97, i, 1 + i % 5);
        (void)cache.get(i % 97);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(cache.totalCost(), 64u);
}

}  // namespace
