/*
 * Holds the context's allocator pointer, and answers from the global context whether set-up
 * finished and which queue it uses.
 */
#include "crashreporter/setup/CLSContextStore.h"

#include <cstring>

#include "crashreporter/capture/CLSContext.h"

namespace {

CLSAllocator* gAllocator = nullptr;

}  // namespace

bool CLSContextIsInitialized() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  CLSContextWritable* w = gCLSContext.writable;
  // Only the low bit is read; set-up adds 1 to this counter as its last step.
  return w != nullptr && (__atomic_load_n(&w->initialized, __ATOMIC_SEQ_CST) & 1) != 0;
}

std::shared_ptr<kw::DispatchQueue> CLSContextQueue() {
  CLSContextWritable* w = gCLSContext.writable;
  return w && w->contextQueue ? *w->contextQueue : nullptr;
}

CLSAllocator* CLSContextAllocator() {
  return gAllocator;
}

void CLSContextSetAllocator(CLSAllocator* allocator) {
  gAllocator = allocator;
}

const char* CLSContextCopyString(const char* text) {
  if (text == nullptr) return nullptr;
  // The length counts the terminator, so "ab" takes 3 bytes before rounding.
  const size_t length = strlen(text) + 1;
  auto* copy = static_cast<char*>(
      CLSAllocatorSafeMalloc(gAllocator, CLSAllocatorRoundSize(length), CLSAllocationKindReadOnly));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}
