#include "crashreporter/capture/CLSThreadList.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "crashreporter/capture/CLSUnwindInfo.h"
#include "platform/runloop/Thread.h"

namespace {

constexpr size_t kSelectorLimit = 128;
constexpr uint64_t kSelectorDispatchSpan = 66;
// A stopped thread checks for the resume at least this often, and gives up waiting after
// kMaximumStopRounds of them, so a writer that died cannot hold the process forever.
constexpr long kStopNapNanoseconds = 50 * 1000 * 1000;
constexpr int kMaximumStopRounds = 600;
// The writer checks this often for a handler caught mid-claim to finish.
constexpr long kWriterNapNanoseconds = 20 * 1000;

CLSThreadRecord* gSlots = nullptr;
size_t gSlotCount = 0;
kw::Thread::RegistryEntry* gRegistry = nullptr;
int gCaptureSignal = 0;
uint8_t gCaptureActive = 0;
// Each stop is a session; a stopped thread waits until its own session has been resumed, so a
// thread still leaving one session never waits on the next.
uint32_t gSession = 0;
uint32_t gResumedSession = 0;
uintptr_t gSelectorDispatch = 0;
// The stop of one session, shared by the writer and the handlers of the threads that already
// answered: each takes the next slot to signal from gSignalNext, so the signals (and the reads
// of the threads' masks before them) go out from several processors at once. A slot is
// resolved once: answered, or not to be waited for; the one that resolves the last wakes the
// writer, which waits on gResolved.
pid_t gSignalProcess = 0;
pid_t gSignalWriter = 0;
uint32_t gSignalNext = 0;
uint32_t gResolved = 0;
// The threads inside the capture handler, one id per cell (0: free). While a thread is there
// the capture signal is blocked for it; a stop that starts before the threads of the previous
// one have left signals them all the same (they take it as they leave) instead of listing
// them without registers as threads that block the signal.
pid_t gInside[CLSThreadListCapacity];
// How many slots the writer signals itself before it goes on with the record: the threads
// that answer them signal the others meanwhile.
constexpr size_t kWriterFirstSignals = 4;

int64_t monotonicMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void copyText(char* destination, size_t capacity, const char* text) {
  size_t i = 0;
  for (; text != nullptr && text[i] != '\0' && i + 1 < capacity; ++i) destination[i] = text[i];
  destination[i] = '\0';
}

// Decimal digits of a positive id into `out`; returns the end.
char* appendDecimal(char* out, uint64_t value) {
  char buffer[21];
  const char* digits = CLSFormatUInt64(value, buffer, sizeof(buffer));
  while (*digits != '\0') *out++ = *digits++;
  return out;
}

// The kernel's name of a thread not in the platform's registry, from /proc.
void readKernelName(pid_t tid, char* name) {
  char path[64] = "/proc/self/task/";
  char* end = appendDecimal(path + strlen(path), static_cast<uint64_t>(tid));
  memcpy(end, "/comm", sizeof("/comm"));
  name[0] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t length = read(fd, name, CLSThreadNameCapacity - 1);
  close(fd);
  if (length <= 0) {
    name[0] = '\0';
    return;
  }
  name[length] = '\0';
  if (name[length - 1] == '\n') name[length - 1] = '\0';
}

void fillNames(CLSThreadRecord* records, size_t count) {
  const size_t listed =
      gRegistry ? kw::Thread::registrySnapshot(gRegistry, kw::Thread::kRegistryCapacity) : 0;
  for (size_t i = 0; i < count; ++i) {
    CLSThreadRecord& record = records[i];
    record.name[0] = '\0';
    record.queueLabel[0] = '\0';
    bool found = false;
    for (size_t j = 0; j < listed && !found; ++j) {
      if (gRegistry[j].tid != record.tid) continue;
      copyText(record.name, sizeof(record.name), gRegistry[j].name);
      copyText(record.queueLabel, sizeof(record.queueLabel), gRegistry[j].queueLabel);
      found = true;
    }
    if (!found || record.name[0] == '\0') readKernelName(record.tid, record.name);
  }
}

void setSlot(CLSThreadRecord& record, pid_t tid) {
  // Atomic: a capture handler still busy with the previous stop may read the slot.
  __atomic_store_n(&record.tid, tid, __ATOMIC_RELAXED);
  __atomic_store_n(&record.resolved, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&record.hasState, CLSThreadStateNone, __ATOMIC_RELAXED);
}

// The threads that must be listed whatever the capacity: the crashed one and the writer.
struct KeptThreads {
  pid_t tids[2];
  bool holds(pid_t tid) const { return tid == tids[0] || tid == tids[1]; }
};

// A kept thread found past the capacity takes the place of the last listed thread that is not
// kept: the newest threads are the ones left out, yet the record is written for the crashed one.
void listBeyondCapacity(CLSThreadRecord* records, size_t capacity, pid_t tid,
                        const KeptThreads& kept) {
  for (size_t i = capacity; i-- > 0;) {
    if (kept.holds(__atomic_load_n(&records[i].tid, __ATOMIC_RELAXED))) continue;
    setSlot(records[i], tid);
    return;
  }
}

// Lists /proc/self/task with getdents64 (no allocation). Returns false when it cannot be read.
bool listTasks(CLSThreadRecord* records, size_t capacity, const KeptThreads& kept, size_t* count) {
  *count = 0;
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[4096];
  for (;;) {
    const long length = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (length <= 0) break;
    for (long offset = 0; offset < length;) {
      struct dirent64 entry;
      memcpy(&entry, buffer + offset, offsetof(struct dirent64, d_name));
      const char* name = buffer + offset + offsetof(struct dirent64, d_name);
      offset += entry.d_reclen;
      if (name[0] < '1' || name[0] > '9') continue;
      pid_t tid = 0;
      for (const char* p = name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      if (*count < capacity) {
        setSlot(records[(*count)++], tid);
      } else if (kept.holds(tid)) {
        listBeyondCapacity(records, capacity, tid, kept);
      }
    }
  }
  close(fd);
  return true;
}

// Whether thread `tid` blocks `signal`: the "SigBlk:" mask of /proc/self/task/<tid>/status,
// scanned as it is read, a small buffer at a time, so a capture handler may run it on its own
// thread's stack; reading stops at the mask. A status that cannot be read counts as not
// blocking: the thread is then signalled and waited for within the bound.
bool threadBlocksSignal(pid_t tid, int signal) {
  char path[64] = "/proc/self/task/";
  char* end = appendDecimal(path + strlen(path), static_cast<uint64_t>(tid));
  memcpy(end, "/status", sizeof("/status"));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static constexpr char kKey[] = "\nSigBlk:";
  constexpr size_t kKeyLength = sizeof(kKey) - 1;
  size_t matched = 0;  // bytes of kKey just seen
  bool inMask = false;
  bool done = false;
  uint64_t mask = 0;
  char chunk[512];
  while (!done) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !done; ++i) {
      const char c = chunk[i];
      if (inMask) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit >= 0) mask = (mask << 4) | static_cast<uint64_t>(digit);
        done = c == '\n';
      } else if (c == kKey[matched]) {
        inMask = ++matched == kKeyLength;
      } else {
        matched = c == kKey[0] ? 1 : 0;  // the key's only repeated byte is its first
      }
    }
  }
  close(fd);
  return inMask && signal >= 1 && signal <= 64 && (mask >> (signal - 1)) & 1;
}

