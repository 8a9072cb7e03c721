// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// CLSAllocator: guarded memory for the crash path. One anonymous private mapping holds, in
// order, a guard page, a writable region, a guard page, a read-only region and a guard page.
// Everything the crash path needs is taken from it at start-up; the read-only region is then
// made read-only so a wild write elsewhere in the process cannot corrupt the crash context.
//
// Thread-safe: allocation moves each region's cursor by compare-and-swap only. Nothing is
// ever freed. Once protected, or when a region is full, allocation falls back to the heap.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocation kinds.
enum : uint32_t {
  CLSAllocationKindReadOnly = 0,  // memory that becomes read-only on CLSAllocatorProtect
  CLSAllocationKindWritable = 1,
};

struct CLSAllocatorRegion {
  uint64_t capacity;  // bytes
  uintptr_t start;
  uintptr_t cursor;  // next free byte; only moves forward
};

struct CLSAllocator {
  uintptr_t mappingStart;
  uint8_t isProtected;
  CLSAllocatorRegion writable;
  CLSAllocatorRegion readOnly;
};

// The page size: the system's value clamped to [4096, 16384]; 16384 when unreadable.
uint32_t CLSHostGetPageSize();
// The clamping rule of CLSHostGetPageSize, given what the system answered.
uint32_t CLSClampPageSize(bool queryOk, size_t replyLength, int64_t value);

// Bytes a region gets for a request: (size / page + 1) pages. A request of 0 writable bytes
// gives an empty writable region (see CLSAllocatorCreate).
uint64_t CLSAllocatorRegionSize(uint64_t requested, uint32_t page);

// Maps the guarded block. Returns the allocator record (itself the first allocation of the
// read-only region), or null after logging why. Lives until the process ends.
CLSAllocator* CLSAllocatorCreate(size_t writableSize, size_t readOnlySize);
// As CLSAllocatorCreate with an explicit page size (tests use both 4 KiB and 16 KiB).
CLSAllocator* CLSAllocatorCreateWithPageSize(size_t writableSize, size_t readOnlySize,
                                             uint32_t page);

// A request's size rounded up to the multiple of 8 CLSAllocatorSafeMalloc wants.
constexpr size_t CLSAllocatorRoundSize(size_t size) {
  return (size + 7) & ~size_t{7};
}

// `size` bytes of the region of `kind`, or heap memory when the allocator is null, protected
// or the region is full. Null for an unknown kind. Callers ask for multiples of 8.
void* CLSAllocatorSafeMalloc(CLSAllocator* allocator, size_t size, uint32_t kind);

// Makes the read-only region read-only. False for a null allocator or a failed mprotect;
// true at once when already protected.
bool CLSAllocatorProtect(CLSAllocator* allocator);
