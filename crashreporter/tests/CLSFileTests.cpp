// The JSON-lines writer: what each primitive writes, the comma rules, escaping, numbers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "crashreporter/setup/CLSDebugLog.h"

namespace {

// Runs `write` against a writer on a real file and returns what reached the file.
std::string written(const std::function<void(CLSFile*)>& write) {
  // mkstemp fills in the XXXXXX suffix in place, so the name has to live in a writable array; the
  // filled-in name is what unlink removes at the end.
  char path[] = "/tmp/kw-clsfile-XXXXXX";
  int fd = mkstemp(path);
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
  // if mkstemp fails, the writer gets -1 and the caller compares against the empty text that then
  // comes back.
  EXPECT_GE(fd, 0);
  CLSFile file;
  CLSFileInitWithDescriptor(&file, fd);
  write(&file);
  // Flush before reading so bytes still held in the writer's buffer reach the file; without it a
  // short test could read back nothing.
  CLSFileFlush(&file);
  std::string text;
  // Writing left the descriptor's offset at the end of the file, so rewind it before reading from
  // byte 0.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return text;
}

// Traced: the section start writes {"schema": and the hash start writes {. The second entry is
// preceded by a comma. The hash end writes }, and the section end writes the last } and the
// newline.
TEST(CLSFileTest, SchemaLineComesOutExactly) {
  std::string text = written([](CLSFile* f) {
    CLSFileWriteSectionStart(f, "schema");
    CLSFileWriteHashStart(f);
    CLSFileWriteHashEntryUint64(f, "version", 1);
    CLSFileWriteHashEntryUint64(f, "expected_lines", 21);
    CLSFileWriteHashEnd(f);
    CLSFileWriteSectionEnd(f);
  });
  EXPECT_EQ(text, "{\"schema\":{\"version\":1,\"expected_lines\":21}}\n");
}

// One table row: the name labels a failure, the write callback drives a fresh writer, and the
// expected text is the whole file content.
struct WriterCase {
  const char* name;
  std::function<void(CLSFile*)> write;
  const char* expected;
};

// Each case goes through written() on its own file, so depth and separator state never carry from
// one case to the next.
TEST(CLSFileTest, PrimitivesAndSeparators) {
  const WriterCase cases[] = {
      {"null string", [](CLSFile* f) { CLSFileWriteString(f, nullptr); }, "\"(null)\""},
      {"zero", [](CLSFile* f) { CLSFileWriteUInt64(f, 0); }, "0"},
      {"largest value keeps all 20 digits", [](CLSFile* f) { CLSFileWriteUInt64(f, UINT64_MAX); },
       "18446744073709551615"},
      {"boolean looks at the low 32 bits only",
       [](CLSFile* f) {
         CLSFileWriteHashStart(f);
         // 0x100000000 has only bit 32 set, so its low 32 bits are zero and it reads as false; 2
         // is nonzero in those bits and reads as true.
         CLSFileWriteHashEntryBoolean(f, "high", 0x100000000ull);
         CLSFileWriteHashEntryBoolean(f, "low", 2);
         CLSFileWriteHashEnd(f);
       },
       "{\"high\":false,\"low\":true}"},
      {"empty collection is followed by a comma",
       [](CLSFile* f) {
         // The comma before "b" shows that ending a nested collection sets the pending separator
         // even when the collection held nothing.
         CLSFileWriteHashStart(f);
         CLSFileWriteHashKey(f, "a");
         CLSFileWriteHashStart(f);
         CLSFileWriteHashEnd(f);
         CLSFileWriteHashEntryUint64(f, "b", 1);
         CLSFileWriteHashEnd(f);
       },
       "{\"a\":{},\"b\":1}"},
      {"nested arrays, empty ones included, are separated",
       [](CLSFile* f) {
         // Traced: outer [, inner [ and ] give [], then a comma, then the second inner array with
         // "x" and 2 separated by a comma, then both closers.
         CLSFileWriteArrayStart(f);
         CLSFileWriteArrayStart(f);
         CLSFileWriteArrayEnd(f);
         CLSFileWriteArrayStart(f);
         CLSFileWriteArrayEntryString(f, "x");
         CLSFileWriteArrayEntryUint64(f, 2);
         CLSFileWriteArrayEnd(f);
         CLSFileWriteArrayEnd(f);
       },
       "[[],[\"x\",2]]"},
      {"closing the outermost collection clears the separator",
       [](CLSFile* f) {
         // After section "one" ends its line, section "two" starts with no leading comma, since
         // the depth is back at zero.
         CLSFileWriteSectionStart(f, "one");
         CLSFileWriteHashStart(f);
         CLSFileWriteHashEntryUint64(f, "n", 1);
         CLSFileWriteHashEnd(f);
         CLSFileWriteSectionEnd(f);
         CLSFileWriteSectionStart(f, "two");
         CLSFileWriteArrayStart(f);
         CLSFileWriteArrayEnd(f);
         CLSFileWriteSectionEnd(f);
       },
       "{\"one\":{\"n\":1}}\n{\"two\":[]}\n"},
      {"quotes, backslashes and control characters are escaped",
       [](CLSFile* f) {
         CLSFileWriteString(f,
                            "a\"b\\c\nd\te\x01"
                            "f\x7f");
       },
       "\"a\\\"b\\\\c\\nd\\te\\u0001f\\u007f\""},
      {"keys are escaped too",
       [](CLSFile* f) {
         CLSFileWriteHashStart(f);
         CLSFileWriteHashEntryString(f, "k\"ey", "v");
         CLSFileWriteHashEnd(f);
       },
       "{\"k\\\"ey\":\"v\"}"},
  };
  for (const WriterCase& c : cases) {
    // Streaming c.name into the failure message tells which row failed.
    EXPECT_EQ(written(c.write), c.expected) << c.name;
  }
}

// Each text is used as a section key, a hash key, a value and two array entries, and every line
// must parse back with nlohmann to the same strings.
TEST(CLSFileTest, LinesWithHostileTextsStayValidJson) {
  // The empty string and non-ASCII bytes are included, so an empty key and passed-through bytes
  // must also round-trip.
  const char* texts[] = {"plain", "\"", "\\", "\\\"", "line\nbreak", "\x1f\x1e", "caf\xc3\xa9", ""};
  std::string text = written([&](CLSFile* f) {
    for (const char* t : texts) {
      CLSFileWriteSectionStart(f, t);
      CLSFileWriteHashStart(f);
      CLSFileWriteHashEntryString(f, t, t);
      CLSFileWriteHashKey(f, "list");
      CLSFileWriteArrayStart(f);
      CLSFileWriteArrayEntryString(f, t);
      CLSFileWriteArrayEntryString(f, t);
      CLSFileWriteArrayEnd(f);
      CLSFileWriteHashEnd(f);
      CLSFileWriteSectionEnd(f);
    }
  });
  size_t start = 0;
  for (const char* t : texts) {
    // Every section must end in its own newline; a missing one stops the test here instead of
    // parsing a merged line.
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    auto line = nlohmann::json::parse(text.substr(start, end - start));
    EXPECT_EQ(line[t][t], t);
    EXPECT_EQ(line[t]["list"], nlohmann::json::array({t, t}));
    start = end + 1;
  }
  // start landing exactly on the size shows there are no extra lines and no bytes after the last
  // newline.
  EXPECT_EQ(start, text.size());
}

// This test keeps the descriptor itself instead of using written(), so it can look at the file
// between writes without ever flushing.
TEST(CLSFileTest, EveryEndedLineIsInTheFileAndLongTextsGoOutWhole) {
  char path[] = "/tmp/kw-clsfile-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  auto onDisk = [&] {
    std::string text;
    char buffer[4096];
    ssize_t n;
    // pread reads at explicit offsets and leaves the descriptor's own offset where the writer
    // appends; lseek and read here would move it, and later lines would land in the wrong place.
    for (off_t at = 0; (n = pread(fd, buffer, sizeof(buffer), at)) > 0; at += n) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  };
  CLSFile file;
  CLSFileInitWithDescriptor(&file, fd);
  CLSFileWriteSectionStart(&file, "one");
  CLSFileWriteArrayStart(&file);
  CLSFileWriteArrayEnd(&file);
  CLSFileWriteSectionEnd(&file);
  // A line is on disk as soon as it ends, whatever comes after it.
  EXPECT_EQ(onDisk(), "{\"one\":[]}\n");
  // A line longer than the writer's buffer, of texts longer than it too.
  const std::string text(CLSFileBufferCapacity + 100, 'x');
  CLSFileWriteSectionStart(&file, "two");
  CLSFileWriteArrayStart(&file);
  for (int i = 0; i < 3; ++i) CLSFileWriteArrayEntryString(&file, text.c_str());
  CLSFileWriteArrayEnd(&file);
  CLSFileWriteSectionEnd(&file);
  // There is no flush before this read: the second line has to be on disk already because its
  // section ended.
  const std::string written = onDisk();
  close(fd);
  unlink(path);
  // The first newline ends line one, so one past it is where the "two" line begins.
  const size_t secondLine = written.find('\n') + 1;
  ASSERT_EQ(written.back(), '\n');
  const auto two = nlohmann::json::parse(written.substr(secondLine))["two"];
  ASSERT_EQ(two.size(), 3u);
  for (const auto& entry : two) {
    EXPECT_EQ(entry.get<std::string>(), text);
  }
}

