// The macro family on its real sources: the main bundle, the device profile, the screen, the
// installed clock, the data layer, the digests and the codecs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/ScopedBundle.h"
#include "tagmanager/functions/TAGAppId.h"
#include "tagmanager/functions/TAGConstantMacro.h"
#include "tagmanager/functions/TAGDataLayerMacro.h"
#include "tagmanager/functions/TAGDeviceName.h"
#include "tagmanager/functions/TAGEncode.h"
#include "tagmanager/functions/TAGHashMacro.h"
#include "tagmanager/functions/TAGJoinerMacro.h"
#include "tagmanager/functions/TAGRandom.h"
#include "tagmanager/functions/TAGRegexCache.h"
#include "tagmanager/functions/TAGRegexGroup.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"

namespace {

using tagtest::boolean;
using tagtest::integer;
using tagtest::real;
using tagtest::run;
using tagtest::str;
using tagtest::textOf;

// Fixture for every macro test: a RecordingLogger catches what the macros log, and the test reads
// it back as lines of a level letter, a space and the message, such as "E Hash error. Algorithm:
// md5".
class TAGMacroTest : public ::testing::Test {
 protected:
  // The logger is installed before each test body, so even a macro's first message in a test goes
  // to it and not to the default logger.
  void SetUp() override { logger = tagtest::RecordingLogger::install(); }
  // Undo what a test may have changed: the device profile set by the device-macro cases, and the
  // logger, so the next test starts on the defaults.
  void TearDown() override {
    kw::DeviceProfile::setCurrent(std::nullopt);
    TAGLog::resetForTesting();
  }
  // Returns only the lines logged since the previous call. This is why each loop case can compare
  // its own messages with an exact list, and why an empty list means the case logged nothing.
  std::vector<std::string> newLines() { return lines.newLines(); }

