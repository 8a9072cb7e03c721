/*
 * Splits one guarded anonymous mapping into a writable region and a read-only region and hands out
 * memory from them by atomic cursor bumps. Creation maps the block, seals the three guard pages,
 * then takes the allocator record as the first read-only allocation. CLSAllocatorSafeMalloc serves
 * requests until CLSAllocatorProtect sets the flag and makes the read-only region read-only; after
 * that, requests go to malloc. Every region size is a whole number of pages.
 */
#include "crashreporter/setup/CLSAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "crashreporter/capture/CLSSDKLog.h"

#include "platform/foundation/Sanitizers.h"

#if KW_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
// Defined only in AddressSanitizer builds, where both regions are registered as leak roots.
#define KW_REGISTER_LEAK_ROOTS 1
#endif

namespace {

// Bounds of the clamp in CLSClampPageSize: 2048 becomes 4096 and 65536 becomes 16384.
constexpr uint32_t kMinimumPage = 4096;
constexpr uint32_t kMaximumPage = 16384;
// Room at the head of the read-only region for the allocator record itself.
constexpr size_t kAllocatorRecordSize = 64;
static_assert(sizeof(CLSAllocator) <= kAllocatorRecordSize);

// Bump step shared by both kinds: lock-free, so several start-up steps may allocate at once.
void* bump(CLSAllocatorRegion* region, size_t size) {
  uintptr_t cursor = __atomic_load_n(&region->cursor, __ATOMIC_SEQ_CST);
  for (;;) {
    uintptr_t next = cursor + size;
    // Falls back to malloc on wrap-around or when the request passes the region's end. For
    // example, with start 0x1000, capacity 4096 and cursor 0x1FF8, a 16-byte request gives next
    // minus start = 4104, which is over 4096.
    if (next < cursor || next - region->start > region->capacity) {
      CLSSDKLog("[Allocator] Unable to allocate sufficient memory, falling back to malloc\n");
      return malloc(size);
    }
    // On failure the exchange writes the current cursor into cursor, so the loop retries from the
    // position another thread left.
    if (__atomic_compare_exchange_n(&region->cursor, &cursor, next, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return reinterpret_cast<void*>(cursor);
    }
  }
}

}  // namespace

uint32_t CLSClampPageSize(bool queryOk, size_t replyLength, int64_t value) {
  if (!queryOk) {
    CLSSDKLog("sysctlbyname failed while trying to get hw.pagesize\n");
    return kMaximumPage;
  }
  if (replyLength != 4) return kMaximumPage;
  if (value > kMaximumPage) return kMaximumPage;
  if (value < kMinimumPage) return kMinimumPage;
  return static_cast<uint32_t>(value);
}

uint32_t CLSHostGetPageSize() {
  long value = sysconf(_SC_PAGESIZE);
  // A sysconf result of -1 or 0 counts as a failed query and gives 16384; the reply length passed
  // is always 4.
  return CLSClampPageSize(value > 0, sizeof(int32_t), value);
}

uint64_t CLSAllocatorRegionSize(uint64_t requested, uint32_t page) {
  // Always one page more than the whole pages requested: 100 bytes at 4096 gives 4096, and exactly
  // 4096 gives 8192.
  return (requested / page + 1) * page;
}

CLSAllocator* CLSAllocatorCreate(size_t writableSize, size_t readOnlySize) {
  return CLSAllocatorCreateWithPageSize(writableSize, readOnlySize, CLSHostGetPageSize());
}

CLSAllocator* CLSAllocatorCreateWithPageSize(size_t writableSize, size_t readOnlySize,
                                             uint32_t page) {
  // A page size that is not a multiple of the system's would make mprotect fail on the guards.
  if (page % static_cast<uint32_t>(sysconf(_SC_PAGESIZE)) != 0) return nullptr;
  const uint64_t writable = writableSize == 0 ? 0 : CLSAllocatorRegionSize(writableSize, page);
  // The record's 64 bytes are added to the read-only request, so 0 read-only bytes still give one
  // page.
  const uint64_t readOnly = CLSAllocatorRegionSize(readOnlySize + kAllocatorRecordSize, page);
  // There are three guard pages around the two regions: with 100 writable bytes, no read-only
  // bytes and 4096-byte pages, total is 4096 times 5, or 20480.
  const uint64_t total = page + writable + page + readOnly + page;

  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
  if (mapping == MAP_FAILED) {
    CLSSDKLog("[Allocator] Mapping failed %d\n");
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  CLSAllocatorRegion writableRegion{writable, start + page, start + page};
  CLSAllocatorRegion readOnlyRegion{readOnly, start + 2 * page + writable,
                                    start + 2 * page + writable};

  struct Guard {
    uintptr_t address;
    const char* failure;
  };
  const Guard guards[] = {
      {start, "[Allocator] First guard protection failed %d\n"},
      {start + page + writable, "[Allocator] Middle guard protection failed %d\n"},
      {readOnlyRegion.start + readOnly, "[Allocator] Last guard protection failed %d\n"},
  };
  for (const Guard& guard : guards) {
    if (mprotect(reinterpret_cast<void*>(guard.address), page, PROT_NONE) != 0) {
      CLSSDKLog(guard.failure);
      munmap(mapping, total);
      return nullptr;
    }
  }

#ifdef KW_REGISTER_LEAK_ROOTS
  // The block holds the only pointers to some process-lifetime heap objects; let the leak
  // checker see them.
  __lsan_register_root_region(reinterpret_cast<void*>(writableRegion.start), writable);
  __lsan_register_root_region(reinterpret_cast<void*>(readOnlyRegion.start), readOnly);
#endif

  // The record is bumped from the local region before that region is copied in below, so the
  // stored cursor already lies past the record.
  auto* allocator = static_cast<CLSAllocator*>(bump(&readOnlyRegion, kAllocatorRecordSize));
  allocator->mappingStart = start;
  allocator->isProtected = 0;
  allocator->writable = writableRegion;
  allocator->readOnly = readOnlyRegion;
  return allocator;
}

void* CLSAllocatorSafeMalloc(CLSAllocator* allocator, size_t size, uint32_t kind) {
  if (allocator == nullptr) {
    CLSSDKLog("[Allocator] Allocator invalid, falling back to malloc\n");
    return malloc(size);
  }
  if (__atomic_load_n(&allocator->isProtected, __ATOMIC_SEQ_CST) != 0) {
    CLSSDKLog("[Allocator] Allocator already protected, falling back to malloc\n");
    return malloc(size);
  }
  switch (kind) {
    case CLSAllocationKindWritable:
      return bump(&allocator->writable, size);
    case CLSAllocationKindReadOnly:
      return bump(&allocator->readOnly, size);
    default:
      return nullptr;
  }
}

bool CLSAllocatorProtect(CLSAllocator* allocator) {
  if (allocator == nullptr) return false;
  if (__atomic_load_n(&allocator->isProtected, __ATOMIC_SEQ_CST) != 0) return true;
  // The flag goes first: the record itself lives in the region about to become read-only.
  __atomic_store_n(&allocator->isProtected, 1, __ATOMIC_SEQ_CST);
  // mprotect needs a start aligned to the system page; the mapping start plus whole multiples of
  // page keeps readOnly.start aligned.
  return mprotect(reinterpret_cast<void*>(allocator->readOnly.start), allocator->readOnly.capacity,
                  PROT_READ) == 0;
}
