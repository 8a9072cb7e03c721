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

#include <cstddef>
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
//
// The rules found for recent code addresses may be kept in `rules` (when it is not null): a
// walk of many threads stopped in the same functions then decodes each function's tables
// once. The cache holds only what the loaded images' tables say, nothing of any stack, so one
// serves the walks of every thread of a record, while no image is unloaded.
struct CLSMemoryCache;
struct CLSUnwindRuleCache;
CLSUnwindInfoResult CLSUnwindInfoStep(uint64_t lookup, CLSUnwindRegisters* registers,
                                      CLSMemoryCache* memory, CLSUnwindRuleCache* rules = nullptr);

// A small table of the rules of code addresses, by address (a newer address takes the cell of
// an older one). Used by one thread at a time; empty after CLSUnwindRuleCacheInit.
struct CLSUnwindRuleCache {
  static constexpr size_t kEntries = 128;
  struct Entry {
    uint64_t lookup;
    int64_t cfaOffset;
    int64_t returnAddressOffset;
    int64_t fpOffset;
    uint8_t filled;
    uint8_t outcome;  // a CLSUnwindInfoResult; the fields above count only for Stepped
    uint8_t cfaRegister;
    uint8_t fpRule;
  };
  Entry entries[kEntries];
};

void CLSUnwindRuleCacheInit(CLSUnwindRuleCache* cache);

// Whether `address` lies in an object the loader lists (always false on hosts other than
// x86-64).
bool CLSUnwindInfoIsInLoadedObject(uint64_t address);
