// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The register set a crash record prints ("thread_state") and the frame walk over it.
//
// The record names the registers of the 64-bit ARM machine context: "x0" to "x28", "fp",
// "lr", "sp", "pc" and "cpsr". On a 64-bit ARM host they are exactly those. On an x86-64 host
// they are filled so that the same roles land under the same names: the argument registers
// first (x0 rdi, x1 rsi, x2 rdx, x3 rcx, x4 r8, x5 r9), then x6 rax, x7 rbx, x8 r10, x9 r11,
// x10 r12, x11 r13, x12 r14, x13 r15 (x14 to x28 stay 0); fp rbp, sp rsp, pc rip, cpsr the
// flags; lr is 0, because the return address lives in the frame record, not in a register.
//
// Frames are found by the unwind information of the image a frame's code lies in
// (CLSUnwindInfo) and, where there is none, by the frame pointer. Every step must lead up the
// thread's stack, and stay inside it, so a damaged or looping chain ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crashreporter/capture/CLSMemory.h"

struct CLSUnwindRuleCache;

struct CLSMachineContext {
  uint64_t x[29];
  uint64_t fp;
  uint64_t lr;
  uint64_t sp;
  uint64_t pc;
  uint64_t cpsr;
};

// From a signal's user context (ucontext_t).
void CLSMachineContextFromUserContext(const void* userContext, CLSMachineContext* out);
// From the Mach stand-in's x86_THREAD_STATE64 words (rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp,
// r8 to r15, rip, rflags, ...); false when fewer than 18 words are given.
bool CLSMachineContextFromThreadState(const uint32_t* words, size_t wordCount,
                                      CLSMachineContext* out);
// The calling thread's registers now.
void CLSMachineContextCurrent(CLSMachineContext* out);

// The frame cursor: pc first, then lr when it is set, then each caller, found by the unwind
// information of the frame's code or else by the frame record {next fp, return address} at fp,
// read defensively. The walk stays inside the stack mapping that holds sp (or, without one,
// fp), found when the cursor starts.
struct CLSUnwindCursor {
  uint64_t pc;
  uint64_t fp;
  uint64_t lr;
  uint64_t sp;
  uint32_t depth;
  uint8_t flags;
  uint64_t stackStart;  // the thread's stack, [stackStart, stackEnd); both 0 when unknown
  uint64_t stackEnd;
  CLSMemoryCache* memory;     // stack words are read through it; null: each read on its own
  CLSUnwindRuleCache* rules;  // the unwind rules found so far; null: each step decodes its own
};

constexpr uint32_t CLSUnwindMaximumDepth = 512;

void CLSUnwindCursorInit(CLSUnwindCursor* cursor, const CLSMachineContext* context);
// The same with the thread's stack mapping [stackStart, stackEnd) already known (both 0 when
// there is none): the mapping that holds sp or, without one, fp. Stack words are read through
// `memory` when it is not null (the walk of a stopped thread, whose stack holds still), and
// the unwind rules found are kept in `rules` when it is not null (shared by the walks of one
// record).
void CLSUnwindCursorInitWithStack(CLSUnwindCursor* cursor, const CLSMachineContext* context,
                                  uint64_t stackStart, uint64_t stackEnd,
                                  CLSMemoryCache* memory = nullptr,
                                  CLSUnwindRuleCache* rules = nullptr);
// The next frame's address; false when the walk ends: the outermost frame was reached, a
// caller cannot be found (an unreadable record, a zero return address or fp), the next frame
// would not lie higher up the stack or would leave it, or the depth limit (at most 511
// frames) was reached.
bool CLSUnwindCursorStep(CLSUnwindCursor* cursor, uint64_t* address);
