/*
 * Keeps the crash-handling flag behind an atomically published pointer. It starts as a static
 * fallback. CLSCrashStateAttach copies the fallback's three fields into the context's state and
 * repoints, and from then on every claim, finish, wait and read goes through state(). One
 * compare-and-swap on handling picks the single writer, and the stored owner thread id tells a
 * recursive fault on that thread from a fault on another thread.
 */
#include "crashreporter/capture/CLSCrashState.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

CLSCrashHandlingState gFallbackState{};
CLSCrashHandlingState* gState = &gFallbackState;

CLSCrashHandlingState* state() {
  return __atomic_load_n(&gState, __ATOMIC_ACQUIRE);
}

}  // namespace

int32_t CLSCurrentThreadId() {
  return static_cast<int32_t>(syscall(SYS_gettid));
}

void CLSCrashStateAttach(CLSCrashHandlingState* newState) {
  if (newState == nullptr) return;
  // A crash already claimed on the fallback stays claimed.
  newState->handling = __atomic_load_n(&gFallbackState.handling, __ATOMIC_ACQUIRE);
  newState->recordFinished = __atomic_load_n(&gFallbackState.recordFinished, __ATOMIC_ACQUIRE);
  newState->ownerThread = __atomic_load_n(&gFallbackState.ownerThread, __ATOMIC_ACQUIRE);
  // The fields are copied before the pointer is published with release, so a reader that loads the
  // new pointer with acquire sees the copied values.
  __atomic_store_n(&gState, newState, __ATOMIC_RELEASE);
}

CLSCrashClaim CLSCrashStateClaim() {
  CLSCrashHandlingState* s = state();
  const int32_t self = CLSCurrentThreadId();
  uint8_t expected = 0;
  if (__atomic_compare_exchange_n(&s->handling, &expected, 1, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST)) {
    __atomic_store_n(&s->ownerThread, self, __ATOMIC_SEQ_CST);
    return CLSCrashClaim::Claimed;
  }
  // The owner id is stored right after the claim; a thread that sees 0 here is not the owner.
  return __atomic_load_n(&s->ownerThread, __ATOMIC_SEQ_CST) == self ? CLSCrashClaim::Recursive
                                                                    : CLSCrashClaim::OwnedByOther;
}

void CLSCrashStateFinish() {
  __atomic_store_n(&state()->recordFinished, 1, __ATOMIC_SEQ_CST);
}

void CLSCrashStateWaitForRecord() {
  // Each round yields and then naps 1 ms; after 10000 rounds it returns whether or not the record
  // is finished.
  constexpr int kMaximumRounds = 10000;  // ~10 s of 1 ms naps
  const struct timespec nap { 0, 1000000 };
  for (int round = 0; round < kMaximumRounds; ++round) {
    if (__atomic_load_n(&state()->recordFinished, __ATOMIC_SEQ_CST) != 0) return;
    sched_yield();
    nanosleep(&nap, nullptr);
  }
}

bool CLSCrashStateIsHandling() {
  return __atomic_load_n(&state()->handling, __ATOMIC_SEQ_CST) != 0;
}
