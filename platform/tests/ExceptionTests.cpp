/*
 * Tests that kw::Exception carries a name, a reason and a user-info dictionary, and records return
 * addresses and formatted symbol lines where it is constructed. It also tests that uncaught
 * exceptions reach a settable handler and then abort. Each uncaught case runs in a death-test
 * child that must die of SIGABRT: named and standard exceptions, a thrown int, exceptions from
 * another thread, and a bare std::terminate. The child checks the handler's stderr output.
 * makeInNamedFrame and raiseInNamedFrame supply frames that the symbol lines must name, and
 * escapeUncaught makes any exception leave a noexcept function.
 */
#include <signal.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"

// Outside the anonymous namespace: frames are named from exported symbols only.
[[gnu::noinline]] kw::Exception makeInNamedFrame() {
  // The noinline attribute keeps this frame from being merged into its caller, so symbols[2] can
  // name it.
  return kw::Exception("IllegalArgumentException", "instanceFunctionId should be set",
                       kw::dict({{"key", "value"}}));
}

[[gnu::noinline]] void raiseInNamedFrame() {
  kw::raise("InvalidResourceException", "resource is corrupt", kw::dict({{"line", 7}}));
}

namespace {

// Matches a substring in any line rather than at a fixed index, so the result does not depend on
// how many frames kw::raise itself adds.
bool anyFrameContains(const kw::Exception& e, const std::string& text) {
  for (const std::string& line : e.callStackSymbols()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ExceptionTest, CarriesNameReasonAndUserInfo) {
  try {
    raiseInNamedFrame();
    FAIL() << "raise returned";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "resource is corrupt");
    // Catching as std::exception shows that kw::Exception derives from it; the cast gives access
    // to the named fields.
    const auto* named = dynamic_cast<const kw::Exception*>(&e);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->name(), "InvalidResourceException");
    EXPECT_EQ(named->reason(), "resource is corrupt");
    EXPECT_EQ(named->userInfo(), kw::dict({{"line", 7}}));
    EXPECT_TRUE(anyFrameContains(*named, "raiseInNamedFrame"));
  }
}

TEST(ExceptionTest, CallStackIsRecordedWhereTheExceptionIsMade) {
  kw::Exception e = makeInNamedFrame();
  const auto& addresses = e.callStackReturnAddresses();
  const auto& symbols = e.callStackSymbols();
  // There are at least four frames: the capture routine, the constructor, makeInNamedFrame, and
  // the test body that called it.
  ASSERT_GE(addresses.size(), 4u);
  ASSERT_EQ(symbols.size(), addresses.size());
  // Frames 0 and 1 are the exception's own making; the maker follows.
  EXPECT_NE(symbols[0].find("kw::Exception::captureReturnAddresses"), std::string::npos)
      << symbols[0];
  EXPECT_NE(symbols[1].find("kw::Exception::Exception"), std::string::npos) << symbols[1];
  EXPECT_NE(symbols[2].find("makeInNamedFrame"), std::string::npos) << symbols[2];

  // "<index> <image> 0x<16 hex digits> <symbol> + <offset>", split by blanks the fourth
  // part is the symbol and the fifth "+" whenever the symbol has no blanks.
  const std::regex line(R"(^(\d+) +(\S+) +0x([0-9a-f]{16}) (.+) \+ (\d+)$)");
  for (size_t i = 0; i < symbols.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(symbols[i], m, line)) << symbols[i];
    // The index field must equal the line's position, and the hex address field must equal the
    // recorded return address, so symbols and addresses stay aligned one to one.
    EXPECT_EQ(std::stoul(m[1]), i);
    EXPECT_EQ(std::stoull(m[3], nullptr, 16), addresses[i]);
  }
  // The image field of the maker's frame names the test binary, with blanks on both sides.
  EXPECT_NE(symbols[2].find(" platform_tests "), std::string::npos) << symbols[2];
}

TEST(ExceptionTest, AddressesWithoutSymbolShowTheImageBaseAndOffset) {
  struct Case {
    uintptr_t address;
    const char* expected;
  };
  const Case cases[] = {
      {0, R"(^0   \?\?\? +0x0{16} 0x0 \+ 0$)"},
      {0x10, R"(^0   \?\?\? +0x0{14}10 0x0 \+ 16$)"},
  };
  for (const Case& c : cases) {
    std::string text = kw::callStackSymbol(0, c.address);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.expected))) << text;
  }
  // A long index still leaves a blank before the image.
  EXPECT_EQ(kw::callStackSymbol(12345, 0).rfind("12345 ", 0), 0u);
}

// ---- uncaught exceptions, each in a child process that must die of SIGABRT ----

