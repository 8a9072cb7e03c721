// The stored form of data-layer values: exact round trips of every kind of value, the bytes
// of the documented format, malformed archives refused, and rows in the platform's keyed
// archive form still read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "TAGDataLayerTest.h"
#include "platform/foundation/KeyedArchiver.h"
#include "tagmanager/datalayer/TAGDataLayerValueArchive.h"

using tagtest::json;

namespace {

// Tests the stored form of data-layer values, using the helper below to turn literal text into
// archive bytes. Every kind of value, including deep maps and lists, must come back from archive
// and unarchive equal and of the same type. Writing must produce the exact byte layout. Malformed
// input must make unarchive return no value. Nesting must stop at kMaxDepth when writing and when
// reading. Unarchive must also read data made by the platform's keyed archiver.
kw::Data bytes(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

TEST(TAGDataLayerValueArchiveTest, EveryValueComesBackExactly) {
  const kw::Value values[] = {
      kw::Value(),
      kw::Value(true),
      kw::Value(false),
      kw::Value(0),
      kw::Value(1),
      kw::Value(std::numeric_limits<int64_t>::min()),
      kw::Value(std::numeric_limits<int64_t>::max()),
      kw::Value(0.1),
      kw::Value(3.0),
      kw::Value(-2.5e-300),
      kw::Value(std::numeric_limits<double>::denorm_min()),
      kw::Value(std::numeric_limits<double>::infinity()),
      kw::Value(""),
      kw::Value(std::string("nul \0 inside", 12)),
      kw::Value(std::string("\xff\xfe not UTF-8")),
      kw::Value("ünïcödé ✓"),
      kw::Value(kw::Data{0, 1, 255}),
      kw::Value(kw::Date{1767225600.123456789}),
      json(R"([1, "a", [null, true], {"k": 1.5}, []])"),
      json(R"({"k": {"n": [1, 2]}, "e": {}, "": "empty key", "l": []})"),
  };
  // Each value makes a full round trip; the type is compared as well as the value, so a value must
  // keep its kind, not just compare equal.
  for (const kw::Value& value : values) {
    SCOPED_TRACE(value.description());
    kw::Result<kw::Data> archive = TAGDataLayerValueArchive::archive(value);
    ASSERT_TRUE(archive.ok());
    std::optional<kw::Value> back = TAGDataLayerValueArchive::unarchive(archive.value());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
    EXPECT_EQ(back->type(), value.type());
  }
  // Bits survive where equality cannot tell: the sign of zero and NaN payloads.
  auto negativeZero = TAGDataLayerValueArchive::unarchive(
      TAGDataLayerValueArchive::archive(kw::Value(-0.0)).value());
  // Equality cannot check these two: -0.0 compares equal to 0.0, and NaN never equals itself. So
  // the sign bit and NaN-ness are checked directly.
  EXPECT_TRUE(std::signbit(*negativeZero->asReal()));
  auto nan = TAGDataLayerValueArchive::unarchive(
      TAGDataLayerValueArchive::archive(kw::Value(std::nan(""))).value());
  EXPECT_TRUE(std::isnan(*nan->asReal()));
}

TEST(TAGDataLayerValueArchiveTest, WritesTheDocumentedBytes) {
  const kw::Value value = json(R"({"a": [1, "x"], "b": null})");
  // Traced: header "TAGV" plus version 1, then "m" with count 2. Key "a" (length 1) maps to "a"
  // with count 2, holding "i" with 1 as eight little-endian bytes and "s" of length 1, "x". Key
  // "b" maps to "n", null. The keys appear in ascending order.
  const std::string expected = std::string("TAGV\x01", 5) + "m\x02" +
                               "\x01"
                               "a" +
                               "a\x02" + "i\x01" + std::string(7, '\0') + "s\x01x" +
                               "\x01"
                               "b" +
                               "n";
  EXPECT_EQ(TAGDataLayerValueArchive::archive(value).value(), bytes(expected));
  // Lengths past 127 take two bytes.
  const kw::Data text = TAGDataLayerValueArchive::archive(kw::Value(std::string(200, 'z'))).value();
  EXPECT_EQ(text.size(), 5u + 1 + 2 + 200);
  // 200 is written as a base-128 varint: low seven bits 72 with the continuation bit set give
  // 0xc8, and 200 >> 7 gives 1. The total is 5 header bytes, 1 tag, 2 length bytes and 200 chars.
  EXPECT_EQ(text[6], 0xc8);
  EXPECT_EQ(text[7], 0x01);
}

TEST(TAGDataLayerValueArchiveTest, RefusesMalformedArchives) {
  const std::string head("TAGV\x01", 5);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no value", head},
      {"other version", std::string("TAGV\x02n", 6)},
      {"unknown tag", head + "x"},
      {"trailing bytes", head + "nn"},
      {"short integer", head + "i\x01\x02"},
      {"string longer than the bytes", head + "s\x05" + "abc"},
      {"count beyond the bytes", head + "a\x7f" + "n"},
      {"varint without end", head + "s" + std::string(10, '\xff')},
      {"varint of 64 bits", head + "s" + std::string(9, '\xff') + "\x01"},
      {"keys out of order", head + "m\x02" +
                                "\x01"
                                "b" +
                                "n" +
                                "\x01"
                                "a" +
                                "n"},
      {"a key twice", head + "m\x02" +
                          "\x01"
                          "a" +
                          "n" +
                          "\x01"
                          "a" +
                          "n"},
      {"truncated map", head + "m\x02" +
                            "\x01"
                            "a" +
                            "n"},
      {"broken keyed archive", "bplist00\xff"},
  };
  // Each malformed case must give an empty optional. A refused order of map keys, a repeated key,
  // a count or length past the end, and bytes left over after the value all count as malformed.
  for (const auto& c : cases) {
    EXPECT_FALSE(TAGDataLayerValueArchive::unarchive(bytes(c.bytes)).has_value()) << c.name;
  }
}

TEST(TAGDataLayerValueArchiveTest, NestingIsLimitedBothWays) {
  kw::Value deepest = kw::Value(1);
  // kMaxDepth arrays wrapped around a leaf is the deepest value that must still round-trip.
  for (size_t i = 0; i < TAGDataLayerValueArchive::kMaxDepth; ++i) {
    deepest = kw::Value(kw::Array{deepest});
  }
  kw::Result<kw::Data> archive = TAGDataLayerValueArchive::archive(deepest);
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(TAGDataLayerValueArchive::unarchive(archive.value()), deepest);

  // One more level is refused when writing. The loop below adds kMaxDepth + 1 one-element arrays,
  // so reading refuses the same depth.
  EXPECT_FALSE(TAGDataLayerValueArchive::archive(kw::Value(kw::Array{deepest})).ok());
  std::string tooDeep("TAGV\x01", 5);
  for (size_t i = 0; i <= TAGDataLayerValueArchive::kMaxDepth; ++i) tooDeep += "a\x01";
  tooDeep += "n";
  EXPECT_FALSE(TAGDataLayerValueArchive::unarchive(bytes(tooDeep)).has_value());
}

TEST(TAGDataLayerValueArchiveTest, ReadsThePlatformsKeyedArchives) {
  const kw::Value value = json(R"({"user": ["7", 1.5, true, null]})");
  // Data written by the platform's keyed archiver, rather than the "TAGV" format, is still read
  // back to the same value.
  kw::Result<kw::Data> keyed = kw::archivedDataWithRootObject(value);
  ASSERT_TRUE(keyed.ok());
  EXPECT_EQ(TAGDataLayerValueArchive::unarchive(keyed.value()), value);
}

}  // namespace
