#include "crashreporter/capture/CLSSignal.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crashreporter/capture/CLSCrashRecord.h"
#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "platform/foundation/Sanitizers.h"

const int CLSSignalTable[CLSSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL,
                                            SIGSEGV, SIGSYS, SIGTRAP};

namespace {

// Pointers below this are not real signal information: the kernel never maps page zero.
constexpr uintptr_t kLowestValidPointer = 16384;

// Re-raises `signal` so the restored handler or the default action sees it. Never returns
// normally: if the signal cannot be raised the process ends with a failure status. Like the
// handler, left uninstrumented: the crash may have stopped this thread inside the allocator.
[[noreturn]] KW_NO_SANITIZE_ADDRESS void reraise(int signal, int savedErrno) {
  // The signal may still be blocked (a fault inside the handler): unblock it so the raise
  // is delivered at once.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  errno = savedErrno;
  if (raise(signal) != 0) CLSSDKLog("Unable to re-raise signal %d");
  // A restored handler that returned, or a raise that failed: the crash must still end
  // the process, and never with a success status.
  _exit(EXIT_FAILURE);
}

// Whether the handlers in place before ours are back: 0 not yet, 1 being put back, 2 back.
std::atomic<int> gPreviousHandlersState{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");

// Puts the previous handlers back once per process. Every crashing thread re-raises after this;
// were each to reset the dispositions itself, one thread's reset to the default action could
// land between another's restore and its raise and end the process before the previous
// handler ran. Later threads wait (at most about two seconds) for the first to finish.
void restorePreviousHandlersOnce() {
  int expected = 0;
  if (gPreviousHandlersState.compare_exchange_strong(expected, 1)) {
    CLSSignalRestorePreviousHandlers(CLSSignalCurrentContext());
    gPreviousHandlersState.store(2);
    return;
  }
  for (int i = 0; i < 2000 && gPreviousHandlersState.load() != 2; ++i) {
    struct timespec pause {
      0, 1000000
    };
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

void CLSSignalResetToDefault() {
  for (int signal : CLSSignalTable) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
      CLSSDKLog("Unable to set default handler for %d (%s)\n");
    }
  }
}

bool CLSSignalRestorePreviousHandlers(const CLSSignalContext* context) {
  CLSSignalResetToDefault();
  if (context == nullptr) return false;
  if (context->previousStack.ss_sp != nullptr) {
    if (sigaltstack(&context->previousStack, nullptr) != 0) {
      CLSSDKLog("Unable to setup stack %s\n");
      return false;
    }
  }
  bool ok = true;
  for (size_t i = 0; i < CLSSignalCount; ++i) {
    if (!CLSSignalActionIsSet(context->previousActions[i])) continue;
    if (sigaction(CLSSignalTable[i], &context->previousActions[i], nullptr) != 0) {
      CLSSDKLog("Unable to install handler for %d (%s)\n");
      ok = false;
    }
  }
  return ok;
}

// Left uninstrumented by the address sanitizer: the signal may have stopped this thread inside
// the allocator, and the sanitizer's bookkeeping before the final re-raise would allocate.
KW_NO_SANITIZE_ADDRESS void CLSSignalHandleSignal(int signal, siginfo_t* info, void* userContext) {
  const int savedErrno = errno;
  errno = 0;

  const CLSCrashClaim claim = CLSCrashStateClaim();
  if (claim == CLSCrashClaim::Recursive) {
    // A fault while this thread writes the record: let the default action end the process.
    CLSSignalResetToDefault();
    reraise(signal, savedErrno);
  }

  sigset_t all;
  sigfillset(&all);
  if (sigprocmask(SIG_UNBLOCK, &all, nullptr) != 0) {
    CLSSDKLog("Unable to unmask signals - we risk infinite recursion here.");
  }

  if (reinterpret_cast<uintptr_t>(info) < kLowestValidPointer) info = nullptr;
  if (reinterpret_cast<uintptr_t>(userContext) < kLowestValidPointer) userContext = nullptr;
  CLSSDKLog("signal %d, info %p, uapVoid %p\n");

  if (claim == CLSCrashClaim::Claimed) {
    CLSCrashRecordWrite(nullptr, savedErrno, info, userContext);
    CLSCrashStateFinish();
  } else {
    // Another thread (or the Mach server) writes the record; ending the process now would
    // cut it short.
    CLSCrashStateWaitForRecord();
  }

  restorePreviousHandlersOnce();
  reraise(signal, savedErrno);
}