// The last two of a line of blank-separated numbers (decimal, or hexadecimal after "0x"; the
// first may be negative): false when it holds fewer than two, or anything else.
bool lastTwoHexNumbers(const char* text, size_t length, uint64_t* first, uint64_t* second) {
  uint64_t numbers[2] = {0, 0};
  size_t count = 0;
  size_t i = 0;
  while (i < length) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    if (text[i] == '-') ++i;  // the system call number is -1 outside a call
    const bool hex = i + 1 < length && text[i] == '0' && text[i + 1] == 'x';
    if (hex) i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < length && text[i] != ' ' && text[i] != '\n'; ++i, ++digits) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) return false;
      value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    if (digits == 0) return false;
    numbers[0] = numbers[1];
    numbers[1] = value;
    ++count;
  }
  if (count < 2) return false;
  *first = numbers[0];
  *second = numbers[1];
  return true;
}

// The stack pointer and program counter of a thread that sleeps in the kernel, as
// /proc/self/task/<tid>/syscall shows them: "<number> <six arguments> <sp> <pc>" in a system
// call, "-1 <sp> <pc>" blocked outside one, and only "running" for a thread on a processor, of
// which nothing can be read. This is how a thread that blocks the capture signal gets
// registers: it need not answer anything. The frame pointer is not shown; the walk finds it
// where a frame saved it. Such a thread is not stopped, but one asleep stays asleep while the
// rest of the process is.
bool readSleepingThreadRegisters(pid_t tid, CLSMachineContext* state) {
  char path[64] = "/proc/self/task/";
  char* end = appendDecimal(path + strlen(path), static_cast<uint64_t>(tid));
  memcpy(end, "/syscall", sizeof("/syscall"));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[256];
  const ssize_t length = read(fd, line, sizeof(line));
  close(fd);
  uint64_t sp = 0;
  uint64_t pc = 0;
  if (length <= 0 || !lastTwoHexNumbers(line, static_cast<size_t>(length), &sp, &pc) || sp == 0 ||
      pc == 0) {
    return false;
  }
  memset(state, 0, sizeof(*state));
  state->sp = sp;
  state->pc = pc;
  return true;
}

