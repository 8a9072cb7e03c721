// Crash time, async-signal-safe: every function here may run in a signal
// handler or on the Mach exception server's crash path, so none allocates,
// takes a lock or calls a non-reentrant function.
//
// One step of a stack walk by the unwind information an image carries (its
// call-frame tables, found through the loader's lock-free object look-up): from
// a frame's pc, stack pointer and frame pointer to its caller's. This is what
// gets a walk through code built without frame pointers, such as the C library
// under abort(). Only the rules compilers emit for ordinary functions are
// followed (a frame address at an offset from the stack or frame pointer, the
// return address and frame pointer saved at an offset from it); a frame
// described otherwise gives NotFound, and the caller falls back to the frame
// pointer.
//
// On hosts other than x86-64 every step gives NotFound.
#pragma once

#include <cstdint>

struct CLSUnwindRegisters {
  uint64_t pc;
  uint64_t sp;
  uint64_t fp;
};

enum class CLSUnwindInfoResult {
  Stepped,   // `registers` now hold the caller's
  NotFound,  // no usable information for this pc; `registers` unchanged
  End,       // the information marks this frame as the outermost one
};

// Steps from the frame whose code address is `lookup` (its pc for the
// interrupted frame, the return address minus one for a caller, so that a call
// ending a function still finds that function). Stack words are read
// defensively, through `memory` when it is not null.
struct CLSMemoryCache;
CLSUnwindInfoResult CLSUnwindInfoStep(uint64_t lookup, CLSUnwindRegisters* registers,
                                      CLSMemoryCache* memory);

// Whether `address` lies in an object the loader lists (always false on hosts other than
// x86-64).
bool CLSUnwindInfoIsInLoadedObject(uint64_t address);