void printingHandler(const kw::Exception& e) {
  // EXPECT_EXIT matches this stderr line; userInfo is 1 for the raise with {"line", 7} and 0 for
  // standard exceptions and the int.
  fprintf(stderr, "handler got [%s] [%s] frames:%s userInfo:%zu\n", e.name().c_str(),
          e.reason().c_str(), e.callStackSymbols().empty() ? "none" : "some", e.userInfo().size());
}

kw::UncaughtExceptionHandler previousHandler = nullptr;
void chainingHandler(const kw::Exception& e) {
  fprintf(stderr, "chained first for %s\n", e.name().c_str());
  if (previousHandler) previousHandler(e);
}

void throwingHandler(const kw::Exception&) {
  fprintf(stderr, "throwing handler ran\n");
  // The abort must still follow a handler that throws, as the second case of the last test
  // expects.
  throw std::runtime_error("from the handler");
}

void stackCheckingHandler(const kw::Exception& e) {
  fprintf(stderr, "raise frame %s\n", anyFrameContains(e, "raiseInNamedFrame") ? "kept" : "lost");
}

// An exception leaving this function finds no handler, as one leaving main() or a thread's
// function; the death-test machinery's own catch is never reached.
void escapeUncaught(void (*fn)()) noexcept {
  // Because the function is noexcept, an exception escaping fn calls std::terminate here instead
  // of unwinding further.
  fn();
}

class UncaughtExceptionTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each death test, so the child starts
  // single-threaded even when the case spawns a thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UncaughtExceptionTest, EscapingExceptionsReachTheHandlerThenAbort) {
  struct Case {
    const char* what;
    void (*escape)();
    const char* expected;
  };
  const Case cases[] = {
      {"named, main thread", [] { raiseInNamedFrame(); },
       R"(handler got \[InvalidResourceException\] \[resource is corrupt\] frames:some userInfo:1)"},
      {"standard, other thread",
       [] { std::thread([] { throw std::out_of_range("index 9 beyond bounds"); }).join(); },
       R"(handler got \[std::out_of_range\] \[index 9 beyond bounds\] frames:some userInfo:0)"},
      {"not an exception class", [] { throw 42; },
       R"(handler got \[int\] \[\] frames:some userInfo:0)"},
      {"terminate without an exception", [] { std::terminate(); }, "^$"},
  };
  // A std::terminate with no exception in flight gives the handler nothing, so "^$" expects stderr
  // to stay empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          kw::setUncaughtExceptionHandler(&printingHandler);
          escapeUncaught(c.escape);
        },
        ::testing::KilledBySignal(SIGABRT), c.expected);
  }
}

TEST_F(UncaughtExceptionTest, HandlerSeesTheStackOfTheRaise) {
  EXPECT_EXIT(
      {
        kw::setUncaughtExceptionHandler(&stackCheckingHandler);
        escapeUncaught(&raiseInNamedFrame);
      },
      ::testing::KilledBySignal(SIGABRT), "raise frame kept");
}

TEST_F(UncaughtExceptionTest, HandlersChainThroughTheSavedPrevious) {
  // Earlier tests set handlers only inside death-test children, so the parent's handler is still
  // null here.
  EXPECT_EQ(kw::uncaughtExceptionHandler(), nullptr);
  kw::setUncaughtExceptionHandler(&printingHandler);
  previousHandler = kw::uncaughtExceptionHandler();
  kw::setUncaughtExceptionHandler(&chainingHandler);
  EXPECT_EQ(previousHandler, &printingHandler);
  EXPECT_EQ(kw::uncaughtExceptionHandler(), &chainingHandler);

  // The chaining handler prints first and then calls the printing one, so both lines appear in
  // that order.
  EXPECT_EXIT(escapeUncaught(&raiseInNamedFrame), ::testing::KilledBySignal(SIGABRT),
              "chained first for InvalidResourceException\n"
              "handler got \\[InvalidResourceException\\]");
}

// Setting nullptr after a handler removes it, so the abort comes with no handler output.
TEST_F(UncaughtExceptionTest, ClearedOrFailingHandlersStillEndInAbort) {
  EXPECT_EXIT(
      {
        kw::setUncaughtExceptionHandler(&printingHandler);
        kw::setUncaughtExceptionHandler(nullptr);
        escapeUncaught(&raiseInNamedFrame);
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_EXIT(
      {
        kw::setUncaughtExceptionHandler(&throwingHandler);
        escapeUncaught(&raiseInNamedFrame);
      },
      ::testing::KilledBySignal(SIGABRT), "throwing handler ran");
}

}  // namespace