// With descriptor -1 every write fails, but the nesting depth and pending separator must still
// return to zero after the section ends.
TEST(CLSFileTest, FailedWritesAreIgnored) {
  CLSFile file;
  CLSFileInitWithDescriptor(&file, -1);
  CLSFileWriteSectionStart(&file, "x");
  CLSFileWriteHashEntryString(&file, "k", "v");
  CLSFileWriteSectionEnd(&file);
  EXPECT_EQ(file.depth, 0);
  EXPECT_EQ(file.separatorPending, 0);
}

// Runs `log` with standard error redirected to a file and returns what it wrote.
std::string standardErrorOf(const std::function<void()>& log) {
  char path[] = "/tmp/kw-sdklog-XXXXXX";
  int fd = mkstemp(path);
  // Keep a copy of the real standard error so it can be put back after the call.
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  log();
  // Standard error is restored before reading, so gtest's own failure output goes to the terminal
  // again.
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return text;
}

TEST(CLSSDKLogTest, WritesTextUnformattedAndNullAsMarker) {
  // The null marker is "(NULL)" with no newline, unlike the "(null)" that CLSFileWriteString
  // writes.
  EXPECT_EQ(standardErrorOf([] { CLSSDKLog(nullptr); }), "(NULL)");
  // The %d stays literal and 42 is not used, so the text is written without formatting.
  EXPECT_EQ(standardErrorOf([] { CLSSDKLog("[Mach] mach_port_allocate %d\n", 42); }),
            "[Mach] mach_port_allocate %d\n");
}

// Debug mode is process-wide, so the test turns it off again at the end; in debug mode CLSDebugLog
// adds the newline itself.
TEST(CLSSDKLogTest, DebugLinesOnlyInDebugMode) {
  CLSSetDebugModeEnabled(false);
  EXPECT_EQ(standardErrorOf([] { CLSDebugLog("[Durodezazar] hidden"); }), "");
  CLSSetDebugModeEnabled(true);
  EXPECT_EQ(standardErrorOf([] { CLSDebugLog("[Durodezazar] shown"); }), "[Durodezazar] shown\n");
  CLSSetDebugModeEnabled(false);
}

}  // namespace
