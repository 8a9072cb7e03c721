// The string codec: the RFC 4648 test vectors for every ready-made alphabet, and the edge
// cases of padding, synonyms, ignored characters and leftover bits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ads/core/DUZStringEncoding/GAD_DUZStringEncoding.h"
#include "platform/foundation/Exception.h"

namespace {

using Encoding = std::shared_ptr<GAD_DUZStringEncoding>;

// Every ready-made alphabet with the encodings of the RFC 4648 inputs "", "f", "fo", ...
struct Alphabet {
  const char* name;
  Encoding encoding;
  const char* encoded[7];
};

std::vector<Alphabet> readyMadeAlphabets() {
  return {
      {"base64",
       GAD_DUZStringEncoding::rfc4648Base64StringEncoding(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
      {"base64url",
       GAD_DUZStringEncoding::rfc4648Base64WebsafeStringEncoding(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
      {"base32",
       GAD_DUZStringEncoding::rfc4648Base32StringEncoding(),
       {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"}},
      {"base32hex",
       GAD_DUZStringEncoding::rfc4648Base32HexStringEncoding(),
       {"", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"}},
      {"base16",
       GAD_DUZStringEncoding::hexStringEncoding(),
       {"", "66", "666F", "666F6F", "666F6F62", "666F6F6261", "666F6F626172"}},
      {"crockford",
       GAD_DUZStringEncoding::crockfordBase32StringEncoding(),
       {"", "CR", "CSQG", "CSQPY", "CSQPYRG", "CSQPYRK1", "CSQPYRK1E8"}},
      {"binary",
       GAD_DUZStringEncoding::binaryStringEncoding(),
       {"", "01100110", "0110011001101111", "011001100110111101101111",
        "01100110011011110110111101100010", "0110011001101111011011110110001001100001",
        "011001100110111101101111011000100110000101110010"}},
  };
}

TEST(GADStringEncodingTest, RFC4648Vectors) {
  const char* inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  for (const Alphabet& alphabet : readyMadeAlphabets()) {
    for (size_t i = 0; i < 7; ++i) {
      SCOPED_TRACE(std::string(alphabet.name) + " " + inputs[i]);
      EXPECT_EQ(alphabet.encoding->encodeString(inputs[i]), alphabet.encoded[i]);
      EXPECT_EQ(alphabet.encoding->stringByDecoding(alphabet.encoded[i]), inputs[i]);
    }
  }
  // The URL-safe alphabet differs where the standard one has "+" and "/".
  const kw::Data high = {0xfb, 0xff};
  EXPECT_EQ(GAD_DUZStringEncoding::rfc4648Base64StringEncoding()->encode(high), "+/8=");
  EXPECT_EQ(GAD_DUZStringEncoding::rfc4648Base64WebsafeStringEncoding()->encode(high), "-_8=");
}

TEST(GADStringEncodingTest, DecodingEdgeCases) {
  const Encoding base64 = GAD_DUZStringEncoding::rfc4648Base64StringEncoding();
  struct Case {
    Encoding encoding;
    const char* text;
    std::optional<std::string> decoded;
  };
  const Encoding hex = GAD_DUZStringEncoding::hexStringEncoding();
  const Encoding crockford = GAD_DUZStringEncoding::crockfordBase32StringEncoding();
  const Case cases[] = {
      {base64, "Zg", "f"},
      {base64, "Zg==", "f"},
      {base64, "Zg=====", "f"},
      {base64, "Zg=\n=", std::nullopt},
      {base64, "Z g==", std::nullopt},
      {base64, "Zg==Zg", std::nullopt},  // a value after padding
      {base64, "Zh==", std::nullopt},    // leftover bits that are not zero
      {base64, "Zm9v\xc3\xa9", std::nullopt},
      {hex, "666f6F", "foo"},
      {hex, "6G", std::nullopt},
      {crockford, "oO", std::string(1, '\0')},
      {crockford, "C5Iil", std::nullopt},  // leftover bits
      {crockford, "U0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<kw::Data> bytes = c.encoding->decode(c.text);
    EXPECT_EQ(bytes.has_value(), c.decoded.has_value());
    if (bytes && c.decoded) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.decoded);
    }
  }
  // Crockford reads "I", "i", "L", "l" as one and "O", "o" as zero.
  EXPECT_EQ(crockford->decode("1I"), crockford->decode("il"));
  EXPECT_EQ(crockford->decode("00"), crockford->decode("Oo"));
  // Undecodable UTF-8 gives no text.
  EXPECT_EQ(hex->stringByDecoding("FF"), std::nullopt);
}

// Long texts are read a whole group at a time until a group holds anything but values; what
// follows such a group must decode, or fail, exactly as a short text does.
TEST(GADStringEncodingTest, LongTextsDecodeLikeShortOnes) {
  const Encoding base64 = GAD_DUZStringEncoding::rfc4648Base64StringEncoding();
  const std::string groups = "Zm9vYmFyZm9vYmFyZm9vYmFy";  // "foobar" three times
  const std::string plain = "foobarfoobarfoobar";
  struct Case {
    std::string tail;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"", plain},
      {"Zg==", plain + "f"},
      {"Zg", plain + "f"},
      {"Zg=\n=", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zg==Zm9v", std::nullopt},  // a value after padding
      {"Zm9vZh==", std::nullopt},  // leftover bits that are not zero
      {"Zm9v\xc3\xa9", std::nullopt},
      {std::string("Zm9v\0Zm=v", 9), plain + "foo"},     // the text ends at its first NUL
      {std::string("Zm9v\0\xc3\xa9", 7), std::nullopt},  // but all of it must be ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::optional<kw::Data> bytes = base64->decode(groups + c.tail);
    ASSERT_EQ(bytes.has_value(), c.decoded.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.decoded);
    }
  }
  Encoding hex = GAD_DUZStringEncoding::stringEncodingWithString("0123456789abcdef");
  hex->ignoreCharacters(" -");
  EXPECT_EQ(hex->stringByDecoding("666f6f626172 666f-6f626172"), "foobarfoobar");
}

// Random bytes of every length up to a few groups come back from every ready-made alphabet.
TEST(GADStringEncodingTest, RandomBytesRoundTripEveryAlphabet) {
  std::mt19937 random(4648);
  for (const Alphabet& alphabet : readyMadeAlphabets()) {
    for (size_t length = 0; length < 70; ++length) {
      kw::Data data(length);
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
      const std::string text = alphabet.encoding->encode(data);
      ASSERT_EQ(alphabet.encoding->decode(text), data) << alphabet.name << " " << text;
    }
  }
}

TEST(GADStringEncodingTest, AlphabetsSetUpAndDescription) {
  EXPECT_EQ(GAD_DUZStringEncoding::stringEncodingWithString("abc"), nullptr);
  EXPECT_EQ(GAD_DUZStringEncoding::stringEncodingWithString(""), nullptr);
  EXPECT_EQ(GAD_DUZStringEncoding::stringEncodingWithString(std::string(129, 'a')), nullptr);
  EXPECT_EQ(GAD_DUZStringEncoding::stringEncodingWithString("aa"), nullptr);
  EXPECT_EQ(GAD_DUZStringEncoding::stringEncodingWithString("a\xc3\xa9"), nullptr);
  std::string all;
  for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
  Encoding base128 = GAD_DUZStringEncoding::stringEncodingWithString(all);
  ASSERT_NE(base128, nullptr);
  // A text ends at its first NUL, which this alphabet has for 0: bytes without a zero group.
  const kw::Data bytes = {0xff, 0xfe, 0xfd, 0xfb, 0xf7, 0xef, 0xdf};
  EXPECT_EQ(base128->encode(bytes).size(), 8u);
  EXPECT_EQ(base128->decode(base128->encode(bytes)), bytes);

  Encoding custom = GAD_DUZStringEncoding::stringEncodingWithString("0123456789abcdef");
  custom->ignoreCharacters(" -");
  EXPECT_EQ(custom->stringByDecoding("66 6f-6f"), "foo");
  try {
    custom->ignoreCharacters("a");
    ADD_FAILURE() << "mapping a character twice must raise";
  } catch (const kw::Exception& exception) {
    EXPECT_EQ(exception.name(), "NSInternalInconsistencyException");
    EXPECT_EQ(exception.reason(), "Character already mapped");
  }
  custom->setPaddingChar('*');
  custom->setDoPad(true);
  EXPECT_EQ(custom->encodeString("f"), "66");
  EXPECT_EQ(custom->stringByDecoding("66**"), "f");
  EXPECT_EQ(GAD_DUZStringEncoding::binaryStringEncoding()->description(),
            "<Base2 StringEncoder: <3031>>");
  EXPECT_EQ(GAD_DUZStringEncoding::rfc4648Base32StringEncoding()->encode({0x42}).size(), 8u);
  // Padding needs a padding character: without one the text stays unpadded, never NULs.
  Encoding crockford = GAD_DUZStringEncoding::crockfordBase32StringEncoding();
  crockford->setDoPad(true);
  EXPECT_EQ(crockford->encodeString("f"), "CR");
}

}  // namespace
