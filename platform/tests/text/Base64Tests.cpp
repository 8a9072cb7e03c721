// Base64: the standard vectors both ways and the texts strict decoding refuses.
#include <gtest/gtest.h>

#include "platform/text/Base64.h"

namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : vectors) {
    kw::Data bytes(plain.begin(), plain.end());
    EXPECT_EQ(kw::base64Encode(bytes), encoded);
    EXPECT_EQ(kw::base64Decode(encoded), bytes) << encoded;
  }
}

TEST(Base64Test, URLSafeFormHasNoPaddingAndNoSlashOrPlus) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xff\xfe", "__4"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(kw::base64URLEncode(kw::Data(plain.begin(), plain.end())), encoded);
  }
}

// Strict about the shape, lenient about the low bits of the last character before padding,
// which end in no byte.
TEST(Base64Test, DecodingPassesOverTheBitsThatPaddingDrops) {
  const std::pair<std::string, std::string> vectors[] = {
      {"Zh==", "f"}, {"Zm9=", "fo"}, {"Zm9vZh==", "foof"}};
  for (const auto& [encoded, plain] : vectors) {
    EXPECT_EQ(kw::base64Decode(encoded), kw::Data(plain.begin(), plain.end())) << encoded;
  }
}

TEST(Base64Test, RefusesAnythingElse) {
  for (const char* text : {"Zg=", "Zg", "Z===", "Zg=a", "Zm9v\n", "Zm 9", "Zg==Zg==", "!!!!",
                           "====", "Z=g=", "Zm9v====", "Zh=\xe9"}) {
    EXPECT_FALSE(kw::base64Decode(text)) << text;
  }
}

}  // namespace
