/*
 * Tests the property list reader and writer in both formats, and the strings-file parser beside
 * them. Parameterised tests run each check for XML and binary: round trips of every value kind,
 * the nesting cap, every truncation, and values the writer refuses. Plain tests feed hand-made
 * input to the reader: numeric and date forms, damaged documents of each kind, comments, and
 * shared binary objects. An interop fixture has Python's plistlib read our files and write its own
 * for us. The strings tests cover entries, escapes, encodings and errors that name the line.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"
#include "platform/testing/CommandRun.h"

namespace {

using kw::PropertyListFormat;
using kw::Value;

std::string text(const kw::Data& data) {
  return std::string(data.begin(), data.end());
}

// Wraps a body in the XML declaration and plist element, so a case states only its value.
std::string xmlDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

// A binary property list from raw objects, with two-byte offsets and references, so tests
// can build shapes no writer would: cycles, shared containers, absurd nesting.
std::string binaryDocument(const std::vector<std::string>& objects, uint64_t top = 0) {
  // Objects follow the eight-byte header, and each one's offset is where it starts. One object of
  // three bytes sits at 8, so the offset table starts at 11 and holds 0x00 0x08.
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  size_t table = out.size();
  for (size_t offset : offsets) {
    // Offsets are big-endian and two bytes wide, so everything before the table must stay under
    // 65536 bytes.
    out += static_cast<char>(offset >> 8);
    out += static_cast<char>(offset & 0xFF);
  }
  std::string trailer(32, '\0');
  // In the binary trailer, byte 6 gives the size of an offset and byte 7 the size of an object
  // reference; both are two here.
  trailer[6] = 2;
  trailer[7] = 2;
  for (int k = 0; k < 8; ++k) {
    // Object count, top object and table offset each fill eight big-endian bytes ending at 15, 23
    // and 31. For k = 0 the low byte goes to the last of the eight.
    trailer[15 - k] = static_cast<char>((objects.size() >> (8 * k)) & 0xFF);
    trailer[23 - k] = static_cast<char>((top >> (8 * k)) & 0xFF);
    trailer[31 - k] = static_cast<char>((uint64_t{table} >> (8 * k)) & 0xFF);
  }
  return out + trailer;
}

std::string arrayObject(const std::vector<uint16_t>& refs) {
  // The array marker keeps its count in the low four bits, so this helper serves arrays of up to
  // fifteen references, each a two-byte index into the offset table.
  std::string out(1, static_cast<char>(0xA0 | refs.size()));
  for (uint16_t ref : refs) {
    out += static_cast<char>(ref >> 8);
    out += static_cast<char>(ref & 0xFF);
  }
  return out;
}

// Depth 2 gives "<array><array></array></array>": every opening tag first, then every closing one.
std::string nestedXmlArrays(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "<array>";
  for (size_t i = 0; i < depth; ++i) out += "</array>";
  return out;
}

// Every kind of value, with the corner cases of each.
Value everyType(PropertyListFormat format) {
  // XML dates carry whole seconds only.
  double fraction = format == PropertyListFormat::Binary ? 0.25 : 0;
  kw::Data bytes;
  // Every byte value from 0 to 255, so any byte lost or changed by either encoding shows.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  // Each kind with its edges: both int64 extremes and a value past 32 bits, tiny and huge reals,
  // XML-special characters, multi-byte UTF-8 and control whitespace, dates on both sides of the
  // reference date, empty containers and an empty dictionary key.
  return Value(kw::dict({
      {"booleans", kw::Array{Value(true), Value(false)}},
      {"integers", kw::Array{Value(0), Value(1), Value(-25), Value(INT64_MAX), Value(INT64_MIN),
                             Value(int64_t{1} << 40)}},
      {"reals", kw::Array{Value(0.0), Value(1.0), Value(-0.1), Value(1e-300), Value(6.02e23)}},
      {"strings", kw::Array{Value(""), Value("plain"), Value("<&>\"'"),
                            Value("\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xf0\x9f\x98\x80"),
                            Value("tab\tline\nreturn\r")}},
      {"dates",
       kw::Array{Value(kw::Date::fromReferenceDate(0)), Value(kw::Date{1700000000 + fraction}),
                 Value(kw::Date::fromReferenceDate(-86400.0 * 365 - fraction))}},
      {"data", kw::Array{Value(kw::Data{}), Value(bytes)}},
      {"empty", kw::Array{Value(kw::Array{}), Value(kw::Dictionary{})}},
      {"nested", kw::dict({{"Base", kw::dict({{"Included", true}, {"Regular", "A.font/a.ttf"}})},
                           {"", "empty key"}})},
  }));
}

class PropertyListFormatTest : public ::testing::TestWithParam<PropertyListFormat> {};

TEST_P(PropertyListFormatTest, RoundTripKeepsEveryType) {
  Value original = everyType(GetParam());
  auto bytes = kw::writePropertyList(original, GetParam());
  ASSERT_TRUE(bytes.ok()) << bytes.error().localizedDescription();
  PropertyListFormat detected{};
  // The format the reader detects comes back through the pointer and must match the one written.
  auto back = kw::readPropertyList(bytes.value(), &detected);
  ASSERT_TRUE(back.ok()) << back.error().localizedDescription();
  EXPECT_EQ(detected, GetParam());
  EXPECT_EQ(back.value(), original) << back.value().description();
}

TEST_P(PropertyListFormatTest, ScalarsAtTheTopAndNestingUpToTheCap) {
  Value deep(kw::Array{});
  // Starts at one level and wraps once per pass, so the value ends exactly at the cap: with a cap
  // of 3 the passes give [[]] and then [[[]]].
  for (size_t i = 1; i < kw::kMaxPropertyListDepth; ++i) deep = Value(kw::Array{deep});
  // Plain scalars are accepted as the top object, not only containers.
  for (const Value& value : {Value(7), Value("text"), Value(false), deep}) {
    auto bytes = kw::writePropertyList(value, GetParam());
    ASSERT_TRUE(bytes.ok()) << bytes.error().localizedDescription();
    auto back = kw::readPropertyList(bytes.value());
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription();
    EXPECT_EQ(back.value(), value);
  }
}

TEST_P(PropertyListFormatTest, EveryTruncationIsAnErrorOrAValue) {
  auto bytes = kw::writePropertyList(everyType(GetParam()), GetParam());
  ASSERT_TRUE(bytes.ok());
  const std::string whole = text(bytes.value());
  size_t failures = 0;
  // Every proper prefix, down to empty, must either fail with the corrupt-read code or read as
  // some value, and never crash.
  for (size_t length = 0; length < whole.size(); ++length) {
    auto value = kw::readPropertyList(std::string_view(whole).substr(0, length));
    if (!value.ok()) {
      ++failures;
      EXPECT_EQ(value.error().code, kw::kPropertyListReadCorruptError);
    }
  }
  // The binary format keeps its index at the end, so every cut loses it.
  if (GetParam() == PropertyListFormat::Binary) {
    // Every cut of a binary file fails, while a cut XML document may still read as a value.
    EXPECT_EQ(failures, whole.size());
  }
}

TEST_P(PropertyListFormatTest, UnwritableValuesAreRefused) {
  Value tooDeep(kw::Array{});
  // Runs cap + 1 wraps on a one-level value, so the result is two levels past the cap.
  for (size_t i = 0; i <= kw::kMaxPropertyListDepth; ++i) tooDeep = Value(kw::Array{tooDeep});
  struct Case {
    const char* name;
    Value value;
  };
  // Null has no encoding in either format, alone or inside a container. Dates out of range,
  // invalid UTF-8 in a value or key, NUL inside a string, and nesting past the cap are all refused
  // with the write-invalid code.
  const std::vector<Case> cases = {
      {"null", Value()},
      {"null inside", Value(kw::dict({{"a", Value()}}))},
      {"date before 1932", Value(kw::Array{Value(kw::Date{-1.5e9})})},
      {"date after 2069", Value(kw::Array{Value(kw::Date{3.2e9})})},
      {"invalid UTF-8", Value(kw::Array{Value("\xff")})},
      {"invalid UTF-8 key", Value(kw::dict({{"\xff", 1}}))},
      {"NUL inside a string", Value(kw::Array{Value(std::string("a\0b", 3))})},
      {"too deep", tooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = kw::writePropertyList(c.value, GetParam());
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().code, kw::kPropertyListWriteInvalidError);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListFormatTest,
                         ::testing::Values(PropertyListFormat::Xml, PropertyListFormat::Binary),
                         [](const auto& info) {
                           // Names the instantiations Xml and Binary in test output.
                           return info.param == PropertyListFormat::Xml ? "Xml" : "Binary";
                         });

TEST(PropertyListTest, ControlCharactersGoToBinaryOnly) {
  Value value(kw::Array{Value("bell\x07")});
  // XML cannot carry the bell character, while binary stores it and reads it back unchanged.
  EXPECT_FALSE(kw::writePropertyList(value, PropertyListFormat::Xml).ok());
  auto bytes = kw::writePropertyList(value, PropertyListFormat::Binary);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(kw::readPropertyList(bytes.value()).value(), value);
}

TEST(PropertyListTest, IntegersBeyondInt64AreReadAsReals) {
  auto value = kw::readPropertyList(
      xmlDocument("<array><integer>18446744073709551615</integer><integer>-1</integer>"
                  "<integer>9223372036854775807</integer></array>"));
  ASSERT_TRUE(value.ok());
  // 18446744073709551615 is past INT64_MAX and comes back as a real; -1 and INT64_MAX stay
  // integers.
  EXPECT_EQ(value.value(),
            Value(kw::Array{Value(18446744073709551615.0), Value(-1), Value(INT64_MAX)}));
}

// The forms of numbers and dates that writers produce, blanks around them included.
TEST(PropertyListTest, NumbersAndDatesOfEveryWrittenFormAreRead) {
  auto value = kw::readPropertyList(xmlDocument(
      "<array><integer>+12</integer><integer>-0x10</integer><integer>\n 7\t</integer>"
      "<integer>-9223372036854775808</integer><real>+infinity</real><real>-inf</real>"
      "<real> 2.5 </real><real>.5</real><real>12</real><real>1e300</real><real>1e999</real>"
      "<real>0x1p3</real><date> 2020-05-17T12:30:45Z </date></array>"));
  ASSERT_TRUE(value.ok()) << value.error().localizedDescription();
  const kw::Array& items = *value.value().asArray();
  const double infinity = std::numeric_limits<double>::infinity();
  // Only the first twelve items are compared as values: -0x10 reads as -16, 1e999 overflows to
  // infinity and 0x1p3 is 8.0. The thirteenth is a date, checked apart.
  EXPECT_EQ(kw::Array(items.begin(), items.begin() + 12),
            (kw::Array{Value(12), Value(-16), Value(7), Value(INT64_MIN), Value(infinity),
                       Value(-infinity), Value(2.5), Value(0.5), Value(12.0), Value(1e300),
                       Value(infinity), Value(8.0)}));
  ASSERT_TRUE(items[12].asDate());
  // Surrounding blanks are trimmed, and the Z time reads as 1589718645 seconds since 1970.
  EXPECT_EQ(items[12].asDate()->secondsSince1970, 1589718645.0);
  auto notANumber = kw::readPropertyList(xmlDocument("<real>NaN</real>"));
  ASSERT_TRUE(notANumber.ok());
  // NaN is checked with isnan, since NaN never equals itself.
  EXPECT_TRUE(std::isnan(notANumber.value().doubleValue(0)));
}

TEST(PropertyListTest, DamagedInputIsAnErrorNeverACrash) {
  // One opening array and 300000 more, never closed: the reader must fail rather than crash.
  std::string deepXml = "<array>";
  for (int i = 0; i < 300000; ++i) deepXml += "<array>";
  std::vector<std::string> chain;
  // Array i refers to i + 1 and the last one is empty, giving a chain of 2001 nested arrays that
  // the case below expects to be past the cap.
  for (uint16_t i = 0; i < 2000; ++i) chain.push_back(arrayObject({static_cast<uint16_t>(i + 1)}));
  chain.push_back(arrayObject({}));
  std::vector<std::string> shared;  // each array holds the next one twice: 2^40 nodes
  for (uint16_t i = 0; i < 40; ++i) {
    shared.push_back(arrayObject({static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 1)}));
  }
  shared.push_back(arrayObject({}));

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Every case must fail with the corrupt-read code in the Cocoa error domain. They cover text
  // that is no plist, malformed XML, out-of-range numbers and dates, and strings holding NUL or
  // overrunning the file. They also cover binary documents whose trailer, references, top object
  // or counts point outside, that loop on themselves, or that expand without bound.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "not a property list at all"},
      {"JSON", "{\"a\": 1}"},
      {"unclosed XML", xmlDocument("<dict><key>a</key><string>b</string>")},
      {"unknown element", xmlDocument("<banana/>")},
      {"key without value", xmlDocument("<dict><key>a</key></dict>")},
      {"value without key", xmlDocument("<dict><string>v</string></dict>")},
      {"two keys in a row", xmlDocument("<dict><key>a</key><key>b</key><true/></dict>")},
      {"invalid UTF-8 in XML", xmlDocument("<string>\xff\xfe</string>")},
      {"XML nested past the cap", xmlDocument(nestedXmlArrays(kw::kMaxPropertyListDepth + 1))},
      {"XML nested absurdly deep", xmlDocument(deepXml)},
      {"NUL inside XML text", xmlDocument(std::string("<string>a\0b</string>", 20))},
      {"magic only", "bplist00"},
      {"binary ASCII string holding a NUL", binaryDocument({std::string("\x53"
                                                                        "a\0b",
                                                                        4)})},
      {"binary UTF-16 string holding a NUL",
       binaryDocument({std::string("\x62\x00\x41\x00\x00", 5)})},
      {"XML integer below the 64-bit range",
       xmlDocument("<integer>-9223372036854775809</integer>")},
      {"XML integer beyond the 64-bit range",
       xmlDocument("<integer>99999999999999999999999</integer>")},
      {"XML integer with letters after it", xmlDocument("<integer>12abc</integer>")},
      {"XML integer with a fraction", xmlDocument("<integer>1.5</integer>")},
      {"XML integer without digits", xmlDocument("<array><integer> </integer></array>")},
      {"XML real that is no number", xmlDocument("<real>abc</real>")},
      {"XML real without digits", xmlDocument("<real></real>")},
      {"XML date that is no date", xmlDocument("<date>garbage</date>")},
      {"XML date without its time", xmlDocument("<date>2020-05-17</date>")},
      {"XML date after 2069", xmlDocument("<date>2100-01-01T00:00:00Z</date>")},
      {"XML date before 1932", xmlDocument("<array><date>1900-01-01T00:00:00Z</date></array>")},
      {"binary date after 2069",
       binaryDocument({std::string("\x33\x42\x00\x00\x00\x00\x00\x00\x00", 9)})},
      {"binary date that is not a number",
       binaryDocument({std::string("\x33\x7f\xf8\x00\x00\x00\x00\x00\x00", 9)})},
      {"binary string longer than the file", binaryDocument({std::string("\x5F\x10\x7F"
                                                                         "abc",
                                                                         6)})},
      {"binary with zeroed trailer", "bplist00" + std::string(40, '\0')},
      {"binary reference out of range", binaryDocument({arrayObject({7})})},
      {"binary top object out of range", binaryDocument({arrayObject({})}, 5)},
      {"binary array containing itself", binaryDocument({arrayObject({0})})},
      {"binary cycle through two arrays", binaryDocument({arrayObject({1}), arrayObject({0})})},
      {"binary nested past the cap", binaryDocument(chain)},
      {"binary shared containers blow up", binaryDocument(shared)},
      {"binary count larger than the file",
       binaryDocument({std::string("\xAF\x13\xff\xff\xff\xff\xff\xff\xff\xff", 10)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = kw::readPropertyList(c.bytes);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().domain, "NSCocoaErrorDomain");
    EXPECT_EQ(value.error().code, kw::kPropertyListReadCorruptError);
  }
}

// A comment holding element-like text and a DOCTYPE declaration are skipped, so "ghost" never
// becomes a key and the open array inside the comment is never seen.
TEST(PropertyListTest, CommentsAndDeclarationsAreNotElements) {
  auto value = kw::readPropertyList(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
      "<!-- <key>ghost</key> <array> --><key>a</key><array/><key>b</key><dict/></dict></plist>");
  ASSERT_TRUE(value.ok()) << value.error().localizedDescription();
  EXPECT_EQ(value.value(), Value(kw::dict({{"a", kw::Array{}}, {"b", kw::Dictionary{}}})));
}

// Object 0 refers to object 1 three times and object 1 to object 2. A few references to one array
// read as three equal copies, unlike the doubling chain in the damaged cases.
TEST(PropertyListTest, SharedContainersWithinReasonAreRead) {
  // A handful of references to one array, as a writer that uniques values may produce.
  auto value = kw::readPropertyList(
      binaryDocument({arrayObject({1, 1, 1}), arrayObject({2}), std::string("\x10\x05", 2)}));
  ASSERT_TRUE(value.ok()) << value.error().localizedDescription();
  Value inner(kw::Array{Value(5)});
  EXPECT_EQ(value.value(), Value(kw::Array{inner, inner, inner}));
}

// An independent reader and writer of both formats (Python's plistlib) checks that our
// files are the platform's files and not only our own.
class PlistlibInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when python3 or plistlib is missing.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 is not available";
    }
    // The folder name carries the process id and the test name, so concurrent runs do not share
    // it.
    dir_ = std::filesystem::temp_directory_path() /
           ("kw-plist-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string python(const std::string& script) {
    // The script sits inside single quotes, so it must not contain a single quote; the scripts
    // here use double quotes throughout.
    std::string command = "cd '" + dir_.string() + "' && python3 -c '" + script + "'";
    const kw::testing::CommandRun run = kw::testing::runCommand(command);
    // A failing script fails the test, but its output is still returned, so the comparison that
    // follows reports it too.
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
  }

  std::filesystem::path dir_;
};

TEST_F(PlistlibInteropTest, OurFilesReadThereAndTheirsReadHere) {
  for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
    SCOPED_TRACE(format == PropertyListFormat::Xml ? "xml" : "binary");
    Value ours(kw::dict({{"flag", true},
                         {"n", -25},
                         {"r", 0.5},
                         {"s", "\xc3\xa9"},
                         {"d", kw::Data{1, 2, 3}},
                         {"t", kw::Date::fromReferenceDate(3600)}}));
    auto bytes = kw::writePropertyList(ours, format);
    ASSERT_TRUE(bytes.ok());
    std::ofstream(dir_ / "ours.plist", std::ios::binary) << text(bytes.value());
    // Python prints each entry as key, type name and repr, sorted by key, so the line is the same
    // whatever order the file keeps.
    std::string seen = python(
        "import plistlib\n"
        "d = plistlib.load(open(\"ours.plist\", \"rb\"))\n"
        "print(sorted((k, type(v).__name__, repr(v)) for k, v in d.items()))");
    EXPECT_EQ(seen,
              "[('d', 'bytes', \"b'\\\\x01\\\\x02\\\\x03'\"), ('flag', 'bool', 'True'), "
              "('n', 'int', '-25'), ('r', 'float', '0.5'), ('s', 'str', \"'\xc3\xa9'\"), "
              "('t', 'datetime', 'datetime.datetime(2001, 1, 1, 1, 0)')]\n");
  }

  // Python writes one dictionary in both formats, including an integer past 32 bits, raw bytes and
  // a datetime without a zone.
  python(
      "import plistlib, datetime\n"
      "v = {\"b\": False, \"i\": 2**40, \"neg\": -3, \"f\": 2.5, \"s\": \"x\", \"a\": [1, \"y\"],"
      " \"d\": b\"\\x00\\xff\", \"t\": datetime.datetime(2020, 5, 17, 12, 30, 45)}\n"
      "plistlib.dump(v, open(\"theirs.bin\", \"wb\"), fmt=plistlib.FMT_BINARY)\n"
      "plistlib.dump(v, open(\"theirs.xml\", \"wb\"), fmt=plistlib.FMT_XML)");
  // The zoneless datetime comes back as seconds since 1970 with no offset applied, and 2**40 as an
  // int64.
  Value expected(kw::dict({{"b", false},
                           {"i", int64_t{1} << 40},
                           {"neg", -3},
                           {"f", 2.5},
                           {"s", "x"},
                           {"a", kw::Array{Value(1), Value("y")}},
                           {"d", kw::Data{0, 0xff}},
                           {"t", kw::Date{1589718645}}}));
  for (const char* name : {"theirs.bin", "theirs.xml"}) {
    SCOPED_TRACE(name);
    std::ifstream in(dir_ / name, std::ios::binary);
    // Reads the whole file byte for byte, since binary files hold NUL and high bytes.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = kw::readPropertyList(bytes);
    ASSERT_TRUE(value.ok()) << value.error().localizedDescription();
    EXPECT_EQ(value.value(), expected) << value.value().description();
  }
}

TEST(StringsFileTest, ReadsEntriesCommentsAndEscapes) {
  struct Case {
    const char* name;
    std::string bytes;
    kw::Dictionary entries;
  };
  // Builds UTF-16 text behind its byte-order mark, writing each unit high byte first for big
  // endian and low byte first otherwise. Characters outside the BMP arrive as surrogate pairs from
  // the u"" literal.
  auto utf16 = [](bool bigEndian, std::u16string_view text) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
      char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      out += bigEndian ? high : low;
      out += bigEndian ? low : high;
    }
    return out;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"entries and comments",
       "/* Title of the tab */\n\"TXT_OK\" = \"OK\";\n// line comment\n\"TXT_CANCEL\"=\"Cancel\" ;",
       kw::dict({{"TXT_OK", "OK"}, {"TXT_CANCEL", "Cancel"}})},
      {"escapes", R"("K" = "a\"b\\c\nd\te\U00e9\101\uD83D\uDE00";)",
       kw::dict({{"K",
                  "a\"b\\c\nd\te\xc3\xa9"
                  "A\xf0\x9f\x98\x80"}})},
      {"unquoted words and the key-only form", "TXT_KEY = value.1; \"Same\";",
       kw::dict({{"TXT_KEY", "value.1"}, {"Same", "Same"}})},
      {"later duplicates win", "\"K\" = \"1\"; \"K\" = \"2\";", kw::dict({{"K", "2"}})},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"K\" = \"\xc3\xa9\";", kw::dict({{"K", "\xc3\xa9"}})},
      {"UTF-16 little endian", utf16(false, u"\"K\" = \"\u00e9\U0001F600\";"),
       kw::dict({{"K", "\xc3\xa9\xf0\x9f\x98\x80"}})},
      {"UTF-16 big endian", utf16(true, u"\"K\" = \"v\";"), kw::dict({{"K", "v"}})},
      {"UTF-32 little endian", std::string("\xFF\xFE\0\0K\0\0\0=\0\0\0K\0\0\0;\0\0\0", 20),
       kw::dict({{"K", "K"}})},
      {"XML property list", xmlDocument("<dict><key>K</key><string>v</string></dict>"),
       kw::dict({{"K", "v"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = kw::parseStringsFile(c.bytes);
    ASSERT_TRUE(entries.ok()) << entries.error().localizedDescription();
    EXPECT_EQ(entries.value(), c.entries);
  }
}

TEST(StringsFileTest, DamagedFilesAreErrorsThatNameTheLine) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"\"A\" = \"1\";\n\"B\" = \"2\"\n\"C\" = \"3\";", "expected ';' on line 3"},
      {"\"A\" = \"open;\n", "unterminated string on line 2"},
      {"/* never closed", "unterminated comment on line 1"},
      {"\"A\" = ;", "expected a string on line 1"},
      {"\"A\" = \"\\uD800\";", "unpaired surrogate on line 1"},
      {"\"A\" = \"\xff\";", "invalid UTF-8"},
      {std::string("\xFF\xFE\x00", 3), "invalid UTF-16"},
      {std::string("\xFF\xFE\x00\xD8", 4), "invalid UTF-16"},
      {std::string("\x00\x00\xFE\xFF\x00\x11\x00\x00", 8), "invalid UTF-32"},
      {xmlDocument("<dict><key>K</key><integer>1</integer></dict>"), "is not a string"},
      {xmlDocument("<array/>"), "not a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto entries = kw::parseStringsFile(c.bytes);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error().code, kw::kPropertyListReadCorruptError);
    // Only the reason must appear in the description, so the wording around it may change.
    EXPECT_NE(entries.error().localizedDescription().find(c.reason), std::string::npos)
        << entries.error().localizedDescription();
  }
}

}  // namespace
