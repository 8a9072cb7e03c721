// The record reader over real files: the writer's subset of JSON, its leniency for records
// cut short, and its limits (string length, number range, nesting, lines, file size).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSRecordReader.h"
#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/tests/RecordFixture.h"
#include "platform/foundation/Json.h"

namespace {

// Round-trips a reader dictionary through kw::writeJson so it can be compared with nlohmann
// values. A serialisation failure fails the test and compares against an empty object.
nlohmann::json asJson(const kw::Dictionary& dictionary) {
  kw::Result<std::string> text = kw::writeJson(kw::Value(dictionary));
  EXPECT_TRUE(text.ok());
  return nlohmann::json::parse(text.ok() ? text.value() : "{}");
}

class CLSRecordReaderTest : public RecordTest {
 protected:
  // Writes the raw text as the record and parses it with the same entry point the reports use.
  kw::Dictionary parseText(const std::string& text) {
    writeFile(kRecordPath, text);
    return CLSCrashFile::parse(kRecordPath);
  }
  // Writes the record with the crash-time writer.
  void writeWithWriter(const std::function<void(CLSFile*)>& write) {
    // The descriptor is truncated first, so nothing from an earlier case is left. The flush before
    // close puts the writer's buffered bytes into the file.
    const int fd = open(hostPath(kRecordPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    CLSFile file;
    CLSFileInitWithDescriptor(&file, fd);
    write(&file);
    CLSFileFlush(&file);
    close(fd);
  }
};

struct ReaderCase {
  const char* name;
  std::string text;
  const char* expected;  // the merged dictionary, "file_lines" included
};

// Lines merge at the top level: a later line's key replaces the whole earlier value rather than
// merging into it. A value the reader rejects (negative number, null, a broken word or escape)
// ends the enclosing object. Keys read before it stay, and the line still counts. A record cut
// short keeps what was read, closing any open arrays. A line that is not an object ends the
// record, and file_lines counts only the lines read before it. In the carriage-return case the
// record ends after its first line.
TEST_F(CLSRecordReaderTest, ReadsTheWritersSubsetAndEndsEarlyWhereItMust) {
  const ReaderCase cases[] = {
      {"last line without a line feed", "{\"a\":{\"x\":1}}\n{\"b\":[true,false]}",
       R"({"a":{"x":1},"b":[true,false],"file_lines":2})"},
      {"negative number ends the object, earlier keys stay", "{\"a\":{\"x\":1,\"y\":-2,\"z\":3}}\n",
       R"({"a":{"x":1},"file_lines":1})"},
      {"null ends the object", "{\"a\":{\"x\":\"t\",\"y\":null,\"z\":3}}\n",
       R"({"a":{"x":"t"},"file_lines":1})"},
      {"missing comma is accepted", "{\"a\":{\"x\":1 \"y\":2}}\n",
       R"({"a":{"x":1,"y":2},"file_lines":1})"},
      {"whitespace between tokens", "{ \"a\" :\t{ \"x\" : [ 1 , 2 ] }\r}\n",
       R"({"a":{"x":[1,2]},"file_lines":1})"},
      {"later duplicate key in a line wins", "{\"a\":{\"x\":1,\"x\":2}}\n",
       R"({"a":{"x":2},"file_lines":1})"},
      {"later line with the same key wins", "{\"a\":{\"x\":1}}\n{\"a\":{\"y\":2}}\n",
       R"({"a":{"y":2},"file_lines":2})"},
      {"the writer's escapes are undone", "{\"a\":{\"x\":\"c:\\\\d\\\"\\u00e9\\n\",\"y\":1}}\n",
       R"({"a":{"x":"c:\\d\"\u00e9\n","y":1},"file_lines":1})"},
      {"a backslash before another character stays", "{\"a\":{\"x\":\"c:\\d\"}}\n",
       R"({"a":{"x":"c:\\d"},"file_lines":1})"},
      {"a broken \\u escape is absent and ends the object",
       "{\"a\":{\"x\":1,\"y\":\"\\u12g4\",\"z\":2}}\n", R"({"a":{"x":1},"file_lines":1})"},
      {"cut short inside an escape", "{\"a\":{\"x\":1,\"y\":\"ab\\",
       R"({"a":{"x":1},"file_lines":1})"},
      {"bytes that are not UTF-8", "{\"a\":{\"x\":\"\xff\xfe\"}}\n",
       R"j({"a":{"x":"(invalid UTF8)"},"file_lines":1})j"},
      {"a word that is not true ends the object", "{\"a\":{\"x\":1,\"y\":tru}}\n",
       R"({"a":{"x":1},"file_lines":1})"},
      {"empty structures", "{\"a\":{}}\n{\"b\":[]}\n", R"({"a":{},"b":[],"file_lines":2})"},
      {"a line that is not an object ends the record", "{\"a\":1}\n[2]\n{\"c\":3}\n",
       R"({"a":1,"file_lines":1})"},
      {"carriage-return line ends are not a record's", "{\"a\":1}\r\n{\"b\":2}\r\n",
       R"({"a":1,"file_lines":1})"},
      {"cut short inside a string", "{\"a\":{\"x\":1,\"y\":\"abc",
       R"({"a":{"x":1},"file_lines":1})"},
      {"cut short inside an array", "{\"a\":[1,2,[3", R"({"a":[1,2,[3]],"file_lines":1})"},
      {"empty file", "", R"({"file_lines":0})"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asJson(parseText(c.text)), nlohmann::json::parse(c.expected));
  }
}

// Texts reach the record from outside (exception reasons, thread and file names, user keys):
// whatever they hold, the reader gives back what the writer was handed, and the lines after
// them are still read.
TEST_F(CLSRecordReaderTest, TextsTheWriterEscapedReadBackAsTheyWere) {
  const std::string texts[] = {"plain",       "\"",           "\\",
                               "\\\"",        "c:\\dir\\",    "line\nbreak\r\n",
                               "tab\there",   "\x01\x1f\x7f", "caf\xc3\xa9 \"q\" \\u0041",
                               "ends with \\"};
  writeWithWriter([&](CLSFile* file) {
    for (size_t i = 0; i < std::size(texts); ++i) {
      const char* text = texts[i].c_str();
      CLSFileWriteSectionStart(file, ("s" + std::to_string(i)).c_str());
      CLSFileWriteHashStart(file);
      CLSFileWriteHashEntryString(file, "value", text);
      // The same text is also used as a key, so keys go through the same escaping as values.
      CLSFileWriteHashEntryString(file, text, "as key");
      CLSFileWriteHashKey(file, "list");
      CLSFileWriteArrayStart(file);
      CLSFileWriteArrayEntryString(file, text);
      CLSFileWriteArrayEntryUint64(file, i);
      CLSFileWriteArrayEnd(file);
      CLSFileWriteHashEnd(file);
      CLSFileWriteSectionEnd(file);
    }
  });

  const kw::Dictionary read = CLSCrashFile::parse(kRecordPath);
  // Each section is written as one line, so the line count equals the number of texts.
  EXPECT_EQ(read.at("file_lines"), kw::Value(static_cast<int64_t>(std::size(texts))));
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string section = "s" + std::to_string(i);
    EXPECT_EQ(CLSRecordString(read, section, "value"), texts[i]);
    EXPECT_EQ(CLSRecordString(read, section, texts[i]), "as key");
    const kw::Dictionary* object = CLSRecordSection(read, section);
    ASSERT_NE(object, nullptr);
    const kw::Array* list = object->at("list").asArray();
    ASSERT_NE(list, nullptr);
    // The array checks escaping inside arrays and that the number after the text still reads, as
    // int64.
    EXPECT_EQ(*list, kw::Array({kw::Value(texts[i]), kw::Value(static_cast<int64_t>(i))}));
  }
}

