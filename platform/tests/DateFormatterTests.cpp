/*
 * Tests a formatter built from a pattern, a locale and a time zone. dateFromString gives a Date
 * only when the whole text matches the pattern, and stringFromDate writes in the formatter's zone.
 * A const formatter is also used by several threads at once.
 */
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/DateFormatter.h"

namespace {

using kw::Date;
using kw::DateFormatter;

// 1994-11-06 08:49:37 UTC, the example date of HTTP/1.1.
constexpr double kExample = 784111777.0;

TEST(DateFormatterTest, ReadsTheThreeHTTPDateFormsStrictly) {
  const DateFormatter rfc1123("EEE, dd MMM yyyy HH:mm:ss z", "en_US", "GMT");
  const DateFormatter asctime("EEE MMM d HH:mm:ss yyyy", "en_US", "GMT");
  const DateFormatter rfc850("EEEE, dd-MMM-yy HH:mm:ss z", "en_US", "GMT");
  struct Case {
    // A reference, so the formatters must outlive the case list.
    const DateFormatter& formatter;
    std::string text;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {rfc1123, "Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {asctime, "Sun Nov  6 08:49:37 1994", kExample},
      {rfc850, "Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      // Blanks after the date are allowed, anything else is not read at all.
      {rfc1123, "Sun, 06 Nov 1994 08:49:37 GMT  ", kExample},
      {rfc1123, "Sun, 06 Nov 1994 08:49:37 GMT garbage", std::nullopt},
      // Another form, a cut date, an impossible date, nothing, and bytes that are not text.
      {rfc1123, "Sun Nov  6 08:49:37 1994", std::nullopt},
      {rfc1123, "Sun, 06 Nov 1994", std::nullopt},
      {rfc1123, "Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {rfc1123, "", std::nullopt},
      {rfc1123, "\xff\xfe\x01", std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::optional<Date> got = cases[i].formatter.dateFromString(cases[i].text);
    // The ASSERT stops the test on a mismatch, so the dereference of `want` below only runs when
    // both hold a value.
    ASSERT_EQ(got.has_value(), cases[i].want.has_value()) << "case " << i;
    if (got) {
      EXPECT_DOUBLE_EQ(got->secondsSince1970, *cases[i].want) << "case " << i;
    }
  }
}

TEST(DateFormatterTest, WritesInItsZoneAndReadsBackWhatItWrote) {
  const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss", "en_US_POSIX", "GMT");
  EXPECT_EQ(formatter.stringFromDate(Date{kExample}), "Sun, 06 Nov 1994 08:49:37");
  const std::optional<Date> back = formatter.dateFromString("Sun, 06 Nov 1994 08:49:37");
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->secondsSince1970, kExample);

  const DateFormatter paris("yyyy-MM-dd HH:mm", "en_US_POSIX", "Europe/Paris");
  // Paris is one hour ahead of GMT in November, so 08:49 GMT is written as 09:49.
  EXPECT_EQ(paris.stringFromDate(Date{kExample}), "1994-11-06 09:49");
  // A date that cannot be written gives an empty string rather than an error.
  EXPECT_EQ(formatter.stringFromDate(Date{std::numeric_limits<double>::infinity()}), "");
}

TEST(DateFormatterTest, OneFormatterServesSeveralThreads) {
  const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss z", "en_US", "GMT");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread t moves t days ahead plus i seconds, so all 800 instants differ; the round trip
        // is exact only for whole seconds.
        const double when = kExample + t * 86400.0 + i;
        const std::optional<Date> back =
            formatter.dateFromString(formatter.stringFromDate(Date{when}));
        // Each thread counts only in its own slot, so the counts need no lock.
        if (!back || back->secondsSince1970 != when) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
