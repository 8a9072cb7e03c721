// The string codec: the RFC 4648 vectors of every ready-made alphabet, decoding's refusals on
// either side of the whole groups, and the set-up calls with their failures.
#include "platform/text/StringCodec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct ReadyMade {
  const char* name;
  kw::StringCodec codec;
  // The texts of "", "f", "fo", "foo", "foob", "fooba", "foobar".
  std::vector<std::string> texts;
};

std::vector<ReadyMade> readyMade() {
  return {
      {"base64",
       kw::StringCodec::base64(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
      {"base64URL",
       kw::StringCodec::base64URL(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
      {"base32",
       kw::StringCodec::base32(),
       {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"}},
      {"base32Hex",
       kw::StringCodec::base32Hex(),
       {"", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"}},
      {"hex",
       kw::StringCodec::hex(),
       {"", "66", "666F", "666F6F", "666F6F62", "666F6F6261", "666F6F626172"}},
      {"crockfordBase32",
       kw::StringCodec::crockfordBase32(),
       {"", "CR", "CSQG", "CSQPY", "CSQPYRG", "CSQPYRK1", "CSQPYRK1E8"}},
      {"binary",
       kw::StringCodec::binary(),
       {"", "01100110", "0110011001101111", "011001100110111101101111",
        "01100110011011110110111101100010", "0110011001101111011011110110001001100001",
        "011001100110111101101111011000100110000101110010"}},
  };
}

kw::Data bytesOf(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

TEST(StringCodecTest, ReadyMadeAlphabetsEncodeTheStandardVectorsAndRoundTrip) {
  const std::string plain = "foobar";
  std::mt19937 random(4648);
  for (const ReadyMade& alphabet : readyMade()) {
    SCOPED_TRACE(alphabet.name);
    for (size_t i = 0; i < alphabet.texts.size(); ++i) {
      EXPECT_EQ(alphabet.codec.encode(bytesOf(plain.substr(0, i))), alphabet.texts[i]);
      EXPECT_EQ(alphabet.codec.decodeText(alphabet.texts[i]), plain.substr(0, i));
    }
    // Lengths on both sides of several whole groups, padded and not.
    for (bool pads : {true, false}) {
      kw::StringCodec codec = alphabet.codec;
      codec.setPads(pads);
      for (size_t length = 0; length < 40; ++length) {
        kw::Data bytes(length);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        ASSERT_EQ(codec.decode(codec.encode(bytes)), bytes) << length << " pads " << pads;
      }
    }
  }
  EXPECT_EQ(kw::StringCodec::base64().encode(kw::Data{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(kw::StringCodec::base64URL().encode(kw::Data{0xfb, 0xff}), "-_8=");
}

// Long texts are read a whole group at a time until a group holds anything but values, so each
// case stands both alone and behind whole groups.
TEST(StringCodecTest, DecodingRefusesBadTextInsideAndAfterWholeGroups) {
  const kw::StringCodec base64 = kw::StringCodec::base64();
  const kw::StringCodec hex = kw::StringCodec::hex();
  const kw::StringCodec crockford = kw::StringCodec::crockfordBase32();
  struct Case {
    const kw::StringCodec& codec;
    std::string text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {base64, "Zg", "f"},
      {base64, "Zg==", "f"},
      {base64, "Zg=====", "f"},                          // padding of any length
      {base64, "Zg==Zg", std::nullopt},                  // a value after padding
      {base64, "Zh==", std::nullopt},                    // leftover bits that are not zero
      {base64, "Zm 9v", std::nullopt},                   // outside the alphabet
      {base64, "Zm9v\xc3\xa9", std::nullopt},            // outside ASCII
      {base64, std::string("Zg\0==", 5), std::nullopt},  // a NUL is a character like any other
      {hex, "666f6F", "foo"},
      {hex, "6G", std::nullopt},
      {crockford, "csqpyrkie8", "foobar"},  // lower case, "i" for one
      {crockford, "CSQPYRKLE8", "foobar"},  // "L" for one
      {crockford, "oO", std::string(1, '\0')},
      {crockford, "U0", std::nullopt},
  };
  const std::string groups = "Zm9vYmFyZm9vYmFy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.codec.decodeText(c.text), c.decoded);
    if (&c.codec == &base64) {
      EXPECT_EQ(base64.decodeText(groups + c.text),
                c.decoded ? std::optional("foobarfoobar" + *c.decoded) : std::nullopt);
    }
  }
  EXPECT_EQ(hex.decodeText("FF"), std::nullopt);  // not UTF-8
  EXPECT_EQ(hex.decode("FF"), kw::Data{0xff});
}

TEST(StringCodecTest, SetUpAndItsFailures) {
  const std::vector<std::string> unusable = {"", "abc", "aa", "a\xc3\xa9", std::string(129, 'a')};
  for (const std::string& alphabet : unusable) {
    EXPECT_FALSE(kw::StringCodec::withAlphabet(alphabet)) << alphabet;
  }
  std::string all;
  for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
  const std::optional<kw::StringCodec> base128 = kw::StringCodec::withAlphabet(all);
  ASSERT_TRUE(base128);
  const kw::Data bytes = {0x00, 0xff, 0x80, 0x01, 0x7f, 0x10, 0x20, 0x30};
  EXPECT_EQ(base128->decode(base128->encode(bytes)), bytes);

  kw::StringCodec codec = *kw::StringCodec::withAlphabet("0123456789abcdef");
  EXPECT_EQ(codec.description(), "<Base16 StringEncoder: <30313233 34353637 38396162 63646566>>");
  // Synonyms before the first mapped character stay unmapped.
  codec.addDecodeSynonyms("AB");
  EXPECT_EQ(codec.decodeText("6A6B"), std::nullopt);
  codec.addDecodeSynonyms("aAbB\xc3");
  EXPECT_EQ(codec.decodeText("6A6B"), "jk");
  EXPECT_TRUE(codec.ignoreCharacters(" -\xc3").ok());
  EXPECT_EQ(codec.decodeText("66 6f-6f"), "foo");
  // The characters before the mapped one are ignored from then on.
  const kw::Status mapped = codec.ignoreCharacters(".a:");
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().domain, kw::StringCodec::kErrorDomain);
  EXPECT_EQ(mapped.error().localizedDescription(), "Character already mapped");
  EXPECT_EQ(codec.decodeText("66.6f"), "fo");
  EXPECT_EQ(codec.decodeText("66:6f"), std::nullopt);

  // Padding needs a padding character: without one the text stays unpadded, never NULs.
  codec.setPads(true);
  EXPECT_EQ(codec.encode(bytesOf("f")), "66");
  const kw::Status notAscii = codec.setPaddingCharacter('\xe9');
  ASSERT_FALSE(notAscii.ok());
  EXPECT_EQ(notAscii.error().localizedDescription(), "Padding character is not ASCII");
  EXPECT_EQ(codec.paddingCharacter(), std::nullopt);
  kw::StringCodec base32 = *kw::StringCodec::withAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  base32.setPads(true);
  EXPECT_EQ(base32.encode(bytesOf("f")), "MY");
  ASSERT_TRUE(base32.setPaddingCharacter('*').ok());
  ASSERT_TRUE(base32.setPaddingCharacter('=').ok());  // "*" stays padding
  EXPECT_EQ(base32.encode(bytesOf("f")), "MY======");
  EXPECT_EQ(base32.decodeText("MY**=="), "f");
}

}  // namespace
