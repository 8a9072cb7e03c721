/*
 * Checks random UUID strings and UUID parsing. Each random string must be 36 characters long, with
 * hyphens at indices 8, 13, 18 and 23, the digit "4" at index 14 and one of 8, 9, A or B at index
 * 19, all in the letter case asked for. setRandomSourcesForTesting replaces the two random
 * sources, the generator and the kernel. The fixture's TearDown passes null for both so that a
 * replaced source does not reach later tests.
 */
#include "platform/text/UUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using kw::LetterCase;

// Checks the textual form of a random UUID: groups, version 4 and the RFC 4122 variant.
void expectVersion4Text(const std::string& text, LetterCase letterCase) {
  ASSERT_EQ(text.size(), 36u) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-') << text;
    } else if (letterCase == LetterCase::Upper) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
    }
  }
  // Index 14 is the first digit of the third group and holds the version. Index 19 is the first
  // digit of the fourth group and holds the variant.
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_NE(std::string(letterCase == LetterCase::Upper ? "89AB" : "89ab").find(text[19]),
            std::string::npos)
      << text;
}

// Makes `count` identifiers and checks that each is well formed and none repeats.
void expectDistinctVersion4(size_t count, LetterCase letterCase) {
  std::set<std::string> seen;
  for (size_t i = 0; i < count; ++i) {
    const std::string text = kw::randomUUIDString(letterCase);
    expectVersion4Text(text, letterCase);
    // insert returns false for a string already seen, which flags a repeat.
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

class UUIDTest : public ::testing::Test {
 protected:
  void TearDown() override { kw::setRandomSourcesForTesting(nullptr, nullptr); }
};

// A source reports failure by returning false.
bool failingSource(uint8_t*, size_t) {
  return false;
}

// Fills every requested byte with 0xAB so the resulting text can be predicted.
bool constantSource(uint8_t* bytes, size_t count) {
  std::memset(bytes, 0xAB, count);
  return true;
}

TEST_F(UUIDTest, RandomIdentifiersAreVersion4UpperCaseByDefault) {
  expectDistinctVersion4(1000, LetterCase::Upper);
  expectVersion4Text(kw::randomUUIDString(LetterCase::Lower), LetterCase::Lower);
}

TEST_F(UUIDTest, TheKernelStandsInWhenTheGeneratorFails) {
  kw::setRandomSourcesForTesting(&failingSource, &constantSource);
  // Every byte is 0xAB. Byte 6 gets version nibble 4, so 0xAB becomes 0x4B. Byte 8, 0xAB, already
  // has the variant's top bits 10, so it stays AB.
  EXPECT_EQ(kw::randomUUIDString(), "ABABABAB-ABAB-4BAB-ABAB-ABABABABABAB");
  kw::setRandomSourcesForTesting(&failingSource, nullptr);  // the real kernel call
  expectDistinctVersion4(200, LetterCase::Upper);
}

TEST_F(UUIDTest, IdentifiersStayDistinctWhenNoRandomSourceAnswers) {
  // Even with both sources failing, the strings must still be well formed and must not repeat.
  kw::setRandomSourcesForTesting(&failingSource, &failingSource);
  expectDistinctVersion4(1000, LetterCase::Lower);
}

TEST_F(UUIDTest, ParsesTheTextualFormInEitherCase) {
  const std::string upper = "00112233-4455-6677-8899-AABBCCDDEEFF";
  const kw::UUIDBytes bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(kw::parseUUID(upper), bytes);
  EXPECT_EQ(kw::parseUUID("00112233-4455-6677-8899-aabbccddeeff"), bytes);
  EXPECT_EQ(kw::UUIDString(bytes), upper);
  EXPECT_EQ(kw::UUIDString(bytes, LetterCase::Lower), "00112233-4455-6677-8899-aabbccddeeff");
  // Each text is refused. The braced one is 36 characters long like a valid text, so length alone
  // cannot reject it.
  for (const char* text : {
           "00112233-4455-6677-8899-AABBCCDDEEF",    // short
           "00112233-4455-6677-8899-AABBCCDDEEFF0",  // long
           "0011223-34455-6677-8899-AABBCCDDEEFF",   // hyphen out of place
           "00112233-4455-6677-8899-AABBCCDDEEFG",   // not a digit
           "00112233445566778899AABBCCDDEEFF",       // no hyphens
           "{0112233-4455-6677-8899-AABBCCDDEEF}",
       }) {
    EXPECT_EQ(kw::parseUUID(text), std::nullopt) << text;
  }
}

}  // namespace
