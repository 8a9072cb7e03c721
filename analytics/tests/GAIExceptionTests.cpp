/*
 * Tests the exception side of the tracker. GAIExceptionParser turns stack frame lines into symbols
 * and builds a description of limited length, and GAIUtil wraps that description.
 * GAIUncaughtExceptionHandler is installed over whatever handler was set before and restored
 * afterwards, and the tests check what it stores when an exception escapes. The two exported frame
 * functions give real call stacks with symbols the tests can expect. The handler tests chain to a
 * previous handler that reads the shared dispatcher's store after draining the analytics thread,
 * so each run shows whether the exception hit was stored before the chain went on.
 */
#include <signal.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIExceptionParser.h"
#include "analytics/GAITracker.h"
#include "analytics/GAIUncaughtExceptionHandler.h"
#include "analytics/GAIUtil.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"

// Outside the anonymous namespace: frames are named from exported symbols only.
// Neither frame ends in its call (a return address past a function's end names no symbol).
[[gnu::noinline]] void gaiTestInnerFrame(bool raise) {
  // With raise false the call simply returns; with true the exception starts here, so this is the
  // first frame the description is expected to name.
  if (raise) kw::raise("NSInvalidArgumentException", "unrecognized selector sent to instance");
}

[[gnu::noinline]] int gaiTestOuterFrame(bool raise) {
  gaiTestInnerFrame(raise);
  asm volatile("" ::: "memory");  // keeps this frame on the stack (no tail call)
  return 1;
}

namespace {

using kw::Value;

// Splits on every newline; text with no newline gives one element and a trailing newline gives a
// last empty element, so indexes match the description's lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  out.push_back(text.substr(start));
  return out;
}

TEST(GAIExceptionParserTest, SymbolFromStackFrame) {
  // Each row pairs a frame line with its expected symbol: whitespace runs separate the parts, the
  // symbol runs from the fourth part up to a trailing "+ offset", frames of the exception-raising
  // helpers give nothing, and so do a line with no fourth part and the empty line.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"3   kernwell  0x000055d0c0a1b2c3 GAI::dispatch() + 42", "GAI::dispatch()"},
      {"3   Kernwell  0x0000000100012345 -[GAI dispatch] + 42", "-[GAI dispatch]"},
      {"4   analytics_tests 0x1 void f<int>(std::vector<int, std::allocator<int> >) + 9",
       "void f<int>(std::vector<int, std::allocator<int> >)"},
      {"  5\tlibc.so.6 \t0x2   start_thread  +  7  ", "start_thread"},
      {"6   ???  0x0000000000000010 0x0 + 16", "0x0"},
      {"1   CoreFoundation 0x1 +[NSException raise:format:] + 5", std::nullopt},
      {"2   kernwell 0x1 kw::raise(std::string, std::string, kw::Dictionary) + 5", std::nullopt},
      {"7   image  0x1  lonely", "lonely"},          // no offset: the fourth part
      {"8   image  0x1  two halves", "two halves"},  // no offset: fourth and fifth
      {"9   image  0x1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(GAIExceptionParser::symbolFromStackFrame(line), expected) << line;
  }
}

