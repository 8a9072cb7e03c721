/*
 * Tests `encodeWholeGroups` and `decodeWholeGroups`, which turn bytes into one character per group
 * of `bits` bits and back, handling only the complete groups. Results are checked against fixed
 * texts for widths 1 to 7 and against `base64Encode`/`base64Decode` for width 6. Buffers are made
 * one character or byte larger than needed and filled with a marker, to catch any write beyond the
 * whole groups.
 */
#include "platform/text/BitGroups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/text/Base64.h"
#include "platform/text/Hex.h"

namespace {

// The standard Base64 alphabet, with index i standing for value i.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup indexed by ASCII code: the position in the alphabet, or -1 for a character not in
// it.
std::array<int32_t, 128> valuesOf(std::string_view alphabet) {
  std::array<int32_t, 128> values;
  values.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<int32_t>(i);
  }
  return values;
}

// Alphabet of all 128 ASCII codes, so each of the 128 seven-bit values maps to the character with
// that code.
std::string all128() {
  std::string alphabet;
  for (int c = 0; c < 128; ++c) alphabet.push_back(static_cast<char>(c));
  return alphabet;
}

kw::Data bytesOf(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

// Encodes into a buffer one character longer than needed, to see that nothing beyond the
// whole groups is written.
std::string encoded(const kw::Data& bytes, int bits, std::string_view alphabet, size_t* read) {
  // For example, 3 bytes at 6 bits give 24 / 6 = 4 characters, plus one `#` that must stay
  // untouched.
  std::string out(8 * bytes.size() / static_cast<size_t>(bits) + 1, '#');
  *read = kw::encodeWholeGroups(bytes, bits, alphabet, out.data());
  return out;
}

TEST(BitGroupsTest, EveryWidthEncodesAndDecodesItsWholeGroups) {
  struct Case {
    int bits;
    std::string alphabet;
    kw::Data bytes;  // one or more whole groups
    std::string text;
  };
  const Case cases[] = {
      {1, "01", bytesOf("f"), "01100110"},
      {2, "0123", bytesOf("fo"), "12121233"},
      {3, "01234567", bytesOf("foo"), "31467557"},
      {4, "0123456789ABCDEF", bytesOf("foo"), "666F6F"},
      {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", bytesOf("fooba"), "MZXW6YTB"},
      {6, std::string(kBase64), bytesOf("foobar"), "Zm9vYmFy"},
      {7, all128(), {0x80, 0, 0, 0, 0, 0, 1}, std::string("@") + std::string(6, '\0') + "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    size_t read = 0;
    EXPECT_EQ(encoded(c.bytes, c.bits, c.alphabet, &read), c.text + "#");
    EXPECT_EQ(read, c.bytes.size());
    kw::Data out(c.bytes.size(), 0);
    EXPECT_EQ(kw::decodeWholeGroups(c.text, c.bits, valuesOf(c.alphabet), out.data()),
              c.text.size());
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(BitGroupsTest, EncodingLeavesThePartialGroupAndAgreesWithBase64) {
  kw::Data bytes;
  // Sizes 0 to 19 cover every remainder modulo 3. For size 5, only 3 bytes are read, giving 4
  // characters followed by `#`.
  for (int size = 0; size < 20; ++size) {
    SCOPED_TRACE(size);
    size_t read = 0;
    const std::string text = encoded(bytes, 6, kBase64, &read);
    EXPECT_EQ(read, bytes.size() / 3 * 3);
    const std::string whole = kw::base64Encode(kw::Data(bytes.begin(), bytes.begin() + read));
    EXPECT_EQ(text.substr(0, whole.size()), whole);
    EXPECT_EQ(text[whole.size()], '#');
    bytes.push_back(static_cast<uint8_t>(size * 37 + 200));
  }
  size_t read = 0;
  // At four bits a byte is exactly one group, so no partial group is left and both bytes are
  // encoded.
  EXPECT_EQ(encoded({0xAB, 0x0F}, 4, "0123456789ABCDEF", &read), "AB0F#");
  EXPECT_EQ(read, 2u);
}

TEST(BitGroupsTest, DecodingStopsBeforeTheFirstGroupThatIsNotPlainValues) {
  std::array<int32_t, 128> values = valuesOf(kBase64);
  // A negative value other than -1 marks padding; value 64 does not fit in six bits and must not
  // be taken as data.
  values['='] = -2;
  values['!'] = 64;  // too wide for six bits
  struct Case {
    std::string text;
    size_t read;
  };
  const Case cases[] = {
      {"", 0},
      {"Zm9vYmFy", 8},
      {"Zm9vYg==", 4},            // a mark
      {"Zm9vYmFyZm9", 8},         // a partial group
      {"Zm9v Zm9v", 4},           // a character outside the alphabet
      {"Zm9vZm\xc3\xa9Zm9v", 4},  // outside ASCII
      {"Zm9vZm9\xc1", 4},         // outside ASCII, its low bits a value
      {"*m9vYmFy", 0},
      {"Zm9vYm!y", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kw::Data out(c.text.size() + 1, 0xEE);
    EXPECT_EQ(kw::decodeWholeGroups(c.text, 6, values, out.data()), c.read);
    // The read prefix is always made of whole groups, so `base64Decode` accepts it and gives the
    // bytes that should have been written.
    const kw::Data expected = *kw::base64Decode(c.text.substr(0, c.read));
    EXPECT_EQ(kw::Data(out.begin(), out.begin() + static_cast<ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(out[expected.size()], 0xEE);
  }
}

TEST(BitGroupsTest, UnusableWidthsOrAlphabetsDoNothing) {
  char out[16] = {};
  const kw::Data bytes = bytesOf("foobar");
  // Widths 0 and 8 and a negative width are not supported, and nothing is encoded or decoded.
  for (int bits : {0, 8, -1}) {
    EXPECT_EQ(kw::encodeWholeGroups(bytes, bits, all128(), out), 0u);
    EXPECT_EQ(
        kw::decodeWholeGroups("Zm9vYmFy", bits, valuesOf(kBase64), reinterpret_cast<uint8_t*>(out)),
        0u);
  }
  // Six bits need a 64-character alphabet; three characters are too few, so nothing is encoded.
  EXPECT_EQ(kw::encodeWholeGroups(bytes, 6, "ABC", out), 0u);
}

}  // namespace
