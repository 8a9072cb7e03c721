/*
 * Checks kw::format, a printf-style formatter that takes typed C++ arguments, by comparing its
 * output with expected strings. The strings cover the log lines the system itself writes, integer,
 * real, character and pointer conversions, %@ descriptions of values and objects, and arguments
 * that are missing or of the wrong type. Each test builds a list of got/want pairs and hands it to
 * expectAll, which compares each pair and names the index of any pair that fails.
 */
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Format.h"

namespace {

using kw::format;
using kw::Value;

// One formatted result and the string it must equal.
struct Case {
  std::string got;
  std::string want;
};

void expectAll(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index is printed because two strings alone may not show which entry of the list failed.
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

struct Described {
  // %@ prints what description() returns, whether the object is passed directly or through a
  // shared_ptr.
  std::string description() const { return "<Described: 0x1>"; }
};

TEST(FormatTest, FormatsTheSystemsOwnLines) {
  // %@ takes C strings, std::string and string_view alike; "%%" gives one percent sign. "%.*f"
  // takes precision 2 from the arguments, and 1.005 prints as "1.00" because the double stored is
  // just below 1.005.
  expectAll({
      {format("%@ %@ %s (%@:%d): ", "DadozaAnalytics", "3.10", "-[GAI init]", std::string("GAI.m"),
              42),
       "DadozaAnalytics 3.10 -[GAI init] (GAI.m:42): "},
      {format("%@.font/%@", std::string_view("Comic"), "Regular.ttf"), "Comic.font/Regular.ttf"},
      {format("%@\n\n%@\n%@", "TXT_PARTIAL_ERROR_1", "a\nb", "TXT_PARTIAL_ERROR_2"),
       "TXT_PARTIAL_ERROR_1\n\na\nb\nTXT_PARTIAL_ERROR_2"},
      {format("&cd%lu", uint64_t{3}), "&cd3"},
      {format("%dx%d", 320, 480), "320x480"},
      {format("%02x%02x", 0x0a, 255), "0aff"},
      {format("%.*f", 2, 1.005), "1.00"},
      {format("%06d", -42), "-00042"},
      {format("{[0x%llx + %lu] %@}", uint64_t{0x1000}, 16ul, "main"), "{[0x1000 + 16] main}"},
      {format("Hit(s) dispatched: HTTP status %ld", -1L), "Hit(s) dispatched: HTTP status -1"},
      {format("100%%"), "100%"},
      {format("no conversions"), "no conversions"},
  });
}

TEST(FormatTest, IntegerConversionsWithFlagsWidthsAndLengths) {
  // Length modifiers narrow as in C: %hhd of 300 keeps the low byte, 300 - 256 = 44, and %hd of
  // 70000 gives 70000 - 65536 = 4464. %u of -1 wraps to 2^32 - 1 and %lu to 2^64 - 1. A negative
  // width taken from * aligns left.
  expectAll({
      {format("%d %i", 7, -7), "7 -7"},
      {format("%lld %llu", INT64_MIN, UINT64_MAX), "-9223372036854775808 18446744073709551615"},
      {format("%ld", int64_t{1} << 40), "1099511627776"},
      {format("%u", -1), "4294967295"},
      {format("%lu", -1), "18446744073709551615"},
      {format("%x %X %o", 255, 255, 8), "ff FF 10"},
      {format("%#x %#o", 255, 8), "0xff 010"},
      {format("%+d % d %+d", 5, 5, -5), "+5  5 -5"},
      {format("[%5d] [%-5d] [%05d]", 42, 42, 42), "[   42] [42   ] [00042]"},
      {format("[%*d] [%*d]", 5, 42, -5, 42), "[   42] [42   ]"},
      {format("%.3d", 7), "007"},
      {format("%hhd %hd %hu", 300, 70000, 70000), "44 4464 4464"},
      {format("%zu %qd %jd", size_t{9}, int64_t{-9}, intmax_t{1}), "9 -9 1"},
      {format("%d %d", true, 'A'), "1 65"},
  });
}

TEST(FormatTest, RealCharacterAndPointerConversions) {
  int local = 0;
  char expectedPointer[32];
  // The expected pointer text comes from the C library's own %p, because the address differs from
  // run to run.
  std::snprintf(expectedPointer, sizeof expectedPointer, "%p", static_cast<void*>(&local));
  // %c and %C write the character as UTF-8 bytes, and a zero character writes nothing. A 64-bit %C
  // argument is not cut to its low 32 bits. "%.0f" of 2.5 gives "2" and "%+.1f" of 1.25 gives
  // "+1.2", because ties round to even.
  expectAll({
      {format("%f", 1.5), "1.500000"},
      {format("%.2f|%8.3f|%-8.1f|", 3.14159, 2.5, 2.5), "3.14|   2.500|2.5     |"},
      {format("%g %g", 0.0001, 1e20), "0.0001 1e+20"},
      {format("%e %E", 12345.678, 0.5), "1.234568e+04 5.000000E-01"},
      {format("%.0f %+.1f", 2.5, 1.25), "2 +1.2"},
      {format("%c%c%c", 'o', 'k', 0x2713), "ok\xe2\x9c\x93"},
      {format("[%c]", 0), "[]"},
      {format("%c|%c|%C", 0x110000, 0xD800, uint64_t{0x100000041}),
       "\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd"},
      {format("%p", &local), expectedPointer},
      {format("%p", nullptr), "0x0"},
      {format("%f", 2.5f), "2.500000"},
  });
}

TEST(FormatTest, ObjectsPrintTheirDescriptions) {
  // A dictionary prints in property-list style over several lines: nested arrays are indented four
  // more spaces, and strings that contain a space are quoted.
  Value dictionary(kw::dict({{"a", 1}, {"b", kw::Array{Value("x y")}}}));
  std::optional<std::string> none;
  std::optional<std::string> some = "v";
  auto object = std::make_shared<Described>();
  std::shared_ptr<Described> noObject;
  // Null pointers, empty optionals and empty shared_ptrs all print "(null)". Width and precision
  // apply to %@ as they do to %s, and %.2s counts characters, not bytes: a string of three
  // two-or-one-byte characters keeps its first two, and "%3s" pads a one-character, two-byte
  // string with two spaces.
  expectAll({
      {format("%@", dictionary), "{\n    a = 1;\n    b =     (\n        \"x y\"\n    );\n}"},
      {format("%@ %@ %@", Value(), Value(true), Value(2.5)), "(null) 1 2.5"},
      {format("%@|%s", nullptr, static_cast<const char*>(nullptr)), "(null)|(null)"},
      {format("%@ %@", none, some), "(null) v"},
      {format("%@ %@ %@", Described{}, object, noObject),
       "<Described: 0x1> <Described: 0x1> (null)"},
      {format("Cannot initiate dispatcher: %@", kw::Error::make("GAI", 3, "down")),
       "Cannot initiate dispatcher: Error Domain=GAI Code=3 \"down\" "
       "UserInfo={NSLocalizedDescription=down}"},
      {format("%@ %@", 12, 0.5), "12 0.5"},
      {format("[%5@] [%-5@] [%.2@]", "ab", "ab", "abc"), "[   ab] [ab   ] [ab]"},
      {format("[%.2s] [%3s]", "\xc3\xa9t\xc3\xa9", "\xc3\xa9"), "[\xc3\xa9t] [  \xc3\xa9]"},
  });
}

TEST(FormatTest, MismatchesAndMissingArgumentsStaySafe) {
  // A missing argument or one that does not fit its conversion leaves the conversion's own text in
  // the output, except for %@ and %s, which print "(null)". Numbers convert between integer and
  // real: for %d 3.9 truncates to 3, and for %u -2.5 becomes -2 and then wraps to 4294967294.
  // "%2$@" picks an argument by its position, and a width argument that is no number is ignored.
  expectAll({
      {format("%@ and %s and %d", "one"), "one and (null) and %d"},
      {format("%d", "text"), "%d"},
      {format("%5.2f", std::string("text")), "%5.2f"},
      {format("%d", Value("12")), "%d"},
      {format("%d %f", Value(7), Value(1)), "7 1.000000"},
      {format("%d %u", 3.9, -2.5), "3 4294967294"},
      {format("%f", 2), "2.000000"},
      {format("%s", 42), "42"},
      {format("%2$@ %1$@ %2$@", "a", "b"), "b a b"},
      {format("%3$@", "a"), "(null)"},
      {format("%k %", 1), "%k %"},
      {format("%*d", "wide", 5), "5"},
      {format("tail %l"), "tail %l"},
  });
  // Absurd widths are capped instead of allocating without bound.
  EXPECT_EQ(format("%999999999999d", 1).size(), static_cast<size_t>(kw::kMaxFormatWidth));
  // Precision is capped at the same limit, and the leading "1." adds the two extra characters.
  EXPECT_EQ(format("%.999999999999f", 1.0).size(), static_cast<size_t>(kw::kMaxFormatWidth) + 2);
}

}  // namespace