// The first two frames are always dropped, each later frame that yields a symbol is listed after
// the name and a Trace: line, and with no symbol left the description is the name alone; a maximum
// of 0 leaves it uncut.
TEST(GAIExceptionParserTest, DescriptionIsTheNameAndTheTraceFromTheThirdFrame) {
  const std::vector<std::string> stack = {
      "0   kernwell 0x1 kw::Exception::captureReturnAddresses() + 1",
      "1   kernwell 0x2 kw::Exception::Exception(std::string, std::string) + 2",
      "2   kernwell 0x3 f + 3",
      "3   kernwell 0x4",  // yields nothing
      "4   kernwell 0x5 -[GAI g] + 5",
      "5   kernwell 0x6 h(int, char const*) + 6",
  };
  struct Case {
    const char* what;
    std::vector<std::string> stack;
    uint64_t maxLength;
    std::string expected;
  };
  const std::string longSymbol(40, 's');
  // "Oops\nTrace:\n" is 12 characters and each 40-character symbol adds 41 with its newline, so
  // the first four symbols end at 52, 93, 134 and 175, and the cut at 150 falls inside the fourth.
  std::vector<std::string> longStack(2, "0 a 0x0 raise + 1");
  for (int i = 0; i < 10; ++i) longStack.push_back("9 a 0x0 " + longSymbol + " + 1");
  const Case cases[] = {
      {"three symbols", stack, 0, "Oops\nTrace:\nf\n-[GAI g]\nh(int, char const*)"},
      {"fewer than three frames", {stack[2], stack[4]}, 0, "Oops"},
      {"no frame yields a symbol", {stack[0], stack[1], stack[3]}, 0, "Oops"},
      {"cut to the maximum", longStack, 150,
       ("Oops\nTrace:\n" + longSymbol + "\n" + longSymbol + "\n" + longSymbol + "\n" + longSymbol)
           .substr(0, 150)},
      {"a maximum longer than the text", stack, 1000,
       "Oops\nTrace:\nf\n-[GAI g]\nh(int, char const*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string description =
        GAIExceptionParser::exceptionDescription("Oops", c.stack, c.maxLength);
    EXPECT_EQ(description, c.expected);
  }
  // Cutting counts characters and never splits one.
  const std::string accented = "Ééééé";
  // The name alone, five two-byte characters, cut to 3 keeps three whole characters (six bytes),
  // not three bytes.
  EXPECT_EQ(GAIExceptionParser::exceptionDescription(accented, {}, 3),
            "Éé"
            "é");
}

// Throws through the two exported frames and checks the description built from this platform's
// real stack: name, Trace:, then the inner frame before the outer one.
TEST(GAIExceptionParserTest, RealCallStacksOfThisPlatform) {
  try {
    gaiTestOuterFrame(true);
    FAIL() << "no exception";
  } catch (const kw::Exception& e) {
    const std::string description = GAIExceptionParser::exceptionDescription(e, 0);
    const std::vector<std::string> parts = lines(description);
    ASSERT_GE(parts.size(), 4u) << description;
    EXPECT_EQ(parts[0], "NSInvalidArgumentException");
    EXPECT_EQ(parts[1], "Trace:");
    EXPECT_EQ(parts[2], "gaiTestInnerFrame(bool)") << description;  // the raising frame is skipped
    EXPECT_EQ(parts[3], "gaiTestOuterFrame(bool)") << description;
    // GAIUtil's version is the same text cut to at most 150 characters, so it must be a prefix of
    // the uncut one.
    const std::string limited = *GAIUtil::descriptionFromException(&e);
    EXPECT_LE(limited.size(), 150u);
    EXPECT_EQ(description.rfind(limited, 0), 0u);
  }
  // A null exception gives no description at all rather than an empty string.
  EXPECT_EQ(GAIUtil::descriptionFromException(nullptr), std::nullopt);
}

void handlerA(const kw::Exception&) {}
void handlerB(const kw::Exception&) {}

// Each case sets a previous handler, installs the tracker's handler one or more times, may set
// another handler over it, then restores: restore brings back the handler seen at the first
// install, unless a handler set later is current, which stays.
TEST(GAIUncaughtExceptionHookTest, InstallAndRestoreKeepTheChain) {
  struct Case {
    const char* what;
    kw::UncaughtExceptionHandler before;
    int installs;
    kw::UncaughtExceptionHandler installedMeanwhile;
    kw::UncaughtExceptionHandler afterRestore;
  };
  const Case cases[] = {
      {"none before", nullptr, 1, nullptr, nullptr},
      {"one before", &handlerA, 1, nullptr, &handlerA},
      {"installed twice keeps the first previous", &handlerA, 2, nullptr, &handlerA},
      {"a later handler stays", &handlerA, 1, &handlerB, &handlerB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kw::setUncaughtExceptionHandler(c.before);
    // A repeat install must not record the tracker's own handler as the previous one, or restore
    // would leave it in place.
    for (int i = 0; i < c.installs; ++i) GAIInstallUncaughtExceptionHandler();
    EXPECT_EQ(kw::uncaughtExceptionHandler(), &GAIUncaughtExceptionHandler);
    if (c.installedMeanwhile) kw::setUncaughtExceptionHandler(c.installedMeanwhile);
    GAIRestoreUncaughtExceptionHandler();
    EXPECT_EQ(kw::uncaughtExceptionHandler(), c.afterRestore);
  }
  // Through the facade's switch.
  kw::setUncaughtExceptionHandler(&handlerB);
  // Turning tracking on installs the tracker's handler over handlerB, and turning it off restores
  // handlerB.
  GAI::sharedInstance().setTrackUncaughtExceptions(true);
  EXPECT_TRUE(GAI::sharedInstance().trackUncaughtExceptions());
  EXPECT_EQ(kw::uncaughtExceptionHandler(), &GAIUncaughtExceptionHandler);
  GAI::sharedInstance().setTrackUncaughtExceptions(false);
  EXPECT_EQ(kw::uncaughtExceptionHandler(), &handlerB);
  // Clears the handler so later tests in this process do not start with handlerB set.
  kw::setUncaughtExceptionHandler(nullptr);
}

// Drains first so a hit sent just before is in the store, then keeps only exception hits; at()
// needs every stored hit to carry &t.
std::vector<kw::Dictionary> exceptionHits() {
  analytics_test::drainAnalyticsThread();
  std::vector<kw::Dictionary> hits;
  for (const auto& hit : GAI::sharedInstance().dispatcher()->pendingHits()) {
    if (hit.at("&t") == Value("exception")) hits.push_back(hit);
  }
  return hits;
}

// The handler installed before the tracker's: reports what the tracker left behind.
std::atomic<int> previousCalls{0};
// Chained after the tracker's handler: prints the exception name with the number of stored
// exception hits, then one line per hit with &exf, &_u and &exd, which the death test matches on
// stderr.
void reportingPreviousHandler(const kw::Exception& e) {
  ++previousCalls;
  const std::vector<kw::Dictionary> hits = exceptionHits();
  std::fprintf(stderr, "previous handler: %s; exception hits: %zu\n", e.name().c_str(),
               hits.size());
  for (const auto& hit : hits) {
    std::fprintf(stderr, "exf=%s u=%s exd=%s\n", hit.at("&exf").stringValue().c_str(),
                 hit.at("&_u").stringValue().c_str(), hit.at("&exd").stringValue().c_str());
  }
}

class GAIUncaughtExceptionDeathTest : public ::testing::Test {
 protected:
  // Threadsafe style runs each death statement in a freshly started copy of the test binary, which
  // matters here because the statement starts a thread and uses the shared GAI instance.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An exception that escapes a thread becomes one exception hit, then reaches the handler
// installed before the tracker's, then the process aborts.
TEST_F(GAIUncaughtExceptionDeathTest, AnEscapingExceptionIsReportedThenChained) {
  struct Case {
    const char* what;
    void (*thread)();
    const char* expected;
  };
  // Each expected text is a regular expression over stderr; the named exception must also show a
  // trace starting at gaiTestInnerFrame(bool), while the standard exception is reported under its
  // type name with no trace required.
  const Case cases[] = {
      {"named exception", [] { gaiTestOuterFrame(true); },
       "previous handler: NSInvalidArgumentException; exception hits: 1\n"
       "exf=1 u=\\.[etno]*o exd=NSInvalidArgumentException\nTrace:\ngaiTestInnerFrame\\(bool\\)\n"},
      {"standard exception", [] { throw std::out_of_range("index 9 beyond bounds"); },
       "previous handler: std::out_of_range; exception hits: 1\n"
       "exf=1 u=\\.[etno]*o exd=std::out_of_range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The statement sets the previous handler, turns tracking on, creates a tracker, then lets the
    // exception escape a thread; the process must print the expected lines and die by SIGABRT.
    EXPECT_EXIT(
        {
          kw::setUncaughtExceptionHandler(&reportingPreviousHandler);
          GAI& gai = GAI::sharedInstance();
          gai.setTrackUncaughtExceptions(true);
          gai.trackerWithTrackingId("UA-48213906-3");
          std::thread(c.thread).join();
        },
        ::testing::KilledBySignal(SIGABRT), c.expected);
  }
}

// Calls the handler directly on two threads in turn: only the first exception becomes a hit and
// reaches the previous handler, and the second is logged as a bail with its reason.
TEST(GAIUncaughtExceptionHandlerTest, OnlyTheFirstExceptionIsReported) {
  auto logger = analytics_test::installRecordingLogger();
  kw::setUncaughtExceptionHandler(&reportingPreviousHandler);
  GAI::sharedInstance().setTrackUncaughtExceptions(true);
  GAI::sharedInstance().trackerWithTrackingId("UA-1");
  const kw::Exception first("FirstException", "first reason");
  const kw::Exception second("SecondException", "second reason");
  std::thread([&] { GAIUncaughtExceptionHandler(first); }).join();
  std::thread([&] { GAIUncaughtExceptionHandler(second); }).join();
  EXPECT_EQ(exceptionHits().size(), 1u);
  EXPECT_EQ(previousCalls.load(), 1);
  EXPECT_EQ(logger->count(kGAILogLevelWarning, "Uncaught exception: first reason"), 1u);
  EXPECT_EQ(
      logger->count(kGAILogLevelWarning, "Bailing on multiple uncaught exceptions: second reason"),
      1u);
}

TEST(GAIUncaughtExceptionHandlerTest, TheExceptionHitIsRateLimitedLikeAnyOther) {
  analytics_test::ScopedAnalyticsClock clock;
  kw::setUncaughtExceptionHandler(&reportingPreviousHandler);
  GAI::sharedInstance().setTrackUncaughtExceptions(true);
  auto tracker = GAI::sharedInstance().trackerWithTrackingId("UA-1");
  // With the clock held still, sixty sends leave no credit for the exception hit, which is dropped
  // like any hit over the limit, while the previous handler is still called once.
  for (int i = 0; i < 60; ++i) tracker->send(kw::dict({{"&t", "event"}}));
  // The dispatch wait ends when the dispatch reports, not on the (stopped) clock.
  GAIUncaughtExceptionHandler(kw::Exception("LateException", "no credits left"));
  EXPECT_TRUE(exceptionHits().empty());
  EXPECT_EQ(previousCalls.load(), 1);
}

// With tracking on but no tracker created here, the handler stores no exception hit yet still
// calls the previous handler once.
TEST(GAIUncaughtExceptionHandlerTest, WithoutADefaultTrackerNothingIsSent) {
  kw::setUncaughtExceptionHandler(&reportingPreviousHandler);
  GAI::sharedInstance().setTrackUncaughtExceptions(true);
  GAIUncaughtExceptionHandler(kw::Exception("NoTrackerException", "nobody listens"));
  EXPECT_TRUE(exceptionHits().empty());
  EXPECT_EQ(previousCalls.load(), 1);
}

}  // namespace
