// The crash-path guard of the crash helper programs. Included by exactly one source file of
// each helper: it replaces malloc and pthread_mutex_lock for the whole program, so that a
// thread on a crash path that allocates or takes a lock ends the process at once with
// kMallocOnCrashPath or kLockOnCrashPath, which the tests see instead of the signal. A thread
// is on a crash path once it has entered the crash reporter's signal handler, and the Mach
// exception server's thread is on one from set-up on: all it does afterwards is handle the
// exception that arrives.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSSignal.h"

extern "C" void* __libc_malloc(size_t size);

namespace crash_path_guard {

constexpr int kMallocOnCrashPath = 97;
constexpr int kLockOnCrashPath = 98;

inline thread_local volatile sig_atomic_t tOnCrashPath = 0;
inline void (*gCaptureHandler[NSIG])(int, siginfo_t*, void*) = {};
inline pthread_t gMachServerThread{};
inline volatile sig_atomic_t gMachServerGuarded = 0;

// Marks the thread as on the crash path, then hands over to the crash reporter's handler.
inline void crashPathEntry(int signal, siginfo_t* info, void* context) {
  tOnCrashPath = 1;
  gCaptureHandler[signal](signal, info, context);
}

// Puts crashPathEntry in front of each of the crash reporter's handlers, with its flags, and
// watches the Mach exception server's thread (set-up returns only once it has started).
inline void guardCrashPaths() {
  for (int signal : CLSSignalTable) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    gCaptureHandler[signal] = action.sa_sigaction;
    action.sa_sigaction = &crashPathEntry;
    sigaction(signal, &action, nullptr);
  }
  const CLSContextReadOnly* context = gCLSContext.readOnly;
  if (context != nullptr && context->mach.port != kw::MACH_PORT_NULL) {
    gMachServerThread = context->mach.thread;
    gMachServerGuarded = 1;
  }
}

inline bool onCrashPath() {
  return tOnCrashPath || (gMachServerGuarded && pthread_equal(pthread_self(), gMachServerThread));
}

// Looked up on first use: libraries may lock before main runs.
inline int realMutexLock(pthread_mutex_t* mutex) {
  using MutexLock = int (*)(pthread_mutex_t*);
  static MutexLock real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (real == nullptr) _exit(2);
  return real(mutex);
}

}  // namespace crash_path_guard

extern "C" void* malloc(size_t size) {
  if (crash_path_guard::onCrashPath()) _exit(crash_path_guard::kMallocOnCrashPath);
  return __libc_malloc(size);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (crash_path_guard::onCrashPath()) _exit(crash_path_guard::kLockOnCrashPath);
  return crash_path_guard::realMutexLock(mutex);
}