  std::shared_ptr<tagtest::RecordingLogger> logger;
  tagtest::LineReader lines{logger};
};

TEST_F(TAGMacroTest, ConstantsAndVersions) {
  TAGConstantMacro constant;
  const TAGPValuePtr value = tagtest::list({str("a"), integer(2)});
  EXPECT_EQ(run(constant, {{"value", value}}), value) << "the property itself, unchanged";
  TAGContainerVersionMacro version("42");
  EXPECT_EQ(textOf(run(version)), "42");
  TAGDuzVersionMacro library;
  EXPECT_EQ(textOf(run(library)), "3.10");
  TAGPlatform platform;
  EXPECT_EQ(textOf(run(platform)), "iOS");
  TAGRuntimeVersion runtime;
  // Unlike the other version macros, this one yields an Integer value rather than text, so its
  // type is checked before the number.
  const TAGPValuePtr number = run(runtime);
  EXPECT_EQ(number->type(), TAGPValue::Integer);
  EXPECT_EQ(number->integer(), 78780548);
}

TEST_F(TAGMacroTest, ApplicationMacrosReadTheMainBundle) {
  struct Case {
    const char* name;
    kw::Dictionary info;
    std::string id, appName, appVersion;
    std::vector<std::string> lines;
  };
  // The third case shows which lookups log: with an empty dictionary, the identifier and the
  // version quietly give "<default>", and only the missing name logs an error. The second case
  // shows the fallback: an empty CFBundleName gives the identifier, while an absent version string
  // still gives "<default>".
  const Case cases[] = {
      {"a whole Info.plist",
       kw::dict({{"CFBundleIdentifier", "com.kernwell.tests"},
                 {"CFBundleName", "KernwellTests"},
                 {"CFBundleShortVersionString", "1.0"}}),
       "com.kernwell.tests",
       "KernwellTests",
       "1.0",
       {}},
      {"an empty name falls back to the identifier",
       kw::dict({{"CFBundleIdentifier", "com.x"}, {"CFBundleName", ""}}),
       "com.x",
       "com.x",
       "<default>",
       {}},
      {"nothing at all",
       {},
       "<default>",
       "<default>",
       "<default>",
       {"E Application name cannot be retrieved."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bundle dictionary holds only for this iteration, so each case's macros see its info and
    // no other case's.
    kw::testing::ScopedBundle bundle(c.info);
    TAGAppId id;
    TAGAppName name;
    TAGAppVersion version;
    EXPECT_EQ(textOf(run(id)), c.id);
    EXPECT_EQ(textOf(run(name)), c.appName);
    EXPECT_EQ(textOf(run(version)), c.appVersion);
    // Checked per case, so a line left over from one case would fail the next.
    EXPECT_EQ(newLines(), c.lines);
  }
}

TEST_F(TAGMacroTest, DeviceMacrosReadTheProfileAndTheScreen) {
  struct Case {
    const char* name;
    kw::Dictionary overrides;
    std::string model, version, language, resolution;
  };
  // Resolution is points times scale, rounded up. The pad gives 768 × 2 = 1536 by 1024 × 2 = 2048.
  // The third case gives 414 × 2.608 = 1079.712 → 1080 by 736 × 2.608 = 1919.488 → 1920, where
  // rounding to nearest would give 1919. Language is the first preferred entry in lower case
  // ("PT-BR,en" → "pt-br"), and an empty list gives "<default>".
  const Case cases[] = {
      {"the default phone", {}, "iPhone", "15.4", "en", "1170x2532"},
      {"an older pad",
       kw::dict({{"Model", "iPad"},
                 {"SystemVersion", "9.3.5"},
                 {"PreferredLanguages", "PT-BR,en"},
                 {"ScreenWidth", 768.0},
                 {"ScreenHeight", 1024.0},
                 {"ScreenScale", 2.0}}),
       "iPad", "9.3.5", "pt-br", "1536x2048"},
      {"a fractional scale rounds up",
       kw::dict({{"ScreenWidth", 414.0}, {"ScreenHeight", 736.0}, {"ScreenScale", 2.608}}),
       "iPhone", "15.4", "en", "1080x1920"},
      {"no languages", kw::dict({{"PreferredLanguages", ""}}), "iPhone", "15.4", "<default>",
       "1170x2532"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides apply on top of a default profile, so keys a case leaves out keep the default
    // phone's values, as the third case's "iPhone" and "15.4" show.
    kw::DeviceProfile::setCurrent(kw::DeviceProfile().applying(c.overrides));
    TAGDeviceName model;
    TAGOsVersion os;
    TAGSdkVersion sdk;
    TAGLanguage language;
    TAGResolution resolution;
    EXPECT_EQ(textOf(run(model)), c.model);
    // In every case the OS and SDK macros give the same SystemVersion value.
    EXPECT_EQ(textOf(run(os)), c.version);
    EXPECT_EQ(textOf(run(sdk)), c.version);
    EXPECT_EQ(textOf(run(language)), c.language);
    EXPECT_EQ(textOf(run(resolution)), c.resolution);
  }
}

TEST_F(TAGMacroTest, TimeIsTheInstalledClocksWallTimeInMilliseconds) {
  // The manual clock stands in for the installed clock during this scope, so the macro's reading
  // moves only when the test moves it.
  kw::ScopedManualClock clock(kw::Date{1767225600.0});
  TAGTime time;
  // Seconds become milliseconds: 1767225600.0 × 1000.
  EXPECT_EQ(run(time)->integer(), int64_t{1767225600000});
  clock.advanceSeconds(1.5);
  // 1.5 seconds later adds 1500 ms.
  EXPECT_EQ(run(time)->integer(), int64_t{1767225601500});
  clock.clock().setWallTime(kw::Date{-0.0015});  // truncated toward zero
  // -0.0015 s is -1.5 ms; truncation gives -1, where flooring would give -2.
  EXPECT_EQ(run(time)->integer(), -1);
}

TEST_F(TAGMacroTest, DataLayerValuesAndTheirFallbacks) {
  auto dataLayer = TAGDataLayer::init();
  dataLayer->push(tagtest::map(R"({"user": {"id": "7", "gone": null}, "count": 3})"));
  TAGDataLayerMacro macro(dataLayer);
  const TAGPValuePtr fallback = str("fallback");
  struct Case {
    const char* name;
    bool withDefault;
    std::string expected;
  };
  // A present value wins over default_value, and a missing name gives default_value if one is set,
  // else "<default>". A step that holds null gives "<default>" even with default_value set, so a
  // stored null counts as found, not missing. Stepping into a number ("count.x") counts as missing
  // and gives the fallback.
  const Case cases[] = {
      {"user.id", false, "7"},
      {"user.id", true, "7"},
      {"count", false, "3"},
      {"missing", false, "<default>"},
      {"missing", true, "fallback"},
      {"user.gone", true, "<default>"},
      {"user.gone.x", true, "<default>"},  // a step holding null reads as null
      {"count.x", true, "fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.withDefault ? " with default_value" : ""));
    const TAGPValuePtr result =
        c.withDefault ? run(macro, {{"name", str(c.name)}, {"default_value", fallback}})
                      : run(macro, {{"name", str(c.name)}});
    EXPECT_EQ(textOf(result), c.expected);
    // Only when the fallback is expected is the result also compared with the property object
    // itself, beyond its text.
    if (c.expected == "fallback") {
      EXPECT_EQ(result, fallback) << "the property itself";
    }
  }
}

// Known answers: RFC 1321 and FIPS 180 "abc", read as text and as base16.
TEST_F(TAGMacroTest, HashesMatchPublishedVectors) {
  struct Vector {
    const char* algorithm;
    const char* digest;
  };
  // Digests are expected as uppercase hex text.
  const Vector vectors[] = {
      {"MD5", "900150983CD24FB0D6963F7D28E17F72"},
      {"SHA-1", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"SHA-256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"SHA-384",
       "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA1"
       "34C825A7"},
      {"SHA-512",
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23"
       "A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
  };
  TAGHashMacro hash;
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.algorithm);
    EXPECT_EQ(textOf(run(hash, {{"arg0", str("abc")}, {"algorithm", str(v.algorithm)}})), v.digest);
    // "616263" is the base16 form of the same three bytes as "abc", so with input_format base16
    // the macro must decode it first and reach the same digest.
    EXPECT_EQ(textOf(run(hash, {{"arg0", str("616263")},
                                {"algorithm", str(v.algorithm)},
                                {"input_format", str("base16")}})),
              v.digest);
  }
  // No algorithm logs anything in either input form.
  EXPECT_TRUE(newLines().empty());
}

TEST_F(TAGMacroTest, HashFailuresLogAndGiveTheDefaultValue) {
  struct Case {
    const char* name;
    tagtest::Properties properties;
    std::string expected;
    std::vector<std::string> lines;
  };
  // With no algorithm and no input_format, the macro hashes text with MD5, as the first case
  // shows. An empty string is still hashed, but the default value passes through quietly.
  // Algorithm names must match exactly, so "md5" fails. A base16 input that cannot be decoded, by
  // odd length or a bad character, is reported as a hash error naming the algorithm, not as a
  // format error.
  const Case cases[] = {
      {"only arg0 is MD5 of the text",
       {{"arg0", str("abc")}},
       "900150983CD24FB0D6963F7D28E17F72",
       {}},
      {"an empty text is hashed too", {{"arg0", str("")}}, "D41D8CD98F00B204E9800998ECF8427E", {}},
      {"the default value is not hashed", {{"arg0", TAGTypes::defaultValue()}}, "<default>", {}},
      {"algorithm names are exact",
       {{"arg0", str("abc")}, {"algorithm", str("md5")}},
       "<default>",
       {"E Hash error. Algorithm: md5"}},
      {"an unknown input format",
       {{"arg0", str("abc")}, {"input_format", str("hex")}},
       "<default>",
       {"E Hash: unknown input format: hex"}},
      {"base16 of odd length",
       {{"arg0", str("616")}, {"input_format", str("base16")}},
       "<default>",
       {"E Hash error. Algorithm: MD5"}},
      {"base16 with an illegal character",
       {{"arg0", str("6g")}, {"algorithm", str("SHA-1")}, {"input_format", str("base16")}},
       "<default>",
       {"E Hash error. Algorithm: SHA-1"}},
  };
  TAGHashMacro hash;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value and the log lines are checked together, so a case that returns the right value but
    // logs too much or too little still fails.
    EXPECT_EQ(textOf(hash.evaluate(tagtest::arguments(c.properties)).value()), c.expected);
    EXPECT_EQ(newLines(), c.lines);
  }
}

// RFC 4648, section 10, in every pairing of formats.
TEST_F(TAGMacroTest, EncodeFollowsTheRfc4648Vectors) {
  struct Vector {
    const char* text;
    const char* base16;
    const char* base64;
  };
  const Vector vectors[] = {
      {"f", "66", "Zg=="},
      {"fo", "666F", "Zm8="},
      {"foo", "666F6F", "Zm9v"},
      {"foob", "666F6F62", "Zm9vYg=="},
      {"fooba", "666F6F6261", "Zm9vYmE="},
      {"foobar", "666F6F626172", "Zm9vYmFy"},
  };
  TAGEncode encode;
  // Sets all four properties, so each call below states its formats and padding explicitly.
  auto enc = [&](const std::string& input, const char* from, const char* to, bool noPadding) {
    return textOf(run(encode, {{"arg0", str(input)},
                               {"input_format", str(from)},
                               {"output_format", str(to)},
                               {"no_padding", boolean(noPadding)}}));
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.text);
    // With only arg0, the input is read as text and the output is base16 in upper case.
    EXPECT_EQ(textOf(run(encode, {{"arg0", str(v.text)}})), v.base16) << "text to base16";
    EXPECT_EQ(enc(v.text, "text", "base64", false), v.base64);
    std::string unpadded = v.base64;
    // Strips trailing '=' signs: in "Zg==" the last non-'=' is at index 1, leaving "Zg"; "Zm9v"
    // has none and stays whole.
    unpadded.erase(unpadded.find_last_not_of('=') + 1);
    EXPECT_EQ(enc(v.text, "text", "base64url", true), unpadded);
    EXPECT_EQ(enc(v.base64, "base64", "base16", false), v.base16);
    // Decoding accepts unpadded base64url, so "Zg" still gives "66".
    EXPECT_EQ(enc(unpadded, "base64url", "base16", true), v.base16);
    EXPECT_EQ(enc(std::string(v.base16), "base16", "base64", false), v.base64);
  }
  // The web-safe alphabet: bytes FB FF.
  EXPECT_EQ(enc("FBFF", "base16", "base64", false), "+/8=");
  // base64url changes only the two web-unsafe characters; with no_padding false it keeps the "=".
  EXPECT_EQ(enc("FBFF", "base16", "base64url", false), "-_8=");
  EXPECT_TRUE(newLines().empty());
}

TEST_F(TAGMacroTest, EncodeFailures) {
  struct Case {
    const char* name;
    tagtest::Properties properties;
    std::string expected;
    std::vector<std::string> lines;
  };
  // An empty arg0 gives "<default>" with no log line. "text" is valid as an input format but not
  // as an output one. An odd-length base16 input logs the input itself. Base64 that does not
  // decode is no error: it becomes zero bytes, which encode to the empty string rather than to
  // "<default>".
  const Case cases[] = {
      {"an empty arg0, quietly", {{"arg0", str("")}}, "<default>", {}},
      {"text is no output format",
       {{"arg0", str("x")}, {"output_format", str("text")}},
       "<default>",
       {"E Encode: unknown output format: text"}},
      {"an unknown input format",
       {{"arg0", str("x")}, {"input_format", str("base32")}},
       "<default>",
       {"E Encode: unknown input format: base32"}},
      {"base16 of odd length",
       {{"arg0", str("abc")}, {"input_format", str("base16")}},
       "<default>",
       {"E Encode: invalid input: abc"}},
      {"base64 that is not base64 reads as no bytes",
       {{"arg0", str("*not base64*")}, {"input_format", str("base64")}},
       "",
       {}},
  };
  TAGEncode encode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(encode.evaluate(tagtest::arguments(c.properties)).value()), c.expected);
    EXPECT_EQ(newLines(), c.lines);
  }
}