// Texts of any length reach the record (exception reasons, symbols, user keys): the writer
// cuts what the reader could not take, between characters, so the rest of the record stays.
TEST_F(CLSRecordReaderTest, OverlongTextsAreCutSoTheRecordStaysWhole) {
  // The limit counts the bytes of the text before escaping, and a cut never splits a UTF-8
  // character.
  const size_t limit = CLSRecordReader::kMaxStringLength;
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"far beyond it", std::string(3 * limit, 'b'), std::string(limit, 'b')},
      {"a character across the limit stays out whole", std::string(limit - 1, 'c') + "\xc3\xa9zz",
       std::string(limit - 1, 'c')},
      {"a four-byte character across the limit", std::string(limit - 2, 'd') + "\xf0\x9f\x98\x80",
       std::string(limit - 2, 'd')},
      {"escaped bytes count once", std::string(limit - 2, 'e') + "\"\\\n",
       std::string(limit - 2, 'e') + "\"\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeWithWriter([&](CLSFile* file) {
      CLSFileWriteSectionStart(file, "s");
      CLSFileWriteHashStart(file);
      CLSFileWriteHashEntryString(file, "text", c.text.c_str());
      // "after" and the following empty section show that the cut text did not end its object or
      // the record.
      CLSFileWriteHashEntryUint64(file, "after", 1);
      CLSFileWriteHashEnd(file);
      CLSFileWriteSectionEnd(file);
      CLSFileWriteSectionStart(file, "next");
      CLSFileWriteHashStart(file);
      CLSFileWriteHashEnd(file);
      CLSFileWriteSectionEnd(file);
    });
    const kw::Dictionary read = CLSCrashFile::parse(kRecordPath);
    EXPECT_EQ(CLSRecordString(read, "s", "text"), c.expected);
    EXPECT_EQ(CLSRecordNumber(read, "s", "after"), 1u);
    EXPECT_EQ(read.at("file_lines"), kw::Value(int64_t{2}));
  }
}

