#include "crashreporter/capture/CLSMemory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "platform/text/Hex.h"

namespace {

// The process's id as remembered at start-up (0: ask the kernel each time). A crash record
// reads memory thousands of times, and every system call counts while the process is stopped.
pid_t gProcessId = 0;

pid_t ownProcessId() {
  const pid_t remembered = __atomic_load_n(&gProcessId, __ATOMIC_ACQUIRE);
  return remembered != 0 ? remembered : getpid();
}

}  // namespace

void CLSMemoryRememberProcessId() {
  __atomic_store_n(&gProcessId, getpid(), __ATOMIC_RELEASE);
}

bool CLSReadMemory(uintptr_t address, void* destination, size_t length) {
  if (length == 0) return true;
  struct iovec local {
    destination, length
  };
  struct iovec remote {
    reinterpret_cast<void*>(address), length
  };
  ssize_t read = process_vm_readv(ownProcessId(), &local, 1, &remote, 1, 0);
  return read >= 0 && static_cast<size_t>(read) == length;
}

namespace {

enum : uint8_t { kBlockEmpty = 0, kBlockReadable = 1, kBlockUnreadable = 2 };

// The slot holding the block at `block`, read into the next victim slot when none does yet.
size_t cachedBlock(CLSMemoryCache* cache, uintptr_t block) {
  for (size_t i = 0; i < CLSMemoryCacheBlocks; ++i) {
    if (cache->state[i] != kBlockEmpty && cache->block[i] == block) return i;
  }
  const size_t slot = cache->nextVictim;
  cache->nextVictim = static_cast<uint8_t>((slot + 1) % CLSMemoryCacheBlocks);
  cache->block[slot] = block;
  cache->state[slot] = CLSReadMemory(block, cache->bytes[slot], CLSMemoryCacheBlockSize)
                           ? kBlockReadable
                           : kBlockUnreadable;
  return slot;
}

}  // namespace

void CLSMemoryCacheInit(CLSMemoryCache* cache) {
  for (size_t i = 0; i < CLSMemoryCacheBlocks; ++i) cache->state[i] = kBlockEmpty;
  cache->nextVictim = 0;
}

namespace {

// Walks the `length` bytes at `address` a block at a time through `cache`, handing `visit` each
// readable piece (its bytes, its length); stops and answers false at a block that cannot be
// read or when `visit` answers true (found what it looked for).
template <typename Visit>
bool visitBlocks(CLSMemoryCache* cache, uintptr_t address, size_t length, Visit visit,
                 bool* found) {
  *found = false;
  if (address + length < address) return false;  // wraps past the top of the address space
  while (length > 0) {
    const uintptr_t block = address & ~uintptr_t{CLSMemoryCacheBlockSize - 1};
    const size_t offset = address - block;
    const size_t part =
        length < CLSMemoryCacheBlockSize - offset ? length : CLSMemoryCacheBlockSize - offset;
    const size_t slot = cachedBlock(cache, block);
    if (cache->state[slot] != kBlockReadable) return false;
    if (visit(cache->bytes[slot] + offset, part)) {
      *found = true;
      return true;
    }
    address += part;
    length -= part;
  }
  return true;
}

}  // namespace

bool CLSReadMemoryCached(CLSMemoryCache* cache, uintptr_t address, void* destination,
                         size_t length) {
  if (cache == nullptr) return CLSReadMemory(address, destination, length);
  auto* out = static_cast<uint8_t*>(destination);
  bool found = false;
  return visitBlocks(
      cache, address, length,
      [&out](const uint8_t* bytes, size_t part) {
        memcpy(out, bytes, part);
        out += part;
        return false;
      },
      &found);
}

bool CLSTextReadableCached(CLSMemoryCache* cache, uintptr_t address, size_t maximumLength) {
  if (cache == nullptr) return CLSReadStringSafely(address, nullptr, maximumLength);
  if (maximumLength == 0) return true;
  bool terminated = false;
  // Past the top of the address space there is nothing to read: look only up to it.
  const size_t room = static_cast<size_t>(UINTPTR_MAX - address) + 1;
  const size_t length = room != 0 && room < maximumLength ? room : maximumLength;
  visitBlocks(
      cache, address, length,
      [](const uint8_t* bytes, size_t part) { return memchr(bytes, '\0', part) != nullptr; },
      &terminated);
  return terminated;
}