TEST_F(TAGMacroTest, JoinerFlattensListsMapsAndScalars) {
  // The items hold what the escape modes act on: a comma, a backslash, and a non-string that must
  // be turned into text.
  const TAGPValuePtr items = tagtest::list({str("a,b"), str("c\\d"), integer(3)});
  const TAGPValuePtr pairs =
      tagtest::map({{str("z"), str("1")}, {str("a b"), str("x=y")}, {integer(5), boolean(true)}});
  struct Case {
    const char* name;
    tagtest::Properties properties;
    std::string expected;
    std::vector<std::string> lines;
  };
  // With no item_separator, items are joined with nothing between them. Backslash escaping puts a
  // backslash before each separator and each backslash found inside an item ("a,b" → "a\,b", "c\d"
  // → "c\\d"). A map keeps its entry order, uses "=" by default between key and value, and writes
  // 5 and true as "5" and "true". URL escaping percent-encodes inside keys and values (space →
  // %20, "=" → %3D) but not the separators it inserts.
  const Case cases[] = {
      {"a list, no separator", {{"arg0", items}}, "a,bc\\d3", {}},
      {"a list, backslash escaping",
       {{"arg0", items}, {"item_separator", str(",")}, {"escape", str("backslash")}},
       "a\\,b,c\\\\d,3",
       {}},
      {"a map in its own order, = by default",
       {{"arg0", pairs}, {"item_separator", str("&")}},
       "z=1&a b=x=y&5=true",
       {}},
      {"a map, url escaping",
       {{"arg0", pairs}, {"item_separator", str("&")}, {"escape", str("url")}},
       "z=1&a%20b=x%3Dy&5=true",
       {}},
      {"a map, backslash escaping of both separators",
       {{"arg0", pairs},
        {"item_separator", str(";")},
        {"key_value_separator", str("=")},
        {"escape", str("backslash")}},
       "z=1;a b=x\\=y;5=true",
       {}},
      {"a multi-byte separator escapes as one character",
       {{"arg0", tagtest::list({str("x→y"), str("→")})},
        {"item_separator", str("→")},
        {"escape", str("backslash")}},
       "x\\→y→\\→",
       {}},
      {"a scalar", {{"arg0", integer(12)}, {"escape", str("url")}}, "12", {}},
      {"an unknown escape",
       {{"arg0", items}, {"escape", str("html")}},
       "<default>",
       {"E Joiner: unsupported escape type"}},
  };
  TAGJoinerMacro joiner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(joiner.evaluate(tagtest::arguments(c.properties)).value()), c.expected);
    EXPECT_EQ(newLines(), c.lines);
  }
}