// Fills the record's registers from the kernel's view of its thread, unless its own capture
// handler (or the crash road) claimed them first. A record left without them is marked
// `otherwise`.
void fillFromKernel(CLSThreadRecord& record, CLSThreadStateMark otherwise) {
  uint8_t none = CLSThreadStateNone;
  if (!__atomic_compare_exchange_n(&record.hasState, &none, CLSThreadStateFilling, false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return;
  }
  const pid_t tid = __atomic_load_n(&record.tid, __ATOMIC_RELAXED);
  const bool filled = readSleepingThreadRegisters(tid, &record.state);
  const uint8_t mark = filled ? CLSThreadStateFilled : otherwise;
  __atomic_store_n(&record.hasState, mark, __ATOMIC_RELEASE);
}

// Takes a free cell of gInside for `tid`; CLSThreadListCapacity when none is free.
size_t markInside(pid_t tid) {
  for (size_t i = 0; i < CLSThreadListCapacity; ++i) {
    pid_t free = 0;
    if (__atomic_compare_exchange_n(&gInside[i], &free, tid, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED)) {
      return i;
    }
  }
  return CLSThreadListCapacity;
}

bool isInside(pid_t tid) {
  for (size_t i = 0; i < CLSThreadListCapacity; ++i) {
    if (__atomic_load_n(&gInside[i], __ATOMIC_ACQUIRE) == tid) return true;
  }
  return false;
}

void wakeResumed(int threads) {
  syscall(SYS_futex, &gResumedSession, FUTEX_WAKE_PRIVATE, threads, nullptr, nullptr, 0);
}

void waitForResume(uint32_t session) {
  const struct timespec nap { 0, kStopNapNanoseconds };
  for (int round = 0; round < kMaximumStopRounds; ++round) {
    const uint32_t resumed = __atomic_load_n(&gResumedSession, __ATOMIC_ACQUIRE);
    if (static_cast<int32_t>(resumed - session) >= 0) {
      // The writer wakes one stopped thread; the first to go wakes the others, so letting the
      // list go costs the writer one wake-up instead of one per thread. All, not a few: a
      // wake-up that reached a sleeper of a newer stop would be lost to this one.
      wakeResumed(INT_MAX);
      return;
    }
    syscall(SYS_futex, &gResumedSession, FUTEX_WAIT_PRIVATE, resumed, &nap, nullptr, 0);
  }
}

// Marks slot `i` as needing no more waiting; the last one wakes the writer.
void resolveSlot(size_t i) {
  if (__atomic_exchange_n(&gSlots[i].resolved, 1, __ATOMIC_ACQ_REL) != 0) return;
  const uint32_t resolved = __atomic_add_fetch(&gResolved, 1, __ATOMIC_ACQ_REL);
  if (resolved == __atomic_load_n(&gSlotCount, __ATOMIC_ACQUIRE)) {
    syscall(SYS_futex, &gResolved, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

// Sends the capture signal to the thread of slot `i`, unless it is the writer or blocks the
// signal (the web engine's and GLib's threads do: it would never answer, so it is not waited
// for, and gets the registers the kernel shows while it sleeps instead). A thread still inside
// the handler blocks it only until it leaves, and is signalled. A thread that already has its
// state (the crashed one) still stops, keeping that state, and is not waited for.
void signalSlot(size_t i) {
  CLSThreadRecord& record = gSlots[i];
  const int signal = __atomic_load_n(&gCaptureSignal, __ATOMIC_ACQUIRE);
  const pid_t tid = __atomic_load_n(&record.tid, __ATOMIC_RELAXED);
  if (tid == __atomic_load_n(&gSignalWriter, __ATOMIC_ACQUIRE)) {
    resolveSlot(i);
    return;
  }
  if (!isInside(tid) && threadBlocksSignal(tid, signal)) {
    // One on a processor now may be asleep when the writer has its answers: left as it is,
    // it is read again then.
    fillFromKernel(record, CLSThreadStateNone);
    resolveSlot(i);
    return;
  }
  const bool sent =
      syscall(SYS_tgkill, __atomic_load_n(&gSignalProcess, __ATOMIC_ACQUIRE), tid, signal) == 0;
  if (!sent || CLSThreadRecordHasState(record)) resolveSlot(i);
}

// Signals up to `most` slots, while any is left to take (and the session is not over).
void signalSlots(uint32_t session, size_t most) {
  for (size_t taken = 0; taken < most; ++taken) {
    if (__atomic_load_n(&gCaptureActive, __ATOMIC_ACQUIRE) == 0 ||
        __atomic_load_n(&gSession, __ATOMIC_ACQUIRE) != session) {
      return;
    }
    const uint32_t i = __atomic_fetch_add(&gSignalNext, 1, __ATOMIC_ACQ_REL);
    if (i >= __atomic_load_n(&gSlotCount, __ATOMIC_ACQUIRE)) return;
    signalSlot(i);
  }
}

void signalRemainingSlots(uint32_t session) {
  signalSlots(session, SIZE_MAX);
}

// Waits until all `count` slots are resolved, or no slot was for
// CLSThreadCaptureTimeoutMilliseconds, or CLSThreadCaptureLimitMilliseconds have passed.
void waitForAnswers(size_t count) {
  const int64_t start = monotonicMilliseconds();
  const int64_t limit = start + CLSThreadCaptureLimitMilliseconds;
  int64_t quietUntil = start + CLSThreadCaptureTimeoutMilliseconds;
  uint32_t seen = 0;
  for (;;) {
    const uint32_t resolved = __atomic_load_n(&gResolved, __ATOMIC_ACQUIRE);
    if (resolved >= count) return;
    const int64_t now = monotonicMilliseconds();
    // Answers still coming in (on a busy machine threads wait for a processor): keep waiting.
    if (resolved != seen) {
      seen = resolved;
      quietUntil = now + CLSThreadCaptureTimeoutMilliseconds;
    }
    const int64_t until = quietUntil < limit ? quietUntil : limit;
    if (now >= until) return;
    const int64_t left = until - now;
    const struct timespec wait { left / 1000, (left % 1000) * 1000 * 1000 };
    syscall(SYS_futex, &gResolved, FUTEX_WAIT_PRIVATE, resolved, &wait, nullptr, 0);
  }
}

// The listed threads that have registers, in the order of one of their addresses (sp or fp),
// and a cursor that follows the mappings, which the kernel lists in address order: each
// mapping looks only at the threads whose address can lie in it, instead of at every thread.
struct ThreadsByAddress {
  const CLSProcessContext* context;
  uint64_t CLSMachineContext::*address;
  uint16_t order[CLSThreadListCapacity];
  size_t count;
  size_t next;  // the first thread whose address is not below the mappings seen so far

  uint64_t at(size_t i) const { return context->threads[order[i]].state.*address; }
};

void orderByAddress(const CLSProcessContext* context, uint64_t CLSMachineContext::*address,
                    ThreadsByAddress* sorted) {
  sorted->context = context;
  sorted->address = address;
  sorted->count = 0;
  sorted->next = 0;
  for (size_t i = 0; i < context->count && i < CLSThreadListCapacity; ++i) {
    if (!CLSThreadRecordHasState(context->threads[i])) continue;
    // Insertion: a list holds a few dozen threads, and this allocates nothing.
    size_t at = sorted->count++;
    const uint64_t value = context->threads[i].state.*address;
    for (; at > 0 && sorted->at(at - 1) > value; --at) sorted->order[at] = sorted->order[at - 1];
    sorted->order[at] = static_cast<uint16_t>(i);
  }
}

// Calls `take` for each thread whose address lies in [start, end), and moves past them.
template <typename Take>
void takeThreadsIn(ThreadsByAddress* sorted, uintptr_t start, uintptr_t end, Take take) {
  while (sorted->next < sorted->count && sorted->at(sorted->next) < start) ++sorted->next;
  for (; sorted->next < sorted->count && sorted->at(sorted->next) < end; ++sorted->next) {
    take(sorted->context->threads[sorted->order[sorted->next]]);
  }
}

// Sets every listed thread's stack mapping from one walk over the mappings: the mapping that
// holds its sp, or else the one that holds its fp.
void findStacks(const CLSProcessContext* context) {
  for (size_t i = 0; i < context->count; ++i) {
    context->threads[i].stackStart = 0;
    context->threads[i].stackEnd = 0;
  }
  struct Walk {
    ThreadsByAddress bySp;
    ThreadsByAddress byFp;
  } walk;
  orderByAddress(context, &CLSMachineContext::sp, &walk.bySp);
  orderByAddress(context, &CLSMachineContext::fp, &walk.byFp);
  CLSMemoryForEachMapping(
      [](uintptr_t start, uintptr_t end, void* opaque) {
        auto* w = static_cast<Walk*>(opaque);
        // The mapping of the sp wins over that of the fp, wherever either comes.
        takeThreadsIn(&w->byFp, start, end, [&](CLSThreadRecord& record) {
          if (record.stackEnd != 0) return;
          record.stackStart = start;
          record.stackEnd = end;
        });
        takeThreadsIn(&w->bySp, start, end, [&](CLSThreadRecord& record) {
          record.stackStart = start;
          record.stackEnd = end;
        });
        return w->bySp.next < w->bySp.count || w->byFp.next < w->byFp.count;
      },
      &walk);
}

CLSThreadRecord* findRecord(CLSProcessContext* context, pid_t tid) {
  for (size_t i = 0; i < context->count; ++i) {
    if (context->threads[i].tid == tid) return &context->threads[i];
  }
  return nullptr;
}

}  // namespace

void CLSThreadCaptureHandleSignal(int, siginfo_t*, void* userContext) {
  const int savedErrno = errno;
  if (__atomic_load_n(&gCaptureActive, __ATOMIC_ACQUIRE) != 0) {
    const size_t cell = markInside(CLSCurrentThreadId());
    const uint32_t session = __atomic_load_n(&gSession, __ATOMIC_ACQUIRE);
    const pid_t self = CLSCurrentThreadId();
    const size_t count = __atomic_load_n(&gSlotCount, __ATOMIC_ACQUIRE);
    for (size_t i = 0; i < count; ++i) {
      if (__atomic_load_n(&gSlots[i].tid, __ATOMIC_RELAXED) != self) continue;
      // A state the crash road handed in (the exception's) is kept, and a slot the writer
      // gave up on is left alone: only the claim that wins writes the registers.
      uint8_t none = CLSThreadStateNone;
      if (__atomic_compare_exchange_n(&gSlots[i].hasState, &none, CLSThreadStateFilling, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        CLSMachineContextFromUserContext(userContext, &gSlots[i].state);
        __atomic_store_n(&gSlots[i].hasState, CLSThreadStateFilled, __ATOMIC_RELEASE);
      }
      resolveSlot(i);
      signalRemainingSlots(session);
      waitForResume(session);
      break;
    }
    if (cell < CLSThreadListCapacity) __atomic_store_n(&gInside[cell], 0, __ATOMIC_RELEASE);
  }
  errno = savedErrno;
}

void CLSThreadListAttach(CLSThreadRecord* slots, kw::Thread::RegistryEntry* registry,
                         uintptr_t selectorDispatch, int captureSignal) {
  gSlots = slots;
  gRegistry = registry;
  gSelectorDispatch = selectorDispatch;
  __atomic_store_n(&gCaptureSignal, captureSignal, __ATOMIC_RELEASE);
}

int CLSThreadCaptureSignal() {
  return __atomic_load_n(&gCaptureSignal, __ATOMIC_ACQUIRE);
}

int CLSThreadCaptureSignalNumber() {
  return SIGRTMAX - 2;
}

void CLSProcessContextInitialize(CLSProcessContext* context, pid_t crashedThread,
                                 const void* userContext, const void* crashedThreadState,
                                 size_t crashedThreadStateWords) {
  context->writingThread = CLSCurrentThreadId();
  context->crashedThread = crashedThread != 0 ? crashedThread : context->writingThread;
  context->userContext = userContext;
  // Registers are printed when the context says so (set at start-up); without one, always.
  const CLSContextReadOnly* ro = gCLSContext.readOnly;
  context->captureRegisters = ro ? ro->captureFlags[0] : 1;
  context->count = 0;
  context->threads = gSlots;
  const KeptThreads kept{{context->crashedThread, context->writingThread}};
  if (gSlots == nullptr || !listTasks(gSlots, CLSThreadListCapacity, kept, &context->count)) {
    CLSSDKLog("unable to get task threads\n");
    context->count = 0;
  }
  fillNames(context->threads, context->count);

  // The crashed thread's registers where the crash road handed them in.
  CLSThreadRecord* crashed = findRecord(context, context->crashedThread);
  if (crashed == nullptr) return;
  if (context->crashedThread == context->writingThread && userContext != nullptr) {
    CLSMachineContextFromUserContext(userContext, &crashed->state);
    __atomic_store_n(&crashed->hasState, CLSThreadStateFilled, __ATOMIC_RELEASE);
  } else if (crashedThreadState != nullptr &&
             CLSMachineContextFromThreadState(static_cast<const uint32_t*>(crashedThreadState),
                                              crashedThreadStateWords, &crashed->state)) {
    __atomic_store_n(&crashed->hasState, CLSThreadStateFilled, __ATOMIC_RELEASE);
  }
}

void CLSCrashRecordPrepareThreads(const CLSMachExceptionRecord* exception, const void* userContext,
                                  CLSProcessContext* context) {
  if (exception == nullptr) {
    CLSProcessContextInitialize(context, 0, userContext, nullptr, 0);
    return;
  }
  const pid_t crashed = kw::machTidForThreadPort(exception->thread);
  kw::natural_t state[kw::x86_THREAD_STATE64_COUNT];
  kw::mach_msg_type_number_t count = kw::x86_THREAD_STATE64_COUNT;
  const bool haveState = kw::thread_get_state(exception->thread, kw::x86_THREAD_STATE64, state,
                                              &count) == kw::KERN_SUCCESS;
  CLSProcessContextInitialize(context, crashed, nullptr, haveState ? state : nullptr,
                              haveState ? count : 0);
}

void CLSProcessStartSuspendingThreads(CLSProcessContext* context) {
  const int signal = CLSThreadCaptureSignal();
  if (context->count == 0) return;
  CLSThreadRecord* writer = findRecord(context, context->writingThread);
  if (writer != nullptr && !CLSThreadRecordHasState(*writer)) {
    CLSMachineContextCurrent(&writer->state);
    __atomic_store_n(&writer->hasState, CLSThreadStateFilled, __ATOMIC_RELEASE);
  }
  if (signal == 0) return;

  const uint32_t session = __atomic_add_fetch(&gSession, 1, __ATOMIC_ACQ_REL);
  __atomic_store_n(&gSlotCount, context->count, __ATOMIC_RELEASE);
  __atomic_store_n(&gSignalProcess, getpid(), __ATOMIC_RELEASE);
  __atomic_store_n(&gSignalWriter, context->writingThread, __ATOMIC_RELEASE);
  __atomic_store_n(&gResolved, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&gSignalNext, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&gCaptureActive, 1, __ATOMIC_RELEASE);
  signalSlots(session, kWriterFirstSignals);
}

void CLSProcessFinishSuspendingThreads(CLSProcessContext* context) {
  if (context->count == 0 || CLSThreadCaptureSignal() == 0) return;
  // Whatever no answered thread has taken yet (none may have answered), then the answers.
  signalRemainingSlots(__atomic_load_n(&gSession, __ATOMIC_ACQUIRE));
  waitForAnswers(context->count);
  // No slot is signalled from here on (a handler still signalling one is ended by the give-up
  // below). Threads that never answered (or block the signal) get the registers the kernel
  // shows if they sleep, or are given up, so a handler arriving while the record is written
  // cannot change registers under the writer. One caught mid-claim finishes first.
  __atomic_store_n(&gSignalNext, UINT32_MAX / 2, __ATOMIC_RELEASE);
  for (size_t i = 0; i < context->count; ++i) {
    uint8_t* mark = &context->threads[i].hasState;
    fillFromKernel(context->threads[i], CLSThreadStateGivenUp);
    for (int round = 0; round < kMaximumStopRounds &&
                        __atomic_load_n(mark, __ATOMIC_ACQUIRE) == CLSThreadStateFilling;
         ++round) {
      const struct timespec nap { 0, kWriterNapNanoseconds };
      nanosleep(&nap, nullptr);
    }
  }
}

void CLSProcessSuspendThreads(CLSProcessContext* context) {
  CLSProcessStartSuspendingThreads(context);
  CLSProcessFinishSuspendingThreads(context);
}

void CLSProcessResumeThreads(CLSProcessContext*) {
  __atomic_store_n(&gResumedSession, __atomic_load_n(&gSession, __ATOMIC_ACQUIRE),
                   __ATOMIC_RELEASE);
  wakeResumed(1);
  __atomic_store_n(&gCaptureActive, 0, __ATOMIC_RELEASE);
}

uint64_t CLSProcessCrashedThreadIndex(const CLSProcessContext* context) {
  for (size_t i = 0; i < context->count; ++i) {
    if (context->threads[i].tid == context->crashedThread) return i;
  }
  return context->count + 1;
}

void CLSThreadsRecordWrite(const CLSProcessContext* context, CLSFile* file) {
  findStacks(context);
  // The listed threads are stopped or asleep, so their stacks hold still while they are walked.
  CLSMemoryCache memory;
  CLSMemoryCacheInit(&memory);
  // Threads waiting alike stop in the same functions: each function's tables are decoded once.
  CLSUnwindRuleCache rules;
  CLSUnwindRuleCacheInit(&rules);
  CLSFileWriteSectionStart(file, "threads");
  CLSFileWriteArrayStart(file);
  for (size_t i = 0; i < context->count; ++i) {
    const CLSThreadRecord& record = context->threads[i];
    // A thread without registers keeps an empty array, so every index of this line still
    // names the same thread as "thread_names" and "crashed_thread".
    CLSFileWriteArrayStart(file);
    if (!CLSThreadRecordHasState(record)) {
      CLSSDKLog("unable to init unwind context\n");
    } else {
      CLSUnwindCursor cursor;
      CLSUnwindCursorInitWithStack(&cursor, &record.state, record.stackStart, record.stackEnd,
                                   &memory, &rules);
      uint64_t address = 0;
      while (CLSUnwindCursorStep(&cursor, &address)) {
        CLSFileWriteHashStart(file);
        CLSFileWriteHashEntryUint64(file, "address", address);
        CLSFileWriteHashEnd(file);
      }
    }
    CLSFileWriteArrayEnd(file);
  }
  CLSFileWriteArrayEnd(file);
  CLSFileWriteHashEntryUint64(file, "crashed_thread", CLSProcessCrashedThreadIndex(context));
  CLSFileWriteHashEntryUint64(file, "thread_count", context->count);
  CLSFileWriteSectionEnd(file);
}

void CLSThreadStateRecordWrite(const CLSProcessContext* context, CLSFile* file) {
  CLSFileWriteSectionStart(file, "thread_state");
  CLSFileWriteHashStart(file);
  const uint64_t index = CLSProcessCrashedThreadIndex(context);
  if (context->captureRegisters && index < context->count &&
      CLSThreadRecordHasState(context->threads[index])) {
    const CLSMachineContext& state = context->threads[index].state;
    static const char* const kNames[29] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                           "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                           "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                           "x24", "x25", "x26", "x27", "x28"};
    for (int i = 0; i < 29; ++i) CLSFileWriteHashEntryUint64(file, kNames[i], state.x[i]);
    CLSFileWriteHashEntryUint64(file, "fp", state.fp);
    CLSFileWriteHashEntryUint64(file, "sp", state.sp);
    CLSFileWriteHashEntryUint64(file, "lr", state.lr);
    CLSFileWriteHashEntryUint64(file, "pc", state.pc);
    CLSFileWriteHashEntryUint64(file, "cpsr", state.cpsr);
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSThreadNamesRecordWrite(const CLSProcessContext* context, CLSFile* file) {
  CLSFileWriteSectionStart(file, "thread_names");
  CLSFileWriteArrayStart(file);
  for (size_t i = 0; i < context->count; ++i) {
    CLSFileWriteArrayEntryString(file, context->threads[i].name);
  }
  CLSFileWriteArrayEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSDispatchQueueNamesRecordWrite(const CLSProcessContext* context, CLSFile* file) {
  CLSFileWriteSectionStart(file, "dispatch_queue_names");
  CLSFileWriteArrayStart(file);
  for (size_t i = 0; i < context->count; ++i) {
    CLSFileWriteArrayEntryString(file, context->threads[i].queueLabel);
  }
  CLSFileWriteArrayEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSRuntimeRecordWrite(const CLSProcessContext* context, CLSFile* file) {
  const char* selector = "";
  const uint64_t index = CLSProcessCrashedThreadIndex(context);
  if (gSelectorDispatch != 0 && index < context->count &&
      CLSThreadRecordHasState(context->threads[index])) {
    const CLSMachineContext& state = context->threads[index].state;
    if (state.pc >= gSelectorDispatch && state.pc <= gSelectorDispatch + kSelectorDispatchSpan) {
      const char* text = nullptr;
      if (CLSReadStringSafely(state.x[1], &text, kSelectorLimit)) {
        selector = text;
      } else {
        CLSSDKLog("Unable to read the selector string\n");
      }
    }
  }
  CLSFileWriteSectionStart(file, "runtime");
  CLSFileWriteHashStart(file);
  CLSFileWriteHashEntryString(file, "objc_selector", selector);
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}