bool CLSReadStringSafely(uintptr_t address, const char** out, size_t maximumLength) {
  for (size_t i = 0; i < maximumLength; ++i) {
    char c;
    if (!CLSReadMemory(address + i, &c, 1)) return false;
    if (c == '\0') break;
    if (i + 1 == maximumLength) return false;  // no terminator within the limit
  }
  if (out != nullptr) *out = reinterpret_cast<const char*>(address);
  return true;
}

namespace {

// A hexadecimal number at `*p`, moving `*p` past it. False when there is no digit.
bool parseHex(const char** p, const char* end, uintptr_t* value) {
  // Local copies: stores through the pointers would be made at every digit.
  const char* start = *p;
  const char* at = start;
  uintptr_t number = 0;
  for (; at < end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    unsigned digit = c - '0';
    if (digit >= 10) {
      digit = c - 'a';
      if (digit >= 6) break;
      digit += 10;
    }
    number = number * 16 + digit;
  }
  *p = at;
  *value = number;
  return at > start;
}

// The range at the start of one line of the mappings list ("start-end ...").
bool parseRange(const char* line, const char* end, uintptr_t* start, uintptr_t* stop) {
  const char* p = line;
  if (!parseHex(&p, end, start) || p == end || *p != '-') return false;
  ++p;
  return parseHex(&p, end, stop);
}

}  // namespace

bool CLSMemoryForEachMapping(bool (*visit)(uintptr_t start, uintptr_t end, void* context),
                             void* context) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Lines are read into a buffer on the stack, a page (what the kernel gives per read) at a
  // time; the range opens each line, so of a line longer than the buffer only its head is
  // needed.
  char buffer[4096];
  size_t used = 0;
  bool skipping = false;  // the rest of an over-long line
  bool going = true;
  while (going) {
    const ssize_t got = read(fd, buffer + used, sizeof(buffer) - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    size_t lineStart = 0;
    while (going) {
      const void* newline = memchr(buffer + lineStart, '\n', used - lineStart);
      if (newline == nullptr) break;
      const size_t i = static_cast<size_t>(static_cast<const char*>(newline) - buffer);
      uintptr_t low = 0;
      uintptr_t high = 0;
      if (!skipping && parseRange(buffer + lineStart, buffer + i, &low, &high)) {
        going = visit(low, high, context);
      }
      skipping = false;
      lineStart = i + 1;
    }
    if (!going) break;
    if (lineStart == 0 && used == sizeof(buffer)) {
      uintptr_t low = 0;
      uintptr_t high = 0;
      if (!skipping && parseRange(buffer, buffer + used, &low, &high)) {
        going = visit(low, high, context);
      }
      skipping = true;
      used = 0;
      continue;
    }
    memmove(buffer, buffer + lineStart, used - lineStart);
    used -= lineStart;
  }
  close(fd);
  return true;
}

bool CLSMemoryMappingContaining(uintptr_t address, uintptr_t* start, uintptr_t* end) {
  struct Search {
    uintptr_t address;
    uintptr_t start;
    uintptr_t end;
    bool found;
  } search{address, 0, 0, false};
  CLSMemoryForEachMapping(
      [](uintptr_t low, uintptr_t high, void* context) {
        auto* s = static_cast<Search*>(context);
        if (s->address < low || s->address >= high) return true;
        s->start = low;
        s->end = high;
        s->found = true;
        return false;
      },
      &search);
  if (!search.found) return false;
  *start = search.start;
  *end = search.end;
  return true;
}

void CLSHexEncode(const uint8_t* bytes, size_t length, char* buffer) {
  if (bytes == nullptr) {
    buffer[0] = '\0';
    return;
  }
  *kw::hexEncodeTo(std::span(bytes, length), buffer) = '\0';
}

void CLSUUIDBytesToHex(uintptr_t address, char* buffer, CLSMemoryCache* cache) {
  uint8_t bytes[16];
  if (!CLSReadMemoryCached(cache, address, bytes, sizeof(bytes))) {
    memcpy(buffer, "(invalid)", sizeof("(invalid)"));
    return;
  }
  CLSHexEncode(bytes, sizeof(bytes), buffer);
}