TEST_F(TAGMacroTest, RandomStaysWithinItsBounds) {
  struct Case {
    const char* name;
    TAGPValuePtr min, max;  // null: absent
    double lo, hi;          // the result lies in [lo, hi]
  };
  // A bound the macro cannot use gives the range 0 to 2147483646. That covers a missing or
  // non-numeric bound, min above max, only min, infinite bounds and the default value.
  // Whole-number bounds exclude max, so -3 and -1 give only -3 or -2. Real bounds of ±1e300 still
  // give an Integer.
  const Case cases[] = {
      {"no keys", nullptr, nullptr, 0, 2147483646},
      {"equal bounds", integer(7), integer(7), 7, 7},
      {"min above max", integer(9), integer(3), 0, 2147483646},
      {"only min", integer(5), nullptr, 0, 2147483646},
      {"a bound that is not a number", str("x"), integer(3), 0, 2147483646},
      {"whole bounds stop below max", integer(-3), integer(-1), -3, -2},
      {"a wide range", integer(0), real(1e12), 0, 1e12},
      {"bounds beyond the integers", real(-1e300), real(1e300),
       static_cast<double>(std::numeric_limits<int64_t>::min()),
       static_cast<double>(std::numeric_limits<int64_t>::max())},
      {"infinite bounds", str("-1e999"), str("1e999"), 0, 2147483646},
      {"the default value as a bound", TAGTypes::defaultValue(), integer(3), 0, 2147483646},
  };
  TAGRandom random;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAGFunctionCallImplementation::Arguments properties;
    if (c.min) properties["min"] = c.min;
    if (c.max) properties["max"] = c.max;
    // Fifty draws per case: a bound that is only sometimes broken is likely, not certain, to show.
    for (int i = 0; i < 50; ++i) {
      const TAGPValuePtr result = random.evaluate(properties).value();
      ASSERT_EQ(result->type(), TAGPValue::Integer);
      EXPECT_GE(static_cast<double>(result->integer()), c.lo);
      EXPECT_LE(static_cast<double>(result->integer()), c.hi);
    }
  }
}

