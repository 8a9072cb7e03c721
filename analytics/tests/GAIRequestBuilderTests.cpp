/*
 * Checks how a stored hit, a timestamp plus a parameter dictionary, becomes a query string, how
 * GET and POST requests are built from it, and how the compression helpers frame data and refuse
 * bad data. The fixture's manual clock sets the builder's idea of now. The expected hit and queue
 * times therefore follow from the seconds each test advances or sets. The request tests compress
 * bodies with each framing and inflate them back to compare them with the plain payload.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "analytics/GAICompressionUtil.h"
#include "analytics/GAIRequestBuilder.h"
#include "analytics/tests/DispatcherTestSupport.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

using kw::Value;

// Copies the characters of text byte for byte into a kw::Data, the form the compression helpers
// take.
kw::Data bytes(const std::string& text) {
  return kw::Data(text.begin(), text.end());
}

// The reverse of bytes, used to compare an inflated body with the original payload.
std::string text(const kw::Data& data) {
  return std::string(data.begin(), data.end());
}

class GAIRequestBuilderTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    analytics_test::quietDispatchTimers();  // logging made the facade and its dispatcher
    DeviceRootTest::TearDown();
  }
  // Declared before builder_, so it is constructed first and destroyed last. The tests move its
  // wall time, and the builder's hit and queue times follow it.
  kw::ScopedManualClock clock_;
  GAIRequestBuilder builder_;
};

TEST_F(GAIRequestBuilderTest,
       AStoredScreenViewEncodesItsWireKeysThenHitAndQueueTimesAndCacheBuster) {
  // The stored time is read before the clock moves, so the hit is 5 ms old when built: 0.005 s
  // advanced gives qt=5.
  const double stored = clock_.clock().wallNow().secondsSince1970;
  clock_.advanceSeconds(0.005);
  // The parameters mix what is kept and what is dropped. "useSecure" has no leading ampersand,
  // "&gone" is null and "&list" is an array, and none of these three reach the query. An empty
  // value gives the bare key, and a number gives its decimal text.
  const kw::Dictionary hit =
      kw::dict({{"timestamp", kw::Date{stored}},
                {"parameters", kw::dict({{"&t", "screenview"},
                                         {"&cd", "Swap Mode - Chinese & Co"},
                                         {"useSecure", "0"},
                                         {"&z", "42"},
                                         {"&empty", ""},
                                         {"&one", 1},
                                         {"&gone", Value()},
                                         {"&list", kw::Array{Value("x")}}})}});
  // Keys lose their ampersand and appear in key order. ht is the stored time in whole milliseconds
  // and qt follows it, while the cache buster "z" comes last. In the value, the blanks become '+'
  // and '&' becomes %26.
  EXPECT_EQ(builder_.parametersForHit(hit),
            "cd=Swap+Mode+-+Chinese+%26+Co&empty&one=1&t=screenview&ht=" +
                std::to_string(static_cast<uint64_t>(stored * 1000)) + "&qt=5&z=42");
  // A hit sent within the millisecond it was stored carries no queue time.
  clock_.clock().setWallTime(kw::Date{stored});
  EXPECT_EQ(builder_.parametersForHit(kw::dict(
                {{"timestamp", kw::Date{stored}}, {"parameters", kw::dict({{"&t", "event"}})}})),
            "t=event&ht=" + std::to_string(static_cast<uint64_t>(stored * 1000)));
}

// Times come back from store files as they were written: whatever they hold, the hit time
// is a count of milliseconds and the queue time is left out when it is no positive number.
TEST_F(GAIRequestBuilderTest, OddStoredTimesGiveBoundedHitTimes) {
  // Used only to make a timestamp one minute ahead of the clock.
  const double now = clock_.clock().wallNow().secondsSince1970;
  struct Case {
    double stored;
    std::string expected;
  };
  // Read case by case: 1e300 and infinity cap ht at the largest uint64_t, and NaN gives ht=0.
  // -1e300 gives ht=0 and caps qt at the largest int64_t, because now minus that time is far
  // beyond it. A time a minute ahead gives a negative queue time, so qt is left out.
  const Case cases[] = {
      {1e300, "t=event&ht=18446744073709551615"},
      {std::numeric_limits<double>::infinity(), "t=event&ht=18446744073709551615"},
      {std::numeric_limits<double>::quiet_NaN(), "t=event&ht=0"},
      {-1e300, "t=event&ht=0&qt=9223372036854775807"},
      {now + 60, "t=event&ht=" + std::to_string(static_cast<uint64_t>((now + 60) * 1000))},
  };
  // Streaming c.stored into the message names the failing case.
  for (const Case& c : cases) {
    EXPECT_EQ(builder_.parametersForHit(kw::dict({{"timestamp", kw::Date{c.stored}},
                                                  {"parameters", kw::dict({{"&t", "event"}})}})),
              c.expected)
        << c.stored;
  }
}

TEST_F(GAIRequestBuilderTest, RequestsCarryTheCommonHeadersAndTheirBody) {
  // The query is appended after a '?', and a GET carries no body.
  const kw::URLRequest get = builder_.requestGetUrl("http://127.0.0.1:9/collect", "t=event");
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "http://127.0.0.1:9/collect?t=event");
  EXPECT_FALSE(get.body.has_value());
  EXPECT_EQ(get.valueForHTTPHeaderField("content-type"),
            "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(get.valueForHTTPHeaderField("User-Agent"), builder_.userAgent());

  struct Case {
    uint64_t compression;
    std::optional<std::string> encoding;
  };
  // Two hits joined by a newline; after inflation the body must match this text exactly.
  const std::string payload = "t=event&ec=a\nt=event&ec=b";
  // 7 is no known compression value, so that body goes plain with no Content-Encoding header, like
  // the uncompressed case.
  for (const Case& c :
       {Case{kGAICompressionNone, std::nullopt}, Case{kGAICompressionDeflate, "deflate"},
        Case{kGAICompressionGzip, "gzip"}, Case{7, std::nullopt}}) {
    SCOPED_TRACE(c.compression);
    const kw::URLRequest post = builder_.requestPostUrl("http://h/batch", payload, c.compression);
    EXPECT_EQ(post.method, "POST");
    ASSERT_TRUE(post.body.has_value());
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Encoding"), c.encoding);
    // Content-Length counts the bytes actually sent, so for the compressed cases it is the
    // compressed size, not the payload's.
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Length"), std::to_string(post.body->size()));
    // The one inflater takes both the deflate and the gzip body; bodies without an encoding are
    // compared as they are.
    const auto decoded =
        c.encoding ? GAICompressionUtil::gai_dataByInflatingData(*post.body) : post.body;
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(text(*decoded), payload);
  }
  // An empty body cannot be compressed: it goes as it is, without claiming an encoding.
  const kw::URLRequest empty = builder_.requestPostUrl("http://h/batch", "", kGAICompressionGzip);
  EXPECT_FALSE(empty.valueForHTTPHeaderField("Content-Encoding").has_value());
  EXPECT_EQ(empty.valueForHTTPHeaderField("Content-Length"), "0");
}

TEST(GAICompressionUtilTest, EachFramingRoundTripsAndOnlyTheMatchingInflaterAcceptsIt) {
  std::string body;
  // A 200-line, highly repetitive body, so that gzip can shrink it below a quarter of its size.
  for (int i = 0; i < 200; ++i) body += "t=screenview&cd=Screen+" + std::to_string(i) + "\n";
  const kw::Data input = bytes(body);
  const auto gzip = GAICompressionUtil::gai_dataByGzippingData(input);
  const auto zlib = GAICompressionUtil::gai_dataByDeflatingData(input, 9);
  const auto raw = GAICompressionUtil::gai_dataByRawDeflatingData(input, 0);  // level 1
  ASSERT_TRUE(gzip && zlib && raw);
  // The first two gzip bytes are the format's fixed magic number, and the zlib stream starts with
  // its usual header byte; these checks tell the framings apart.
  EXPECT_EQ((*gzip)[0], 0x1f);
  EXPECT_EQ((*gzip)[1], 0x8b);
  EXPECT_EQ((*zlib)[0], 0x78);
  EXPECT_LT(gzip->size(), input.size() / 4);

  // gai_dataByInflatingData accepts both gzip and zlib framing, but raw deflate needs the raw
  // inflater, and each inflater refuses the other's input.
  EXPECT_EQ(GAICompressionUtil::gai_dataByInflatingData(*gzip), input);
  EXPECT_EQ(GAICompressionUtil::gai_dataByInflatingData(*zlib), input);
  EXPECT_EQ(GAICompressionUtil::gai_dataByRawInflatingData(*raw), input);
  EXPECT_FALSE(GAICompressionUtil::gai_dataByInflatingData(*raw).has_value());
  EXPECT_FALSE(GAICompressionUtil::gai_dataByRawInflatingData(*gzip).has_value());
}

TEST(GAICompressionUtilTest, EmptyDamagedTruncatedAndTrailingInputIsRefused) {
  const kw::Data input = bytes(std::string(5000, 'a') + "tail");
  const auto gzip = GAICompressionUtil::gai_dataByGzippingData(input);
  ASSERT_TRUE(gzip);
  // truncated loses its last six bytes, trailing gains one zero byte after a complete stream, and
  // damaged has one byte inverted. The inflater must refuse every one of them, as well as text
  // that was never compressed.
  kw::Data truncated(gzip->begin(), gzip->end() - 6);
  kw::Data trailing = *gzip;
  trailing.push_back(0);
  kw::Data damaged = *gzip;
  damaged[12] ^= 0xff;
  const kw::Data garbage = bytes("not compressed at all");
  // Compressing nothing is refused rather than giving an empty stream, and so is a null pointer
  // with a nonzero length.
  EXPECT_FALSE(GAICompressionUtil::gai_dataByGzippingData(kw::Data{}).has_value());
  EXPECT_FALSE(GAICompressionUtil::gai_dataByGzippingBytes(nullptr, 10).has_value());
  EXPECT_FALSE(GAICompressionUtil::gai_dataByInflatingData(kw::Data{}).has_value());
  for (const kw::Data* bad :
       std::initializer_list<const kw::Data*>{&truncated, &trailing, &damaged, &garbage}) {
    EXPECT_FALSE(GAICompressionUtil::gai_dataByInflatingData(*bad).has_value());
  }
}

}  // namespace
