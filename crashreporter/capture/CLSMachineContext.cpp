#include "crashreporter/capture/CLSMachineContext.h"

#include <ucontext.h>

#include <cstring>

#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/capture/CLSUnwindInfo.h"

void CLSMachineContextFromUserContext(const void* userContext, CLSMachineContext* out) {
  memset(out, 0, sizeof(*out));
  if (userContext == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(userContext);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  const int order[] = {REG_RDI, REG_RSI, REG_RDX, REG_RCX, REG_R8,  REG_R9,  REG_RAX,
                       REG_RBX, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
    out->x[i] = static_cast<uint64_t>(g[order[i]]);
  }
  out->fp = static_cast<uint64_t>(g[REG_RBP]);
  out->sp = static_cast<uint64_t>(g[REG_RSP]);
  out->pc = static_cast<uint64_t>(g[REG_RIP]);
  out->cpsr = static_cast<uint64_t>(g[REG_EFL]);
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  for (int i = 0; i < 29; ++i) out->x[i] = m.regs[i];
  out->fp = m.regs[29];
  out->lr = m.regs[30];
  out->sp = m.sp;
  out->pc = m.pc;
  out->cpsr = m.pstate;
#endif
}

bool CLSMachineContextFromThreadState(const uint32_t* words, size_t wordCount,
                                      CLSMachineContext* out) {
  memset(out, 0, sizeof(*out));
  constexpr size_t kRegisters = 18;  // rax .. rflags
  if (words == nullptr || wordCount < 2 * kRegisters) return false;
  uint64_t r[kRegisters];
  memcpy(r, words, sizeof(r));
  enum { RAX, RBX, RCX, RDX, RDI, RSI, RBP, RSP, R8, R9, R10, R11, R12, R13, R14, R15, RIP, RFL };
  const int order[] = {RDI, RSI, RDX, RCX, R8, R9, RAX, RBX, R10, R11, R12, R13, R14, R15};
  for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) out->x[i] = r[order[i]];
  out->fp = r[RBP];
  out->sp = r[RSP];
  out->pc = r[RIP];
  out->cpsr = r[RFL];
  return true;
}

void CLSMachineContextCurrent(CLSMachineContext* out) {
  ucontext_t context;
  if (getcontext(&context) != 0) {
    memset(out, 0, sizeof(*out));
    return;
  }
  CLSMachineContextFromUserContext(&context, out);
}

namespace {

constexpr uint8_t kStepFromReturnAddress = 1;  // flags: pc is a return address, not a stop

// Whether `address` lies on the thread's stack; with unknown bounds only the rule that each
// step leads up the stack holds the walk.
bool onStack(const CLSUnwindCursor* cursor, uint64_t address) {
  if (cursor->stackEnd == 0) return true;
  return address >= cursor->stackStart && address < cursor->stackEnd;
}

// One step by the frame record at fp: the caller's fp and return address. The record must lie
// on the stack at or above sp, and the next one above it.
bool stepByFramePointer(CLSUnwindCursor* cursor) {
  const uint64_t fp = cursor->fp;
  if (fp < cursor->sp || !onStack(cursor, fp) || !onStack(cursor, fp + 15)) return false;
  uint64_t record[2];
  if (!CLSReadMemoryCached(cursor->memory, fp, record, sizeof(record))) return false;
  if (record[0] == 0 || record[1] == 0) return false;
  if (record[0] <= fp || !onStack(cursor, record[0])) return false;
  cursor->fp = record[0];
  cursor->pc = record[1];
  cursor->sp = fp + 16;
  return true;
}

// The first step from a pc that is no readable memory, when no link register said where it
// came from: a call through a null or stray function pointer, stopped before anything of the
// callee ran, so the word at sp is its return address. Taken only when that word points into
// a loaded object.
bool stepOutOfCallIntoNowhere(CLSUnwindCursor* cursor) {
  if (cursor->depth != 2 || !onStack(cursor, cursor->sp)) return false;
  uint8_t code = 0;
  if (CLSReadMemoryCached(cursor->memory, cursor->pc, &code, sizeof(code))) return false;
  uint64_t returnAddress = 0;
  if (!CLSReadMemoryCached(cursor->memory, cursor->sp, &returnAddress, sizeof(returnAddress)) ||
      !CLSUnwindInfoIsInLoadedObject(returnAddress)) {
    return false;
  }
  cursor->pc = returnAddress;
  cursor->sp += sizeof(returnAddress);
  return true;
}

}  // namespace

void CLSUnwindCursorInit(CLSUnwindCursor* cursor, const CLSMachineContext* context) {
  uintptr_t start = 0;
  uintptr_t end = 0;
  if (!CLSMemoryMappingContaining(context->sp, &start, &end) &&
      !CLSMemoryMappingContaining(context->fp, &start, &end)) {
    start = 0;
    end = 0;
  }
  CLSUnwindCursorInitWithStack(cursor, context, start, end);
}

void CLSUnwindCursorInitWithStack(CLSUnwindCursor* cursor, const CLSMachineContext* context,
                                  uint64_t stackStart, uint64_t stackEnd, CLSMemoryCache* memory,
                                  CLSUnwindRuleCache* rules) {
  cursor->pc = context->pc;
  cursor->fp = context->fp;
  cursor->lr = context->lr;
  cursor->sp = context->sp;
  cursor->depth = 0;
  cursor->flags = 0;
  cursor->stackStart = stackStart;
  cursor->stackEnd = stackEnd;
  cursor->memory = memory;
  cursor->rules = rules;
  // Without a known sp the walk starts where fp is.
  if (stackEnd != 0 && !onStack(cursor, cursor->sp)) cursor->sp = cursor->fp;
}

bool CLSUnwindCursorStep(CLSUnwindCursor* cursor, uint64_t* address) {
  cursor->depth += 1;
  if (cursor->depth >= CLSUnwindMaximumDepth) return false;
  if (cursor->depth == 1) {
    *address = cursor->pc;
    return true;
  }
  if (cursor->depth == 2 && cursor->lr != 0) {
    *address = cursor->lr;
    cursor->lr = 0;
    return true;
  }
  // The interrupted frame's pc is where it stopped; a caller's is a return address, whose call
  // may be the last instruction of its function.
  const uint64_t lookup =
      (cursor->flags & kStepFromReturnAddress) != 0 ? cursor->pc - 1 : cursor->pc;
  CLSUnwindRegisters registers{cursor->pc, cursor->sp, cursor->fp};
  switch (CLSUnwindInfoStep(lookup, &registers, cursor->memory, cursor->rules)) {
    case CLSUnwindInfoResult::End:
      return false;
    case CLSUnwindInfoResult::Stepped:
      if (registers.pc == 0 || registers.sp <= cursor->sp || !onStack(cursor, registers.sp - 8)) {
        return false;
      }
      cursor->pc = registers.pc;
      cursor->sp = registers.sp;
      cursor->fp = registers.fp;
      break;
    case CLSUnwindInfoResult::NotFound:
      if (!stepOutOfCallIntoNowhere(cursor) && !stepByFramePointer(cursor)) return false;
      break;
  }
  cursor->flags |= kStepFromReturnAddress;
  *address = cursor->pc;
  return true;
}
