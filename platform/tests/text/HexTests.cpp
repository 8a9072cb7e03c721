/*
 * Tests hex encoding into a string or a caller's buffer, single digits in either case, and reading
 * digit values, covering every byte value.
 */
#include "platform/text/Hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace {

using kw::LetterCase;

TEST(HexTest, EncodesEachByteAsTwoDigitsInTheCaseAsked) {
  const kw::Data bytes = {0x00, 0x0F, 0xA0, 0xFF, 0x5C};
  EXPECT_EQ(kw::hexEncode(bytes), "000fa0ff5c");
  EXPECT_EQ(kw::hexEncode(bytes, LetterCase::Upper), "000FA0FF5C");
  EXPECT_EQ(kw::hexEncode(std::string_view("\0A", 2)), "0041");
  EXPECT_EQ(kw::hexEncode(kw::Data()), "");
}

TEST(HexTest, EncodingInPlaceWritesExactlyTwoDigitsPerByte) {
  const std::array<uint8_t, 3> bytes = {0xDE, 0xAD, 0x01};
  // Two spare bytes prefilled with `#` show that three bytes write six digits and nothing more.
  char buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // Returns the position just past the last digit written.
  char* end = kw::hexEncodeTo(bytes, buffer, LetterCase::Upper);
  EXPECT_EQ(end, buffer + 6);
  EXPECT_EQ(std::string(buffer, 8), "DEAD01##");
}

TEST(HexTest, DigitValuesReadBothCasesAndRefuseEverythingElse) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    int expected = -1;
    if (lower.find(c) != std::string::npos) expected = static_cast<int>(lower.find(c));
    // A digit found in either table gets its value; every other byte must give -1.
    if (upper.find(c) != std::string::npos) expected = static_cast<int>(upper.find(c));
    EXPECT_EQ(kw::hexDigitValue(c), expected) << i;
  }
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(kw::hexDigitValue(kw::hexDigit(v, LetterCase::Lower)), static_cast<int>(v));
    EXPECT_EQ(kw::hexDigitValue(kw::hexDigit(v, LetterCase::Upper)), static_cast<int>(v));
  }
  // 0x1A has low nibble 0xA, so the digit is `a`.
  EXPECT_EQ(kw::hexDigit(0x1A), 'a');  // only the low nibble counts
}

}  // namespace
