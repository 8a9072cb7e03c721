// crash_helper MODE DIRECTORY [--previous-handler] [--hook-allocates] [--hook-locks]
//
// Starts crash capture with its record and marker in DIRECTORY, then crashes for real in the
// way MODE names. Built without sanitizers so the crash reporter's handlers meet the faults
// directly.
//
// The crash path must allocate nothing and take no lock. This program replaces malloc and
// pthread_mutex_lock: on a thread that has entered the crash handler, and on the Mach exception
// server's thread, they end the process at once with a status of their own (97, 98), which the
// tests see instead of the signal.
//
// "thread-stack-overflow" and "queue-stack-overflow" overflow the stack of a platform thread and
// of a queue's pool thread, neither of which started crash capture.
//
// Modes that crash in a shared library: "deep-abort" aborts three named calls deep in the
// linked library crash_frames; "late-null-write" opens the library late_frames after crash
// capture started and writes through a null pointer three named calls deep in it.
//
// With --previous-handler a handler of this program is installed before the crash reporter's;
// when the crash reporter chains to it, it prints "previous <signal> errno <errno>" and ends the
// process with the default action of the signal. --hook-allocates and --hook-locks make the
// completion hook (which runs on the crash path) allocate or lock, to show those checks bite.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/tests/helpers/CrashPathGuard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/Thread.h"

// From the linked library crash_frames: 0 aborts, 1 writes through a null pointer.
extern "C" void crashFramesOuter(int how);

namespace {

using crash_path_guard::guardCrashPaths;

// The errno each crash is made with; the previous handler checks it came back.
constexpr int kCrashErrno = ENOMSG;

void writeText(int fd, const char* text) {
  ssize_t ignored = write(fd, text, strlen(text));
  (void)ignored;
}

// Appends `text` at `*end` and moves `*end` past it.
void append(char** end, const char* text) {
  const size_t length = strlen(text);
  memcpy(*end, text, length);
  *end += length;
}

void previousHandler(int signal, siginfo_t*, void*) {
  const int seen = errno;
  // One write for the whole line: several crashing threads may chain here at once.
  char line[64];
  char* end = line;
  char digits[21];
  append(&end, "previous ");
  append(&end, CLSFormatUInt64(static_cast<uint64_t>(signal), digits, sizeof(digits)));
  append(&end, " errno ");
  append(&end, CLSFormatUInt64(static_cast<uint64_t>(seen), digits, sizeof(digits)));
  append(&end, "\n");
  ssize_t ignored = write(STDOUT_FILENO, line, static_cast<size_t>(end - line));
  (void)ignored;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(EXIT_FAILURE);
}

enum class HookAction { None, Allocate, Lock };
HookAction gHookAction = HookAction::None;
pthread_mutex_t gHookMutex = PTHREAD_MUTEX_INITIALIZER;

void completionHook() {
  writeText(STDOUT_FILENO, "completion\n");
  if (gHookAction == HookAction::Allocate) {
    void* volatile block = malloc(16);  // volatile: the pair must not be optimised away
    free(block);
  }
  if (gHookAction == HookAction::Lock) {
    pthread_mutex_lock(&gHookMutex);
    pthread_mutex_unlock(&gHookMutex);
  }
}

void installPreviousHandlers() {
  for (int signal : CLSSignalTable) {
    struct sigaction action {};
    action.sa_sigaction = &previousHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

[[gnu::noinline]] void nullWrite() {
  errno = kCrashErrno;
  asm volatile("movl $1, 0" ::: "memory");
}

[[gnu::noinline]] void busError(const std::string& directory) {
  const std::string path = directory + "/truncated";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(3);
  auto* page =
      static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(3);
  errno = kCrashErrno;
  page[0] = 1;  // the file no longer backs the page
}

[[gnu::noinline]] void divideByZero() {
  errno = kCrashErrno;
  asm volatile(
      "xorl %%ecx, %%ecx\n"
      "movl $1, %%eax\n"
      "cltd\n"
      "idivl %%ecx\n" ::
          : "eax", "ecx", "edx");
}

[[gnu::noinline]] void illegalInstruction() {
  errno = kCrashErrno;
  asm volatile("ud2");
}

[[gnu::noinline]] void breakpointTrap() {
  errno = kCrashErrno;
  asm volatile("int3");
}

// A call through a null function pointer: the thread stops at address 0. Prints "caller" and
// its own address first, so the test can find the call in the crashed thread's frames.
[[gnu::noinline]] void callNull() {
  printf("caller %" PRIu64 "\n", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&callNull)));
  fflush(stdout);
  void (*volatile target)() = nullptr;
  errno = kCrashErrno;
  target();
  // Work after the call keeps it a call: as a tail jump, the frame after address 0 would be
  // main's, and no crash reporter could name this function.
  asm volatile("" ::: "memory");
}

// Never reached: only keeps the recursion below from looking endless to the compiler.
volatile int gDeepestFrame = 1 << 30;

[[gnu::noinline]] int overflow(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) errno = kCrashErrno;
  if (depth >= gDeepestFrame) return frame[0];
  return overflow(depth + 1) + frame[0];
}

