/*
 * Tests TAGDuzStringEncoding, a codec built from an alphabet whose size fixes how many bits each
 * character carries, along with the fixed TAGBase16 and TAGBase64Encoder helpers. Each codec is a
 * value: the tests copy a ready-made one and change its padding, synonyms and ignored characters
 * on the copy. Decoding bad text gives std::nullopt, while misuse of the setters and bad base16
 * input raise a kw::Exception, which `raised` turns into a name and reason to compare. The tests
 * cover which alphabets are accepted, the standard RFC 4648 vectors, padding group sizes, and
 * random round trips through every ready-made alphabet.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "tagmanager/support/TAGDuzStringEncoding.h"

namespace {

// Copies only the characters, with no terminator, so "" gives empty data.
kw::Data bytes(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

// Runs `action` and returns the name and reason of the kw::Exception it raises.
std::optional<std::pair<std::string, std::string>> raised(const std::function<void()>& action) {
  // Only kw::Exception is caught, so any other exception escapes and fails the test; std::nullopt
  // means the action threw nothing.
  try {
    action();
  } catch (const kw::Exception& exception) {
    return std::make_pair(exception.name(), exception.reason());
  }
  return std::nullopt;
}

// Holds a factory rather than a codec, so each loop starts from a fresh, unmodified encoding; the
// name labels failure messages.
struct NamedEncoding {
  const char* name;
  TAGDuzStringEncoding (*make)();
};

const NamedEncoding kReadyMade[] = {
    {"binary", TAGDuzStringEncoding::binaryStringEncoding},
    {"hex", TAGDuzStringEncoding::hexStringEncoding},
    {"base32", TAGDuzStringEncoding::rfc4648Base32StringEncoding},
    {"base32hex", TAGDuzStringEncoding::rfc4648Base32HexStringEncoding},
    {"crockford", TAGDuzStringEncoding::crockfordBase32StringEncoding},
    {"base64", TAGDuzStringEncoding::rfc4648Base64StringEncoding},
    {"base64url", TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding},
};

TEST(TAGDuzStringEncodingTest, UnusableAlphabetsYieldNoCodec) {
  std::string all128;
  for (int c = 0; c < 128; ++c) all128.push_back(static_cast<char>(c));
  struct Case {
    std::string alphabet;
    bool usable;
  };
  // The accepted sizes here are 2, 4, 8 and 128, all powers of two. Sizes 0, 1, 3 and 7 are
  // refused, and so are 256 characters. "0012" has size four but repeats a character and is
  // refused too.
  const Case cases[] = {
      {"", false},
      {"0", false},
      {"012", false},
      {"01", true},
      {"0123", true},
      {"0012", false},
      {"0123456", false},
      {"01234567", true},
      {std::string(256, 'a'), false},
      {all128, true},
      {all128 + all128, false},
      {"0123456789ABCDE\xC3\xA9", false},  // not ASCII
  };
  for (const Case& c : cases) {
    // The message streams the size and not the alphabet, since all128 holds unprintable
    // characters.
    EXPECT_EQ(TAGDuzStringEncoding::stringEncodingWithString(c.alphabet).has_value(), c.usable)
        << c.alphabet.size();
  }
}

// RFC 4648, section 10.
TEST(TAGDuzStringEncodingTest, Rfc4648Vectors) {
  const char* const inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  struct Case {
    const char* name;
    TAGDuzStringEncoding encoding;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      {"base16",
       TAGDuzStringEncoding::hexStringEncoding(),
       {"", "66", "666F", "666F6F", "666F6F62", "666F6F6261", "666F6F626172"}},
      {"base32",
       TAGDuzStringEncoding::rfc4648Base32StringEncoding(),
       {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"}},
      {"base32hex",
       TAGDuzStringEncoding::rfc4648Base32HexStringEncoding(),
       {"", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"}},
      {"base64",
       TAGDuzStringEncoding::rfc4648Base64StringEncoding(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
      {"base64url",
       TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < std::size(inputs); ++i) {
      // Names the codec and input in every failure from this iteration.
      SCOPED_TRACE(std::string(c.name) + " " + inputs[i]);
      EXPECT_EQ(c.encoding.encodeString(inputs[i]), c.outputs[i]);
      EXPECT_EQ(c.encoding.decode(c.outputs[i]), bytes(inputs[i]));
      // stringByDecoding gives the bytes as text, so "" must come back as "" and not as a failure.
      EXPECT_EQ(c.encoding.stringByDecoding(c.outputs[i]), inputs[i]);
      // Decoding accepts the text without its padding too.
      std::string unpadded = c.outputs[i];
      while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
      EXPECT_EQ(c.encoding.decode(unpadded), bytes(inputs[i]));
      // The copy keeps c.encoding, which is const, unchanged for the next input.
      TAGDuzStringEncoding withoutPadding = c.encoding;
      withoutPadding.setDoPad(false);
      // Unpadded output equals the padded output with its trailing '=' removed. For example,
      // base32 "f" gives "MY".
      EXPECT_EQ(withoutPadding.encodeString(inputs[i]), unpadded);
    }
  }
  // TAGBase16 writes upper-case digits, as the hex codec does.
  EXPECT_EQ(TAGBase16::encode(bytes("foobar")), "666F6F626172");
  // The two base64 alphabets differ in their last two characters only.
  const kw::Data high = {0xFB, 0xFF};
  // 0xFB 0xFF is the bit string 111110 111111 1111, padded with 00, giving the indices 62, 63 and
  // 60. Index 60 is '8' in both alphabets, while 62 and 63 are where they differ.
  EXPECT_EQ(TAGDuzStringEncoding::rfc4648Base64StringEncoding().encode(high), "+/8=");
  EXPECT_EQ(TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding().encode(high), "-_8=");
  // The standard alphabet has no '-' or '_', so websafe text does not decode with it.
  EXPECT_EQ(TAGDuzStringEncoding::rfc4648Base64StringEncoding().decode("-_8="), std::nullopt);
}

TEST(TAGDuzStringEncodingTest, CrockfordAndHexSynonyms) {
  const TAGDuzStringEncoding crockford = TAGDuzStringEncoding::crockfordBase32StringEncoding();
  // Crockford has no padding character, so ten characters come out with no '='.
  EXPECT_EQ(crockford.encodeString("foobar"), "CSQPYRK1E8");
  // Lower case is accepted, and i, I, l and L all read as the one in "K1E".
  const char* const synonyms[] = {"CSQPYRK1E8", "csqpyrk1e8", "CSQPYRKiE8",
                                  "CSQPYRKIE8", "CSQPYRKlE8", "CSQPYRKLE8"};
  for (const char* text : synonyms) EXPECT_EQ(crockford.stringByDecoding(text), "foobar") << text;
  // "O" and "o" read as zero, "L" as one.
  EXPECT_EQ(crockford.decode("00"), crockford.decode("Oo"));
  EXPECT_EQ(crockford.decode("0000000L"), crockford.decode("00000001"));
  EXPECT_EQ(crockford.decode("U"), std::nullopt);  // not in the alphabet, no synonym

  const TAGDuzStringEncoding hex = TAGDuzStringEncoding::hexStringEncoding();
  EXPECT_EQ(hex.decode("0aff"), (kw::Data{0x0A, 0xFF}));
  EXPECT_EQ(hex.decode("0AfF"), (kw::Data{0x0A, 0xFF}));
  EXPECT_EQ(hex.decode("0g"), std::nullopt);

  auto custom = TAGDuzStringEncoding::stringEncodingWithString("ab");
  ASSERT_TRUE(custom);
  // Each alphabet character in the string is followed by its synonyms, up to the next alphabet
  // character.
  custom->addDecodeSynonyms("aAxbB");  // "A" and "x" read as "a", "B" as "b"
  EXPECT_EQ(custom->decode("aAxBbbbb"), custom->decode("aaabbbbb"));
  // 0x1F is 00011111: 'a' stands for 0 and 'b' for 1, most significant bit first.
  EXPECT_EQ(custom->encode(kw::Data{0x1F}), "aaabbbbb");
}

TEST(TAGDuzStringEncodingTest, BadInputDecodesToNil) {
  const TAGDuzStringEncoding base64 = TAGDuzStringEncoding::rfc4648Base64StringEncoding();
  const std::string cases[] = {
      "Zg=a",                    // data after padding
      "Zm9v=Zm9v",               // data after padding
      "Zh",                      // leftover bits that are not zero
      "Zm9",                     // leftover bits that are not zero
      "Zm 9v",                   // a blank
      "Zm9v\nYmFy",              // a line break
      "Zm9v\xC3\xA9",            // not ASCII
      std::string("Zg\0==", 5),  // a NUL is a character like any other
      "Zm9v!",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(base64.decode(text), std::nullopt) << text;
  }
  // Empty text is a valid encoding of no bytes, so it gives empty data and not std::nullopt.
  EXPECT_EQ(base64.decode(""), kw::Data{});
  // Padding anywhere after the data, even too much of it, is accepted.
  EXPECT_EQ(base64.decode("Zg=="), bytes("f"));
  EXPECT_EQ(base64.decode("Zg======"), bytes("f"));
  // Bytes that are not UTF-8 decode, but not as text.
  EXPECT_EQ(base64.decode("/w=="), (kw::Data{0xFF}));
  // The bytes decode, but 0xFF alone is not UTF-8, so the text form fails.
  EXPECT_EQ(base64.stringByDecoding("/w=="), std::nullopt);
}

TEST(TAGDuzStringEncodingTest, PaddingGroupsFollowTheAlphabetSize) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  struct Case {
    size_t size;
    size_t unpadded;  // characters for one byte
    size_t padded;
  };
  // One byte needs eight bits divided by bits per character, rounded up. The padded length fills a
  // group of lcm(8, bits) bits. Size 8 carries 3 bits: 3 characters, and a 24-bit group of 8
  // characters. Size 32 carries 5 bits: 2 characters, and a 40-bit group of 8. Size 64 carries 6
  // bits: 2 characters, and a 24-bit group of 4.
  const Case cases[] = {{2, 8, 8}, {4, 4, 4}, {8, 3, 8}, {16, 2, 2}, {32, 2, 8}, {64, 2, 4}};
  for (const Case& c : cases) {
    auto encoding = TAGDuzStringEncoding::stringEncodingWithString(letters.substr(0, c.size));
    ASSERT_TRUE(encoding);
    EXPECT_EQ(encoding->encode(kw::Data{0xA5}).size(), c.unpadded) << c.size;
    encoding->setPaddingChar('=');
    encoding->setDoPad(true);
    const std::string padded = encoding->encode(kw::Data{0xA5});
    EXPECT_EQ(padded.size(), c.padded) << c.size;
    EXPECT_EQ(encoding->decode(padded), (kw::Data{0xA5})) << c.size;
    // rfind at position 0 equal to 0 is a prefix test; the alphabet part after the prefix is not
    // compared.
    EXPECT_EQ(
        encoding->description().rfind("<Base" + std::to_string(c.size) + " StringEncoder: <", 0),
        0u);
  }
  EXPECT_EQ(TAGDuzStringEncoding::binaryStringEncoding().description(),
            "<Base2 StringEncoder: <3031>>");
  // 'f' is 0x66, written out bit by bit.
  EXPECT_EQ(TAGDuzStringEncoding::binaryStringEncoding().encodeString("f"), "01100110");
  // One byte in base64: two characters, four with padding.
  TAGDuzStringEncoding base64 = TAGDuzStringEncoding::rfc4648Base64StringEncoding();
  EXPECT_TRUE(base64.doPad());
  // Six zero bits and then two more (four zeros with padding) give "AA", completed to a group of
  // four.
  EXPECT_EQ(base64.encode(kw::Data{0}), "AA==");
  base64.setDoPad(false);
  EXPECT_EQ(base64.encode(kw::Data{0}), "AA");
  // Padding needs a padding character: without one the text stays unpadded, never NULs.
  TAGDuzStringEncoding crockford = TAGDuzStringEncoding::crockfordBase32StringEncoding();
  crockford.setDoPad(true);
  // 'f' 0x66 splits as 01100 and 110 padded with 00, giving 12 and 24, which Crockford writes as
  // 'C' and 'R'.
  EXPECT_EQ(crockford.encodeString("f"), "CR");
  EXPECT_EQ(crockford.stringByDecoding("CR"), "f");
}

TEST(TAGDuzStringEncodingTest, IgnoredCharactersAndMisuse) {
  TAGDuzStringEncoding base64 = TAGDuzStringEncoding::rfc4648Base64StringEncoding();
  base64.ignoreCharacters(" \r\n");
  // Ignored characters are skipped wherever they fall in the text.
  EXPECT_EQ(base64.stringByDecoding("Zm9v\r\nYm Fy"), "foobar");
  // This holds even between padding characters.
  EXPECT_EQ(base64.stringByDecoding("Zg= ="), "f");

  struct Case {
    std::function<void(TAGDuzStringEncoding&)> action;
    std::pair<std::string, std::string> exception;
  };
  // A character already in the alphabet, the padding character, or one already ignored cannot be
  // ignored again; a padding character outside ASCII is refused as an argument.
  const Case cases[] = {
      {[](TAGDuzStringEncoding& e) { e.ignoreCharacters("A"); },
       {"NSInternalInconsistencyException", "Character already mapped"}},
      {[](TAGDuzStringEncoding& e) { e.ignoreCharacters("="); },
       {"NSInternalInconsistencyException", "Character already mapped"}},
      {[](TAGDuzStringEncoding& e) { e.ignoreCharacters("\n"); },
       {"NSInternalInconsistencyException", "Character already mapped"}},
      {[](TAGDuzStringEncoding& e) { e.setPaddingChar('\xE9'); },
       {"NSInvalidArgumentException", "Padding character is not ASCII"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { c.action(base64); }), c.exception);
  }
  // Characters outside ASCII have no table entry and are passed over.
  base64.ignoreCharacters("\xC3\xA9");
  base64.addDecodeSynonyms("A\xC3\xA9");
  // Neither call made é usable, so text holding it still fails to decode.
  EXPECT_EQ(base64.decode("Zm9v\xC3\xA9"), std::nullopt);
}

// Random bytes survive every ready-made alphabet, padded or not.
TEST(TAGDuzStringEncodingTest, RandomBytesRoundTripEveryAlphabet) {
  // A fixed seed makes every run test the same bytes.
  std::mt19937 random(4648);
  for (const NamedEncoding& named : kReadyMade) {
    for (bool pad : {false, true}) {
      TAGDuzStringEncoding encoding = named.make();
      if (pad && !encoding.doPad()) encoding.setPaddingChar('=');
      encoding.setDoPad(pad);
      // Lengths 0 to 69 cover every remainder for each codec's group size, up to the 5-byte groups
      // of base32.
      for (size_t length = 0; length < 70; ++length) {
        kw::Data data(length);
        // Keeps only the low eight bits of each 32-bit draw.
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        const std::string text = encoding.encode(data);
        ASSERT_EQ(encoding.decode(text), data) << named.name << " pad " << pad << " " << text;
      }
    }
  }
}

TEST(TAGBase16Test, EncodesUpperCaseAndRaisesOnBadInput) {
  // Encoding is upper case; decoding below takes either case.
  EXPECT_EQ(TAGBase16::encode(kw::Data{0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(TAGBase16::encode(kw::Data{}), "");
  EXPECT_EQ(TAGBase16::decode("0aff"), (kw::Data{0x0A, 0xFF}));
  EXPECT_EQ(TAGBase16::decode("0AFF"), (kw::Data{0x0A, 0xFF}));
  EXPECT_EQ(TAGBase16::decode(""), kw::Data{});
  const std::pair<std::string, std::string> odd = {
      "IllegalArgumentException", "Purported base16 string has odd number of characters"};
  const std::pair<std::string, std::string> illegal = {"IllegalArgumentException",
                                                       "Purported base16 string has illegal char"};
  struct Case {
    std::string text;
    std::pair<std::string, std::string> exception;
  };
  // Odd length gives its own reason. Every other bad character gives "illegal char": a blank, a
  // NUL, a sign, or the two bytes of é.
  const Case cases[] = {
      {"0AF", odd},
      {"0", odd},
      {"0G", illegal},
      {"G0", illegal},
      {"0 ", illegal},
      {"+1", illegal},
      {std::string("0\0", 2), illegal},
      {"\xC3\xA9", illegal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { TAGBase16::decode(c.text); }), c.exception) << c.text;
  }
  const char digits[] = "0123456789abcdefABCDEF";
  // Upper and lower case a–f both map to 10–15.
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(TAGBase16::byteFromChar(digits[i]), values[i]);
  }
}

TEST(TAGBase64EncoderTest, PaddingSwitchAndAlphabets) {
  // The second argument asks for no padding, so false gives the padded form.
  EXPECT_EQ(TAGBase64Encoder::encode(bytes("f"), false), "Zg==");
  EXPECT_EQ(TAGBase64Encoder::encode(bytes("f"), true), "Zg");
  EXPECT_EQ(TAGBase64Encoder::encodeWebSafe(kw::Data{0xFB, 0xFF}, false), "-_8=");
  EXPECT_EQ(TAGBase64Encoder::encodeWebSafe(kw::Data{0xFB, 0xFF}, true), "-_8");
  for (bool noPadding : {false, true}) {
    // Decoding accepts padded and unpadded text whatever the flag says.
    EXPECT_EQ(TAGBase64Encoder::decode("Zg==", noPadding), bytes("f"));
    EXPECT_EQ(TAGBase64Encoder::decode("Zg", noPadding), bytes("f"));
    EXPECT_EQ(TAGBase64Encoder::decodeWebSafe("-_8", noPadding), (kw::Data{0xFB, 0xFF}));
    // The websafe decoder refuses the standard alphabet's '+' and '/'.
    EXPECT_EQ(TAGBase64Encoder::decodeWebSafe("+/8=", noPadding), std::nullopt);
  }
}

}  // namespace
