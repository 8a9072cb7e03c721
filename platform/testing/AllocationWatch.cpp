#include "platform/testing/AllocationWatch.h"

#include <algorithm>

#include "platform/foundation/Sanitizers.h"

#if KW_ADDRESS_SANITIZER || KW_THREAD_SANITIZER
#define KW_ALLOCATOR_HOOKS 1
#endif

#if KW_ALLOCATOR_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace kw::testing {

namespace {

// Plain thread-locals: the hook runs inside the allocator and must not allocate itself.
thread_local bool watching = false;
thread_local size_t largestBlock = 0;

#if KW_ALLOCATOR_HOOKS
void noteAllocation(const volatile void*, size_t size) {
  if (watching) largestBlock = std::max(largestBlock, size);
}

void noteRelease(const volatile void*) {}

// The sanitizers keep a handful of hook slots and never free one: install once per process.
bool installHooks() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease) != 0;
  return installed;
}
#endif

}  // namespace

AllocationWatch::AllocationWatch() {
#if KW_ALLOCATOR_HOOKS
  installHooks();
#endif
  largestBlock = 0;
  watching = true;
}

AllocationWatch::~AllocationWatch() {
  watching = false;
}

bool AllocationWatch::available() {
#if KW_ALLOCATOR_HOOKS
  return installHooks();
#else
  return false;
#endif
}

size_t AllocationWatch::largest() const {
  return largestBlock;
}

}  // namespace kw::testing