// The overflow on a platform thread, not on the one that started crash capture.
void overflowOnThread() {
  kw::Thread::start("overflowing", [] { overflow(0); })->join();
}

// The overflow in a block of a serial queue, on a thread of the platform's pool.
void overflowOnQueue() {
  auto queue = kw::DispatchQueue::serial("com.kernwell.overflowing-queue");
  queue->sync([] { overflow(0); });
}

// Fifty threads spin; the one in the middle crashes.
void crashOnBusyThread() {
  constexpr int kThreads = 50;
  std::atomic<int> running{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      running.fetch_add(1);
      while (running.load() < kThreads) {
      }
      if (i == kThreads / 2) nullWrite();
      while (!stop.load()) {
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// Two threads fault at the same moment: one record, one writer.
void crashOnTwoThreads() {
  std::atomic<int> ready{0};
  auto body = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    nullWrite();
  };
  std::thread first(body);
  std::thread second(body);
  first.join();
  second.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string directory = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--previous-handler") installPreviousHandlers();
    if (flag == "--hook-allocates") gHookAction = HookAction::Allocate;
    if (flag == "--hook-locks") gHookAction = HookAction::Lock;
  }

  const std::string record = directory + "/session.clsrecord";
  const std::string marker = directory + "/crash_marker";
  CLSContextParameters parameters;
  parameters.apiKey = "0123456789abcdef0123456789abcdef01234567";
  parameters.sessionIdentifier = "5E0A1B2C3D4E-0001-0A0B-6162636465";
  parameters.recordPath = record.c_str();
  parameters.markerPath = marker.c_str();
  parameters.completionHook = &completionHook;
  CLSContextInitialize(parameters);
  if (!CLSContextIsInitialized()) return 4;
  guardCrashPaths();

  if (mode == "null-write") nullWrite();
  if (mode == "bus-error") busError(directory);
  if (mode == "divide-by-zero") divideByZero();
  if (mode == "illegal-instruction") illegalInstruction();
  if (mode == "call-null") callNull();
  if (mode == "breakpoint") breakpointTrap();
  if (mode == "abort") {
    errno = kCrashErrno;
    abort();
  }
  if (mode == "sigsys") {
    errno = kCrashErrno;
    raise(SIGSYS);
  }
  if (mode == "stack-overflow") return overflow(0);
  if (mode == "thread-stack-overflow") overflowOnThread();
  if (mode == "queue-stack-overflow") overflowOnQueue();
  if (mode == "deep-abort") {
    errno = kCrashErrno;
    crashFramesOuter(0);
  }
  if (mode == "late-null-write") {
    void* library = dlopen(LATE_FRAMES_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 6;
    auto* outer = reinterpret_cast<void (*)(int)>(dlsym(library, "lateFramesOuter"));
    if (outer == nullptr) return 6;
    errno = kCrashErrno;
    outer(1);
  }
  if (mode == "busy-thread") crashOnBusyThread();
  if (mode == "two-threads") crashOnTwoThreads();
  if (mode == "mach-then-fault") {
    // As the kernel does on the platform: the exception message first, then the signal.
    const kw::mach_exception_data_type_t codes[] = {kw::KERN_INVALID_ADDRESS, 0};
    kw::machDeliverException(kw::mach_thread_self(), kw::EXC_BAD_ACCESS, codes, 2);
    nullWrite();
  }
  return 5;  // no crash happened
}