TEST_F(TAGMacroTest, RegexGroupsAndTheirFailures) {
  struct Case {
    const char* name;
    tagtest::Properties properties;
    std::string expected;
    std::vector<std::string> lines;
  };
  // Without "group", the first capture group is returned, and group 0 is the whole match. A group
  // that does not exist gives "<default>" quietly, whether it is past the pattern's groups, beyond
  // the int range, negative or took no part. Only a group that is not a number logs: first the
  // failed conversion, then the bad group. A pattern that fails to compile logs, while no match is
  // quiet. ignore_case affects matching, but the capture keeps the subject's case ("Abc").
  const Case cases[] = {
      {"group 1 by default",
       {{"arg0", str("order-1234-x")}, {"arg1", str("order-(\\d+)")}},
       "1234",
       {}},
      {"group 0 is the whole match",
       {{"arg0", str("order-1234-x")}, {"arg1", str("order-(\\d+)")}, {"group", integer(0)}},
       "order-1234",
       {}},
      {"a look-behind",
       {{"arg0", str("price: $42")}, {"arg1", str("(?<=\\$)\\d+")}, {"group", integer(0)}},
       "42",
       {}},
      {"case folded on request",
       {{"arg0", str("ID=Abc")}, {"arg1", str("id=(abc)")}, {"ignore_case", boolean(true)}},
       "Abc",
       {}},
      {"case kept otherwise",
       {{"arg0", str("ID=Abc")}, {"arg1", str("id=(abc)")}},
       "<default>",
       {}},
      {"a group beyond the pattern's",
       {{"arg0", str("ab")}, {"arg1", str("(a)b")}, {"group", integer(2)}},
       "<default>",
       {}},
      {"a group beyond the int range",
       {{"arg0", str("ab")}, {"arg1", str("(a)b")}, {"group", real(1e10)}},
       "<default>",
       {}},
      {"a group that took no part",
       {{"arg0", str("ac")}, {"arg1", str("a(b)?c")}},
       "<default>",
       {}},
      {"a negative group, quietly",
       {{"arg0", str("ab")}, {"arg1", str("(a)b")}, {"group", integer(-1)}},
       "<default>",
       {}},
      {"a group that is no number",
       {{"arg0", str("ab")}, {"arg1", str("(a)b")}, {"group", str("first")}},
       "<default>",
       {"E Failed to convert first to a number.", "E Invalid group number: first"}},
      {"no match", {{"arg0", str("xyz")}, {"arg1", str("(a)")}}, "<default>", {}},
      {"a pattern that does not compile",
       {{"arg0", str("xyz")}, {"arg1", str("(a")}},
       "<default>",
       {"E Invalid regex pattern: (a"}},
      {"the default value as the subject",
       {{"arg0", TAGTypes::defaultValue()}, {"arg1", str(".*")}},
       "<default>",
       {}},
  };
  // One macro object serves every case, so nothing from one evaluation may change the next case's
  // result.
  TAGRegexGroup group;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(group.evaluate(tagtest::arguments(c.properties)).value()), c.expected);
    EXPECT_EQ(newLines(), c.lines);
  }
}

TEST_F(TAGMacroTest, ARunawayRegexCountsAsNoMatch) {
  TAGRegexGroup group;
  // Nested quantifiers, with a final "b" that makes "$" fail, drive the matcher through a vast
  // number of backtracking paths on 50001 characters; it must give up at its limit rather than run
  // on.
  const std::string subject = std::string(50000, 'a') + "b";
  EXPECT_EQ(textOf(run(group, {{"arg0", str(subject)}, {"arg1", str("(a+)+$")}})), "<default>");
  // Giving up logs one error and yields "<default>", the same result as no match.
  EXPECT_EQ(newLines(),
            std::vector<std::string>{"E Regular expression of _reg stopped at its matching limit"});
  // Nested quantifiers that do match answer within the limits.
  EXPECT_EQ(textOf(run(group, {{"arg0", str(std::string(5000, 'a'))},
                               {"arg1", str("^((a+)+)$")},
                               {"group", integer(0)}})),
            std::string(5000, 'a'));
  // Nothing is logged for the matching case, so the limit did not trip there.
  EXPECT_TRUE(newLines().empty());
}

}  // namespace
