// Installing, checking and restoring the signal handlers in this process (the crash itself is
// exercised in child processes, CrashChildTests).
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/capture/CLSSignal.h"
#include "crashreporter/setup/CLSHandlerCheck.h"
#include "crashreporter/setup/CLSSignalSetup.h"
#include "platform/mach/Mach.h"

// Exported, so the handler check can name them.
extern "C" void CLSSignalTestsPreviousHandler(int, siginfo_t*, void*) {}
// A plain one-argument handler installed with signal() to take over SIGBUS. It is exported so the
// check can report it by name.
extern "C" void CLSSignalTestsIntruder(int) {}

namespace {

// Passing nullptr as the new action reads the current disposition without changing it.
struct sigaction actionOf(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action;
}

class CLSSignalTest : public ::testing::Test {
 protected:
  // Gives the context an alternate stack of CLSSignalStackSize bytes. SIGABRT gets a known
  // SA_SIGINFO handler and SIGSYS the default action, so the install has both a handler and a
  // default to save.
  void SetUp() override {
    stack_.resize(CLSSignalStackSize);
    context_ = CLSSignalContext{};
    context_.signalStack = stack_.data();
    struct sigaction previous {};
    previous.sa_sigaction = &CLSSignalTestsPreviousHandler;
    previous.sa_flags = SA_SIGINFO;
    sigemptyset(&previous.sa_mask);
    sigaction(SIGABRT, &previous, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGSYS, &fallback, nullptr);
  }

  std::vector<char> stack_;
  CLSSignalContext context_{};
};

// The install points every signal in the table at CLSSignalHandleSignal with SA_SIGINFO and
// SA_ONSTACK. It saves the previous actions and the previous alternate stack, switches to the
// context's stack, and records the context as current.
TEST_F(CLSSignalTest, InstallsOnTheAlternateStackAndSavesWhatWasThere) {
  stack_t before{};
  sigaltstack(nullptr, &before);
  CLSSignalInstallHandlers(&context_);

  for (size_t i = 0; i < CLSSignalCount; ++i) {
    struct sigaction now = actionOf(CLSSignalTable[i]);
    EXPECT_EQ(now.sa_sigaction, &CLSSignalHandleSignal) << CLSSignalTable[i];
    EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
  }
  // A previous default action reads back as a null sa_sigaction. The helper reports preexisting
  // handlers because SIGABRT had one.
  EXPECT_EQ(context_.previousActions[0].sa_sigaction, &CLSSignalTestsPreviousHandler);  // SIGABRT
  EXPECT_EQ(context_.previousActions[5].sa_sigaction, nullptr);                         // SIGSYS
  EXPECT_TRUE(CLSSignalHadPreexistingHandlers(&context_));
  EXPECT_EQ(context_.previousStack.ss_sp, before.ss_sp);

  stack_t now{};
  sigaltstack(nullptr, &now);
  EXPECT_EQ(now.ss_sp, stack_.data());
  EXPECT_EQ(now.ss_size, CLSSignalStackSize);
  EXPECT_EQ(CLSSignalCurrentContext(), &context_);
}

// Restoring returns true and puts back both the SIGABRT handler and the SIGSYS default.
TEST_F(CLSSignalTest, RestorePutsBackThePreviousActions) {
  CLSSignalInstallHandlers(&context_);
  EXPECT_TRUE(CLSSignalRestorePreviousHandlers(&context_));
  EXPECT_EQ(actionOf(SIGABRT).sa_sigaction, &CLSSignalTestsPreviousHandler);
  EXPECT_EQ(actionOf(SIGSYS).sa_handler, SIG_DFL);
}

// Right after the install there are no warnings. Replacing SIGBUS gives one warning that names the
// signal in lowercase and the replacing symbol. Resetting everything to the default makes every
// signal in the table warn.
TEST_F(CLSSignalTest, CheckWarnsAboutReplacedHandlers) {
  CLSSignalInstallHandlers(&context_);
  EXPECT_TRUE(CLSSignalCheckHandlers().empty());

  signal(SIGBUS, &CLSSignalTestsIntruder);
  std::vector<std::string> warnings = CLSSignalCheckHandlers();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind(
                "[Durodezazar] Warning: sigbus handler is 'CLSSignalTestsIntruder' in '", 0),
            0u)
      << warnings[0];

  CLSSignalResetToDefault();
  EXPECT_EQ(CLSSignalCheckHandlers().size(), CLSSignalCount);
}

// SIGBUS and SIGSEGV both map to bad access, and SIGABRT and SIGSYS both map to crash. SIGKILL,
// SIGINT and 0 map to no mask at all.
TEST(CLSSignalMaskTest, SignalsMapToTheExceptionsThatRaiseThem) {
  const struct {
    int signal;
    uint32_t mask;
  } cases[] = {
      {SIGILL, kw::EXC_MASK_BAD_INSTRUCTION},
      {SIGTRAP, kw::EXC_MASK_BREAKPOINT},
      {SIGABRT, kw::EXC_MASK_CRASH},
      {SIGFPE, kw::EXC_MASK_ARITHMETIC},
      {SIGBUS, kw::EXC_MASK_BAD_ACCESS},
      {SIGSEGV, kw::EXC_MASK_BAD_ACCESS},
      {SIGSYS, kw::EXC_MASK_CRASH},
      {SIGKILL, 0},
      {SIGINT, 0},
      {0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CLSMachExceptionMaskForSignal(c.signal), c.mask) << c.signal;
}

}  // namespace
