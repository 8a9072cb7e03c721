// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// Defensive reads of the process's own memory and small text helpers for the crash path. Reads
// go through the kernel (process_vm_readv), so an unmapped or protected address gives a failure
// instead of a second fault.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `length` bytes at `address` to `destination`. True when every byte was readable.
bool CLSReadMemory(uintptr_t address, void* destination, size_t length);
// Reads through a few whole 4 KiB blocks kept from earlier reads: a crash record reads
// thousands of words that lie close together (frame records up one stack, the images' paths),
// and each block costs one system call while the process is stopped. A block is read whole or
// not at all, which is exact: memory is protected per page, and pages are whole blocks. Blocks
// are copies, taken when first read; they suit memory that holds still while the record is
// written (stopped threads' stacks, start-up data). Lives on the caller's stack, one reader at
// a time.
constexpr size_t CLSMemoryCacheBlockSize = 4096;
constexpr size_t CLSMemoryCacheBlocks = 4;

struct CLSMemoryCache {
  uintptr_t block[CLSMemoryCacheBlocks];  // the block's address
  uint8_t state[CLSMemoryCacheBlocks];    // empty, readable or unreadable
  uint8_t nextVictim;
  alignas(8) uint8_t bytes[CLSMemoryCacheBlocks][CLSMemoryCacheBlockSize];
};

void CLSMemoryCacheInit(CLSMemoryCache* cache);
// As CLSReadMemory, through `cache`; a null cache reads directly.
bool CLSReadMemoryCached(CLSMemoryCache* cache, uintptr_t address, void* destination,
                         size_t length);
// Whether a C string at `address` is readable and terminated within `maximumLength` bytes
// (true for a limit of 0), as CLSReadStringSafely, read through `cache` a block at a time (a
// null cache: byte by byte).
bool CLSTextReadableCached(CLSMemoryCache* cache, uintptr_t address, size_t maximumLength);

// Start-up (and in a forked child): remembers the process id the reads name, so a read is one
// system call. Until it is called, each read asks for the id.
void CLSMemoryRememberProcessId();

// Checks byte by byte, up to `maximumLength` bytes, that a C string at `address` is readable
// and terminated. True (and `*out` = the same address, no copy) when it is, or when the limit
// is 0.
bool CLSReadStringSafely(uintptr_t address, const char** out, size_t maximumLength);

// Calls `visit` with the bounds [start, end) of each mapping of this process, in the order of
// /proc/self/maps, until it answers false. False when the list cannot be read.
bool CLSMemoryForEachMapping(bool (*visit)(uintptr_t start, uintptr_t end, void* context),
                             void* context);
// The bounds [*start, *end) of the mapping of this process that holds `address`, read from
// /proc/self/maps. False when no mapping holds it or the list cannot be read.
bool CLSMemoryMappingContaining(uintptr_t address, uintptr_t* start, uintptr_t* end);

// `length` bytes as lowercase hexadecimal into `buffer` (2 * length + 1 bytes), terminated.
// A null `bytes` gives an empty text.
void CLSHexEncode(const uint8_t* bytes, size_t length, char* buffer);

// The 16 bytes at `address`, read defensively (through `cache` when it is not null), as 32
// lowercase hexadecimal digits into `buffer` (33 bytes), or "(invalid)" when they cannot be
// read.
void CLSUUIDBytesToHex(uintptr_t address, char* buffer, CLSMemoryCache* cache = nullptr);