TEST_F(CLSRecordReaderTest, StringsUpToTheLimitAreReadLongerOnesAreAbsent) {
  const std::string atLimit(CLSRecordReader::kMaxStringLength, 'a');
  const std::string overLimit(CLSRecordReader::kMaxStringLength + 1, 'b');
  kw::Dictionary read = parseText("{\"s\":{\"k\":\"" + atLimit + "\"}}\n");
  EXPECT_EQ(CLSRecordString(read, "s", "k"), atLimit);

  // An over-limit value is absent and ends the object: "before" stays and "after" is lost.
  read = parseText("{\"s\":{\"before\":1,\"k\":\"" + overLimit + "\",\"after\":2}}\n");
  EXPECT_EQ(asJson(read), nlohmann::json::parse(R"({"s":{"before":1},"file_lines":1})"));
  // A key is a string too.
  read = parseText("{\"s\":{\"" + overLimit + "\":1}}\n");
  EXPECT_EQ(asJson(read), nlohmann::json::parse(R"({"s":{},"file_lines":1})"));
}

TEST_F(CLSRecordReaderTest, NumbersAreUnsigned64BitAndOverflowIsAbsent) {
  const struct {
    const char* digits;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"9223372036854775808", uint64_t{1} << 63},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    kw::Dictionary read = parseText(std::string("{\"n\":{\"v\":") + c.digits + ",\"w\":1}}\n");
    EXPECT_EQ(CLSRecordNumber(read, "n", "v"), c.expected);
    // After an overflow the object ends: "w" is not read either.
    EXPECT_EQ(CLSRecordNumber(read, "n", "w").has_value(), c.expected.has_value());
  }
}

