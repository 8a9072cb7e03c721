// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The threads of the process at crash time: listed from /proc/self/task, stopped while the
// record is written, and given their registers, frames, names and queue labels.
//
// Linux cannot suspend another thread of the own process, so the list does what suspending
// is for with a reserved real-time signal: each listed thread (except the writer) is sent the
// signal, its handler copies the thread's registers into that thread's preallocated slot and
// then waits until the writer resumes the list. A thread that blocks the signal (its mask is
// read from /proc first) is not signalled: while it sleeps in the kernel, its stack pointer and
// program counter are read from /proc/self/task/<tid>/syscall instead (no frame pointer: the
// walk finds it where a frame saved it), and it runs on unstopped. Threads still silent once
// none has answered for CLSThreadCaptureTimeoutMilliseconds, or after
// CLSThreadCaptureLimitMilliseconds altogether (gone, or not scheduled in time), get the same
// reading if they sleep; one on a processor then keeps no registers. The threads that
// answered help signal the rest, so a stop of many threads
// costs the writer a fraction of one signal and one mask read per thread; the first thread
// resumed wakes the others. Everything the crash path touches is prepared at start-up and
// handed over with CLSThreadListAttach.
//
// One list per process; used by one writer at a time.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/capture/CLSMachExceptionContext.h"
#include "crashreporter/capture/CLSMachineContext.h"
#include "platform/runloop/Thread.h"

constexpr size_t CLSThreadListCapacity = 512;
constexpr size_t CLSThreadNameCapacity = 64;
constexpr size_t CLSThreadQueueLabelCapacity = 128;

enum CLSThreadStateMark : uint8_t {
  CLSThreadStateNone = 0,
  CLSThreadStateFilled = 1,   // `state` is whole; read it after an acquiring load of the mark
  CLSThreadStateFilling = 2,  // claimed by the thread's handler, being written
  CLSThreadStateGivenUp = 3,  // the writer stopped waiting; a late handler leaves it alone
};

struct CLSThreadRecord {
  pid_t tid;
  uint8_t resolved;  // answered, or not to be waited for (set once per stop)
  // One of CLSThreadStateMark, read and written atomically: the thread's own capture handler
  // and the writing thread may both try to fill `state`, and exactly one may.
  uint8_t hasState;
  CLSMachineContext state;
  // The stack mapping the frame walk keeps to, [stackStart, stackEnd): the one holding sp, or
  // else fp; both 0 when none does. Found for every thread in one reading of the mappings.
  uint64_t stackStart;
  uint64_t stackEnd;
  char name[CLSThreadNameCapacity];
  char queueLabel[CLSThreadQueueLabelCapacity];
};

// True when the record's registers are whole and may be read.
inline bool CLSThreadRecordHasState(const CLSThreadRecord& record) {
  return __atomic_load_n(&record.hasState, __ATOMIC_ACQUIRE) == CLSThreadStateFilled;
}

// The process context of one record: the listed threads, and which of them writes and crashed.
struct CLSProcessContext {
  pid_t writingThread;
  pid_t crashedThread;
  const void* userContext;  // the signal's, or null
  uint8_t captureRegisters;
  size_t count;
  CLSThreadRecord* threads;  // preallocated, CLSThreadListCapacity entries
};

// What start-up prepared for the list: the slots (CLSThreadListCapacity of them), room for a
// copy of the thread registry (kw::Thread::kRegistryCapacity entries), the address of the
// runtime's message dispatch (0 when there is none) and the capture signal whose handler is
// installed (0 when none could be).
void CLSThreadListAttach(CLSThreadRecord* slots, kw::Thread::RegistryEntry* registry,
                         uintptr_t selectorDispatch, int captureSignal);
// The real-time signal reserved for capturing registers (0 before it is attached).
int CLSThreadCaptureSignal();
// The signal CLSThreadListPrepare reserves for that: SIGRTMAX - 2.
int CLSThreadCaptureSignalNumber();
// The capture signal's handler: copies the registers into the thread's slot, then stays there
// until the writer resumes the list. External linkage, so the loader can name it.
void CLSThreadCaptureHandleSignal(int signal, siginfo_t* info, void* userContext);

// Lists the task's threads (in /proc order) into the preallocated slots; with more threads
// than slots the crashed and the writing thread are still listed, in place of the last others.
// `crashedThread` is the kernel id of the crashed thread (0: the writing thread). Logs
// "unable to get task threads\n" and leaves the count 0 when the list cannot be read.
void CLSProcessContextInitialize(CLSProcessContext* context, pid_t crashedThread,
                                 const void* userContext, const void* crashedThreadState,
                                 size_t crashedThreadStateWords);
// The process context of a crash record: the crashed thread is the exception's on the Mach
// road (with the state the exception carried), else the writing thread with the signal's user
// context.
void CLSCrashRecordPrepareThreads(const CLSMachExceptionRecord* exception, const void* userContext,
                                  CLSProcessContext* context);
// Stops every listed thread except the writer and captures its registers; the crashed and
// writing threads get theirs from the user context, the exception's thread state or now.
void CLSProcessSuspendThreads(CLSProcessContext* context);
// The same in two halves, so the writer can write what needs no thread stopped while the
// threads answer: the first captures the writer's registers and sends the first signals
// (the threads that answer send the others); the second sends what is left, waits for the
// answers and gives up on the rest. Every start is followed by its finish, and only after the
// finish do the threads' registers hold still.
void CLSProcessStartSuspendingThreads(CLSProcessContext* context);
void CLSProcessFinishSuspendingThreads(CLSProcessContext* context);
// Lets the stopped threads go on.
void CLSProcessResumeThreads(CLSProcessContext* context);

// Index of the crashed thread in the list, or count + 1 when it is not listed.
uint64_t CLSProcessCrashedThreadIndex(const CLSProcessContext* context);

// Lines 12, 13, 15 and 16.
void CLSThreadsRecordWrite(const CLSProcessContext* context, CLSFile* file);
void CLSThreadStateRecordWrite(const CLSProcessContext* context, CLSFile* file);
void CLSThreadNamesRecordWrite(const CLSProcessContext* context, CLSFile* file);
void CLSDispatchQueueNamesRecordWrite(const CLSProcessContext* context, CLSFile* file);
// Line 17: the selector in flight when the crashed thread stopped inside the runtime's message
// dispatch (never on a platform without one), else the empty text.
void CLSRuntimeRecordWrite(const CLSProcessContext* context, CLSFile* file);

// How long the writer waits for the threads to answer the capture signal, in milliseconds: it
// gives up on those left when none has answered for CLSThreadCaptureTimeoutMilliseconds, and
// at CLSThreadCaptureLimitMilliseconds whatever comes in. Threads that can answer do so within
// a scheduling round, and the wait ends with the last answer; on a busy machine answers keep
// coming in while threads wait for a processor, and each one holds the wait open. The bound
// is spent only when a thread that does not block the signal still cannot take it (it is
// exiting, or stopped), while the process hangs in its crash handler.
constexpr int CLSThreadCaptureTimeoutMilliseconds = 250;
constexpr int CLSThreadCaptureLimitMilliseconds = 1000;
