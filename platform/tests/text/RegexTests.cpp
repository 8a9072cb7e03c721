/*
 * Checks the Regex wrapper against fixed cases. Each case compiles a pattern with Regex::compile
 * and then calls search, which returns an outcome together with the text of one capture group, or
 * calls find, which returns only an outcome. Patterns that fail to compile come back as null.
 * Runaway backtracking is expected to end in LimitReached rather than running on. One compiled
 * pattern is shared by several threads at once, and RegexCache is bounded and keyed by both the
 * pattern and its case flag.
 */
#include "platform/text/Regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using kw::Regex;
using kw::RegexOutcome;

TEST(RegexTest, SearchesInTheDialectOfThePlatform) {
  // The group field is the capture index asked for. A null groupText means there was no match, or
  // the match left that group without text.
  struct Case {
    const char* pattern;
    bool caseInsensitive;
    const char* subject;
    int32_t group;
    RegexOutcome outcome;
    std::optional<std::string> groupText;
  };
  // The outer group of "((ab)+c)+" repeats, so group 1 keeps only its last pass, "abc", while
  // group 0 spans "ababcabc". A group index past the pattern's groups still reports Match, but
  // with no text.
  const Case cases[] = {
      {"(?<=\\$)\\d+", false, "cost $42 now", 0, RegexOutcome::Match, "42"},  // look-behind
      {"(?<!\\$)\\b\\d+", false, "$42 and 7", 0, RegexOutcome::Match, "7"},   // negative
      {"((ab)+c)+", false, "xxababcabcz", 1, RegexOutcome::Match, "abc"},     // nested
      {"((ab)+c)+", false, "xxababcabcz", 0, RegexOutcome::Match, "ababcabc"},
      {"ÉCOLE", true, "une école", 0, RegexOutcome::Match, "école"},  // case folding
      {"ÉCOLE", false, "une école", 0, RegexOutcome::NoMatch, std::nullopt},
      {"a(b)?c", false, "ac", 1, RegexOutcome::Match, std::nullopt},  // group took no part
      {"a(b)c", false, "abc", 2, RegexOutcome::Match, std::nullopt},  // beyond the groups
      {"^abc$", false, "xabc", 0, RegexOutcome::NoMatch, std::nullopt},
      {"a++b", false, "aaab", 0, RegexOutcome::Match, "aaab"},  // possessive
      // Text that turns out not to be ASCII after a long ASCII start.
      {"(.)é$", false, "an ASCII start, then caf\xC3\xA9", 1, RegexOutcome::Match, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // ASSERT_NE ends the loop at the first pattern that fails to compile, before a null regex is
    // used.
    auto regex = Regex::compile(c.pattern, c.caseInsensitive);
    ASSERT_NE(regex, nullptr);
    const kw::RegexSearch search = regex->search(c.subject, c.group);
    EXPECT_EQ(search.outcome, c.outcome);
    EXPECT_EQ(search.groupText, c.groupText);
  }
  // An unbalanced parenthesis yields null. groupCount counts capturing groups, so "a(b)(c)" gives
  // 2.
  EXPECT_EQ(Regex::compile("(unclosed", false), nullptr);
  EXPECT_EQ(Regex::compile("a(b)(c)", false)->groupCount(), 2);
}

TEST(RegexTest, CatastrophicBacktrackingStopsAtTheLimits) {
  // The trailing "b" makes "$" fail. The nested "+" quantifiers can split the 50000 letters in
  // exponentially many ways, so the default limits must stop the search.
  const std::string subject = std::string(50000, 'a') + "b";
  auto regex = Regex::compile("(a+)+$", false);
  ASSERT_NE(regex, nullptr);
  EXPECT_EQ(regex->find(subject), RegexOutcome::LimitReached);
  // Deep recursion of the backtrack stack hits the stack limit rather than memory.
  auto nested = Regex::compile("(?:(a)|b)*c", false);
  // Each pass of the starred group leaves a backtrack point. 200000 letters with no "c" to end on
  // therefore outgrow the 4096 stack limit passed here.
  EXPECT_EQ(nested->find(std::string(200000, 'a'), {.timeLimit = 0, .stackLimit = 4096}),
            RegexOutcome::LimitReached);
  // The same pattern on a short subject answers.
  EXPECT_EQ(regex->find("aaab"), RegexOutcome::NoMatch);
  // "aaa" is followed directly by the end of the text, so "$" holds and the match arrives well
  // within the limits.
  EXPECT_EQ(regex->find("aaa"), RegexOutcome::Match);
}

TEST(RegexTest, OnePatternSearchesOnSeveralThreadsAtOnce) {
  // All threads call search on this single object, so search has to work when several threads call
  // it concurrently.
  auto regex = Regex::compile("id=(\\d+)", false);
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The numbers differ across all threads (t*1000+i with i below 200), so text leaked from
        // another thread's search fails the comparison.
        const std::string number = std::to_string(t * 1000 + i);
        if (regex->search("x id=" + number + " y", 1).groupText == number) ++right;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 6 threads times 200 searches gives 1200 correct answers.
  EXPECT_EQ(right.load(), 1200);
}

TEST(RegexTest, TheCacheKeepsItsBoundAndTellsCaseApart) {
  // The cache holds at most 2 entries.
  kw::RegexCache cache(2);
  auto first = cache.get("a", false);
  EXPECT_EQ(cache.get("a", false), first);
  // The case flag is part of the key, so this call compiles a second object.
  EXPECT_NE(cache.get("a", true), first);
  // A pattern that fails to compile is stored as a null entry and takes a slot. That makes three
  // insertions into two slots, so ("a", false), the least recently used entry, is evicted.
  EXPECT_EQ(cache.get("(", false), nullptr);  // remembered as not compiling
  EXPECT_EQ(cache.size(), 2u);
  // The evicted entry is compiled again, so this returns a different pointer.
  EXPECT_NE(cache.get("a", false), first) << "the least recently used entry went";
}

}  // namespace