// Counts nesting levels: a scalar is 0 and an empty array or dictionary is 1. A container is one
// more than its deepest element.
int depthOf(const kw::Value& value) {
  int deepest = 0;
  if (const kw::Array* array = value.asArray()) {
    for (const kw::Value& element : *array) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  if (const kw::Dictionary* object = value.asDictionary()) {
    for (const auto& [key, element] : *object) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  return 0;
}

TEST_F(CLSRecordReaderTest, NestingIsCappedSoHostileRecordsCannotExhaustTheStack) {
  // Depth counts the line's own object: the cap allows kMaxDepth - 1 arrays inside it.
  auto nested = [](int arrays) {
    // With n arrays, "n" has depth n. The line's own object adds one, so n = kMaxDepth - 1 reaches
    // the cap exactly.
    return "{\"n\":" + std::string(arrays, '[') + std::string(arrays, ']') +
           ",\"after\":1}\n{\"next\":2}\n";
  };
  kw::Dictionary within = parseText(nested(CLSRecordReader::kMaxDepth - 1));
  EXPECT_EQ(depthOf(within.at("n")), CLSRecordReader::kMaxDepth - 1);
  EXPECT_EQ(within.count("after"), 1u);
  EXPECT_EQ(within.at("file_lines"), kw::Value(2));

  // One level more ends the record there, keeping what was read.
  kw::Dictionary beyond = parseText(nested(CLSRecordReader::kMaxDepth));
  // At one level more, the innermost array is dropped and the kMaxDepth - 1 outer ones are kept.
  // Reading stops there, so neither "after" nor the second line is read.
  EXPECT_EQ(depthOf(beyond.at("n")), CLSRecordReader::kMaxDepth - 1);
  EXPECT_EQ(beyond.count("after"), 0u);
  EXPECT_EQ(beyond.count("next"), 0u);
  EXPECT_EQ(beyond.at("file_lines"), kw::Value(1));

  // A million openings of arrays or objects: read without a crash, never deeper than the cap.
  std::string objects;
  // 200000 object openings with no closings, alongside a line of a million unclosed arrays.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  for (const std::string& hostile : {"{\"n\":" + std::string(1000000, '['), objects}) {
    kw::Dictionary read = parseText(hostile);
    EXPECT_EQ(read.at("file_lines"), kw::Value(1));
    // Here depthOf counts the top-level dictionary too, so the cap bounds the whole result.
    EXPECT_LE(depthOf(kw::Value(read)), CLSRecordReader::kMaxDepth);
  }
}

// The complete seed has 21 lines, and a record is valid only with exactly that many. The 23-line
// record reports 22, one past the expected count, which is where counting stops.
TEST_F(CLSRecordReaderTest, OnlyTheExpectedNumberOfLinesIsValid) {
  const std::vector<std::string> complete = seedLines("complete");
  ASSERT_EQ(complete.size(), 21u);
  const struct {
    size_t lines;
    int64_t fileLines;
    bool valid;
  } cases[] = {{20, 20, false}, {21, 21, true}, {22, 22, false}, {23, 22, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> lines = complete;
    // Fewer lines come from cutting the seed; more come from appending empty sections with
    // distinct keys, so no key replaces another.
    lines.resize(std::min(c.lines, complete.size()));
    while (lines.size() < c.lines)
      lines.push_back("{\"extra" + std::to_string(lines.size()) + "\":{}}");
    writeRecord(lines);
    CLSCrashFile file(kRecordPath);
    EXPECT_EQ(file.crashData().at("file_lines"), kw::Value(c.fileLines));
    EXPECT_EQ(file.isValid(), c.valid);
  }
}

TEST_F(CLSRecordReaderTest, RecordsThatCannotBeReadHaveNoLines) {
  const std::vector<std::string> complete = seedLines("complete");
  std::string text;
  for (const std::string& line : complete) text += line + "\n";

  // Padding after the last line keeps the record itself readable; only the size differs.
  auto padded = [&](uint64_t size) { return text + std::string(size - text.size(), ' '); };
  writeFile(kRecordPath, padded(CLSCrashFile::kMaxRecordSize));
  EXPECT_TRUE(CLSCrashFile(kRecordPath).isValid());
  // One byte over kMaxRecordSize and the file is not read at all: file_lines is 0 and the record
  // is invalid.
  writeFile(kRecordPath, padded(CLSCrashFile::kMaxRecordSize + 1));
  CLSCrashFile tooLarge(kRecordPath);
  EXPECT_EQ(tooLarge.crashData().at("file_lines"), kw::Value(int64_t{0}));
  EXPECT_FALSE(tooLarge.isValid());

  // A missing file, a directory, and a path that climbs above the root with "..". Each gives a
  // dictionary holding only file_lines 0.
  const char* unreadable[] = {"/records/missing.clsrecord", "/records", "/../outside.clsrecord"};
  for (const char* path : unreadable) {
    SCOPED_TRACE(path);
    CLSCrashFile file(path);
    EXPECT_EQ(asJson(file.crashData()), nlohmann::json::parse(R"({"file_lines":0})"));
    EXPECT_FALSE(file.isValid());
  }
}

}  // namespace
