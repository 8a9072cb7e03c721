// The uncaught-exception road: storing the exception, when the previous handler is called,
// the handler check, and the "exception" line the store produces.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/capture/CLSCrashRecord.h"
#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/setup/CLSException.h"
#include "crashreporter/setup/CLSHandlerCheck.h"

// Exported, so that the loader can name them.
int gPreviousCalls = 0;
// Name of the last exception passed to the previous handler, so a test can see that the stored
// exception was passed on.
std::string gPreviousSawName;
// A previous handler with an exported name; it counts each time it is called.
extern "C" void CLSExceptionTestsPreviousHandler(const kw::Exception& exception) {
  ++gPreviousCalls;
  gPreviousSawName = exception.name();
}
// Also exported and counted; the second test expects a previous handler with this name to be
// skipped.
extern "C" void TFHandleExceptions(const kw::Exception&) {
  ++gPreviousCalls;
}

namespace {

// Writes the stored exception as one record line through a CLSFile on a temporary file and reads
// it back, at most 8191 bytes.
std::string exceptionLine() {
  FILE* file = tmpfile();
  CLSFile writer;
  CLSFileInitWithDescriptor(&writer, fileno(file));
  CLSCrashRecordWriteException(nullptr, &writer);
  rewind(file);
  char buffer[8192] = {};
  size_t n = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  return std::string(buffer, n);
}

class CLSExceptionTest : public ::testing::Test {
 protected:
  // Resets the call count, sets the platform's handler and then installs ours, which takes that
  // handler into info_.previousHandler.
  void install(kw::UncaughtExceptionHandler previous) {
    gPreviousCalls = 0;
    kw::setUncaughtExceptionHandler(previous);
    CLSExceptionInstallHandler(&info_);
  }
  // Process-lifetime, as the store in the crash context is.
  static inline CLSExceptionInfo info_{};
};

TEST_F(CLSExceptionTest, StoresTheExceptionAndCallsANamedPreviousHandlerOnce) {
  install(&CLSExceptionTestsPreviousHandler);
  EXPECT_EQ(info_.previousHandler, &CLSExceptionTestsPreviousHandler);
  EXPECT_EQ(kw::uncaughtExceptionHandler(), &CLSExceptionHandleUncaughtException);
  // Before any exception is stored, the record is an empty exception object.
  EXPECT_EQ(exceptionLine(), "{\"exception\":{}}\n");

  // The reason is percent-escaped: space becomes %20, quote %22, percent %25, backslash %5C and
  // line feed %0A. The name is stored as it is.
  kw::Exception exception("InvalidResourceException", "bad \"quote\" 100% \\ \n");
  CLSExceptionHandleUncaughtException(exception);
  EXPECT_EQ(gPreviousCalls, 1);
  EXPECT_EQ(gPreviousSawName, "InvalidResourceException");
  EXPECT_STREQ(info_.name, "InvalidResourceException");
  EXPECT_STREQ(info_.reason, "bad%20%22quote%22%20100%25%20%5C%20%0A");
  // Every return address of the exception is copied, in order, into the stored frames.
  ASSERT_EQ(info_.frameCount, exception.callStackReturnAddresses().size());
  EXPECT_EQ(info_.frames[0].address, exception.callStackReturnAddresses()[0]);

  auto line = nlohmann::json::parse(exceptionLine());
  EXPECT_EQ(line["exception"]["name"], "InvalidResourceException");
  EXPECT_EQ(line["exception"]["backtrace"].size(), info_.frameCount);
  EXPECT_EQ(line["exception"]["backtrace"][0],
            nlohmann::json({{"address", info_.frames[0].address}}));
}

TEST_F(CLSExceptionTest, PreviousHandlersTheLoaderCannotNameOrThatEndTheProcessAreNotCalled) {
  // A handler address in an anonymous mapping: dladdr finds no image for it.
  void* anonymous = mmap(nullptr, 4096, PROT_READ, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  const kw::UncaughtExceptionHandler skipped[] = {
      &TFHandleExceptions, reinterpret_cast<kw::UncaughtExceptionHandler>(anonymous)};
  // Neither handler is called, yet the exception is still stored.
  for (kw::UncaughtExceptionHandler previous : skipped) {
    install(previous);
    CLSExceptionHandleUncaughtException(kw::Exception("Name", "reason"));
    EXPECT_EQ(gPreviousCalls, 0);
    EXPECT_STREQ(info_.name, "Name");
  }
  munmap(anonymous, 4096);
}

TEST_F(CLSExceptionTest, LaterExceptionsReplaceEarlierOnes) {
  install(nullptr);
  // info_ lasts for the whole process, so the custom record replaces the "First" exception and its
  // frames.
  CLSExceptionHandleUncaughtException(kw::Exception("First", "one"));
  CLSExceptionRecordCustom("Custom", "two words",
                           {{0x1000, "main", "main.m", 12}, {0x2000, "", "", 0}});
  EXPECT_STREQ(info_.name, "Custom");
  EXPECT_STREQ(info_.reason, "two%20words");
  ASSERT_EQ(info_.frameCount, 2u);

  // Frames with an empty symbol and file and a line of 0 are written with only their address;
  // 0x1000 and 0x2000 appear as 4096 and 8192.
  auto line = nlohmann::json::parse(exceptionLine());
  EXPECT_EQ(line, nlohmann::json::parse(R"({"exception":{"name":"Custom","reason":"two%20words",
      "backtrace":[{"address":4096,"file":"main.m","line":12,"symbol":"main"},
                   {"address":8192}]}})"));
}

// The record takes texts of at most CLSFileStringLimit bytes: a longer escaped reason is kept
// as the longest run of whole characters that fits, so it still decodes in the upload.
TEST_F(CLSExceptionTest, LongReasonsKeepWholeCharactersWithinWhatTheRecordHolds) {
  install(nullptr);
  std::string accented;
  for (int i = 0; i < 4000; ++i) accented += "\xc3\xa9";
  const std::string reasons[] = {std::string(3 * CLSFileStringLimit, 'a'),
                                 std::string(CLSFileStringLimit - 4, 'b') + accented,
                                 std::string(CLSFileStringLimit - 5, 'c') + " and more"};
  // In the 'c' case, the CLSFileStringLimit-5 letters, then " " as %20, then "a" and "n" fill the
  // limit exactly, so "d" is dropped. In the 'b' case, each two-byte character escapes to six
  // bytes, which cannot follow CLSFileStringLimit-4 letters, so only the letters remain. In each
  // case the decoded text is a prefix of the reason.
  for (const std::string& reason : reasons) {
    SCOPED_TRACE(reason.substr(0, 1));
    CLSExceptionHandleUncaughtException(kw::Exception("Long", reason));
    ASSERT_NE(info_.reason, nullptr);
    const std::string stored = info_.reason;
    EXPECT_LE(stored.size(), CLSFileStringLimit);
    // Nothing more would have fitted: the next character's escape is at most 6 bytes.
    EXPECT_GT(stored.size() + 6, CLSFileStringLimit);
    const std::optional<std::string> decoded = CLSPercentUnescape(stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(reason.rfind(*decoded, 0), 0u);
  }
  // A short reason fits whole and replaces the truncated one.
  CLSExceptionHandleUncaughtException(kw::Exception("Short", "fits whole"));
  EXPECT_STREQ(info_.reason, "fits%20whole");
}

TEST_F(CLSExceptionTest, CheckWarnsWhenAnotherHandlerTookOver) {
  install(nullptr);
  // The check is empty while our handler is installed. Once another handler replaces it, the
  // warning names that handler by its exported symbol.
  EXPECT_EQ(CLSExceptionCheckHandler(), "");
  kw::setUncaughtExceptionHandler(&CLSExceptionTestsPreviousHandler);
  const std::string warning = CLSExceptionCheckHandler();
  EXPECT_EQ(warning.rfind("[Durodezazar] Warning: NSUncaughtExceptionHandler is "
                          "'CLSExceptionTestsPreviousHandler' in '",
                          0),
            0u)
      << warning;
}

// Letters, digits, "-_.~" and the URL delimiters "/?=&[]" pass through unchanged. Space, quote,
// backslash, percent and bytes above ASCII become uppercase %XX, and empty input stays empty.
TEST(CLSPercentEscapeTest, EscapesWhatAUrlCannotHold) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"plain-text_1.2~", "plain-text_1.2~"},
               {"a b", "a%20b"},
               {"\"\\%", "%22%5C%25"},
               {"caf\xc3\xa9", "caf%C3%A9"},
               {"/path?x=1&y=[2]", "/path?x=1&y=[2]"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(CLSPercentEscape(c.in), c.out) << c.in;
}

}  // namespace
