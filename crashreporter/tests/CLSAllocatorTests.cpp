// The guarded allocator over a real mapping: region sizes, guard pages, bump allocation,
// falling back to the heap, and protection as the kernel reports it in /proc/self/maps.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/setup/CLSAllocator.h"
#include "platform/testing/MemoryMaps.h"

namespace {

// Gives the four-character permission field, such as "rw-p" or "---p", of the mapping that holds
// `address`, so a test checks protection as the kernel reports it rather than as the allocator
// records it.
std::string permissionsAt(uintptr_t address) {
  return kw::testing::mappingPermissionsAt(reinterpret_cast<const void*>(address));
}

// Half-open test against [start, start + capacity): the byte at start + capacity is already
// outside, and a region of capacity 0 holds nothing, which the heap-fallback checks rely on.
bool inRegion(const CLSAllocatorRegion& region, const void* p) {
  auto a = reinterpret_cast<uintptr_t>(p);
  return a >= region.start && a < region.start + region.capacity;
}

// The cases pin the clamp: a failed query (ok false) or a result of any length but 8 bytes gives
// 16384, a value above 16384 (65536) comes down to 16384, one below 4096 (1024) goes up to 4096,
// and 4096, 8192 and 16384 pass unchanged.
TEST(CLSAllocatorTest, PageSizeClamp) {
  struct Case {
    bool ok;
    size_t length;
    int64_t value;
    uint32_t expected;
  } cases[] = {
      {false, 4, 4096, 16384}, {true, 8, 4096, 16384}, {true, 4, 65536, 16384},
      {true, 4, 1024, 4096},   {true, 4, 4096, 4096},  {true, 4, 16384, 16384},
      {true, 4, 8192, 8192},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CLSClampPageSize(c.ok, c.length, c.value), c.expected)
        << c.ok << " " << c.length << " " << c.value;
  }
  // Besides the clamp, the host query must agree with sysconf on the machine running the test.
  EXPECT_EQ(CLSHostGetPageSize(), static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
}

// The cases show the size as (requested / page + 1) whole pages with integer division: 393216 /
// 16384 = 24 gives 25 pages, 393216 / 4096 = 96 gives 97, 2 * 16384 + 364 gives 2 + 1 = 3, and 1
// byte gives 0 + 1 = 1 page.
TEST(CLSAllocatorTest, RegionSizes) {
  struct Case {
    uint64_t requested;
    uint32_t page;
    uint64_t pages;
  } cases[] = {
      {16384, 16384, 2},  // an exact multiple still gets one page more
      {393216, 16384, 25}, {393216, 4096, 97}, {2 * 16384 + 300 + 64, 16384, 3}, {1, 4096, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CLSAllocatorRegionSize(c.requested, c.page), c.pages * c.page) << c.requested;
  }
}

// The mapping is laid out as guard page, writable region, guard page, read-only region, guard
// page; the read-only request of 2 * page + 300 bytes becomes 3 pages, and the allocator record
// itself sits at the read-only region's start, taking its first 64 bytes before the cursor.
TEST(CLSAllocatorTest, LayoutHasGuardsAndTheRecordLeadsTheReadOnlyRegion) {
  for (uint32_t page : {4096u, 16384u}) {
    SCOPED_TRACE(page);
    CLSAllocator* allocator = CLSAllocatorCreateWithPageSize(393216, 2 * page + 300, page);
    ASSERT_NE(allocator, nullptr);
    const uintptr_t start = allocator->mappingStart;
    EXPECT_EQ(allocator->writable.start, start + page);
    EXPECT_EQ(allocator->writable.capacity, CLSAllocatorRegionSize(393216, page));
    // With a 4096-byte page the writable region is 97 pages, so the read-only region starts 99
    // pages into the mapping: one guard, 97 writable pages, one more guard.
    EXPECT_EQ(allocator->readOnly.start, start + 2 * page + allocator->writable.capacity);
    EXPECT_EQ(allocator->readOnly.capacity, 3u * page);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(allocator), allocator->readOnly.start);
    EXPECT_EQ(allocator->readOnly.cursor, allocator->readOnly.start + 64);

    // The three guards: the mapping's first page, the page just before the read-only region, and
    // the page just past it; each must be inaccessible and refuse a defensive one-byte read.
    const uintptr_t guards[] = {start, allocator->readOnly.start - page,
                                allocator->readOnly.start + allocator->readOnly.capacity};
    for (uintptr_t guard : guards) {
      EXPECT_EQ(permissionsAt(guard), "---p");
      char byte;
      EXPECT_FALSE(CLSReadMemory(guard, &byte, 1));
    }
    EXPECT_EQ(permissionsAt(allocator->writable.start), "rw-p");
  }
}

// A writable request of 0 leaves a region of capacity 0, so even an 8-byte writable allocation
// comes from the heap and is released with free.
TEST(CLSAllocatorTest, EmptyWritableRegion) {
  CLSAllocator* allocator = CLSAllocatorCreate(0, 100);
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator->writable.capacity, 0u);
  void* fallback = CLSAllocatorSafeMalloc(allocator, 8, CLSAllocationKindWritable);
  EXPECT_FALSE(inRegion(allocator->writable, fallback));
  free(fallback);
}

// One page of writable space and no read-only request: the first 64-byte allocation of each kind
// still lands in its own region, and an unknown kind (2) gets nullptr rather than heap memory.
TEST(CLSAllocatorTest, AllocationsComeFromTheirRegionUntilFull) {
  const uint32_t page = CLSHostGetPageSize();
  CLSAllocator* allocator = CLSAllocatorCreate(page, 0);
  ASSERT_NE(allocator, nullptr);
  void* a = CLSAllocatorSafeMalloc(allocator, 64, CLSAllocationKindWritable);
  void* b = CLSAllocatorSafeMalloc(allocator, 64, CLSAllocationKindReadOnly);
  EXPECT_TRUE(inRegion(allocator->writable, a));
  EXPECT_TRUE(inRegion(allocator->readOnly, b));
  EXPECT_EQ(CLSAllocatorSafeMalloc(allocator, 8, 2), nullptr);

  // Too big for what is left: heap memory, and the region stays usable.
  void* big = CLSAllocatorSafeMalloc(allocator, 4 * page, CLSAllocationKindWritable);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(inRegion(allocator->writable, big));
  memset(big, 1, 4 * page);
  free(big);
  void* c = CLSAllocatorSafeMalloc(allocator, 64, CLSAllocationKindWritable);
  // The refused 4-page request did not move the writable cursor: the next 64 bytes follow `a`
  // directly.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c), reinterpret_cast<uintptr_t>(a) + 64);
}

// Without an allocator every request is heap memory and protecting reports failure.
TEST(CLSAllocatorTest, NullAllocatorFallsBackToTheHeap) {
  void* p = CLSAllocatorSafeMalloc(nullptr, 32, CLSAllocationKindReadOnly);
  ASSERT_NE(p, nullptr);
  free(p);
  EXPECT_FALSE(CLSAllocatorProtect(nullptr));
}

// Protecting turns the read-only region to "r--p" while its text still reads back; a second call
// succeeds and leaves every byte of the record as it was.
TEST(CLSAllocatorTest, ProtectMakesTheRegionReadOnlyOnce) {
  CLSAllocator* allocator = CLSAllocatorCreate(4096, 4096);
  ASSERT_NE(allocator, nullptr);
  auto* text = static_cast<char*>(CLSAllocatorSafeMalloc(allocator, 16, CLSAllocationKindReadOnly));
  strcpy(text, "kept");
  ASSERT_TRUE(CLSAllocatorProtect(allocator));
  EXPECT_EQ(permissionsAt(allocator->readOnly.start), "r--p");
  EXPECT_STREQ(text, "kept");
  const CLSAllocator before = *allocator;
  EXPECT_TRUE(CLSAllocatorProtect(allocator));
  EXPECT_EQ(memcmp(&before, allocator, sizeof(before)), 0);

  // Once protected, neither kind is served from a region any more: both come from the heap and are
  // freed with free.
  for (uint32_t kind : {CLSAllocationKindReadOnly, CLSAllocationKindWritable}) {
    void* p = CLSAllocatorSafeMalloc(allocator, 16, kind);
    EXPECT_FALSE(inRegion(allocator->readOnly, p));
    EXPECT_FALSE(inRegion(allocator->writable, p));
    free(p);
  }
}

// 8 threads each take 1000 blocks of 8 bytes, 64000 bytes in all, the size requested for the
// writable region; every block must lie inside the region and no address may be handed out twice.
TEST(CLSAllocatorTest, ConcurrentAllocationsNeverOverlap) {
  CLSAllocator* allocator = CLSAllocatorCreate(8 * 1000 * 8, 0);
  ASSERT_NE(allocator, nullptr);
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  std::vector<std::vector<uintptr_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        taken[t].push_back(reinterpret_cast<uintptr_t>(
            CLSAllocatorSafeMalloc(allocator, 8, CLSAllocationKindWritable)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uintptr_t> distinct;
  for (const auto& list : taken) {
    for (uintptr_t p : list) {
      EXPECT_TRUE(inRegion(allocator->writable, reinterpret_cast<void*>(p)));
      distinct.insert(p);
    }
  }
  // A duplicate address would leave the set below 8000 entries.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

// The second page of the mapping is made inaccessible so reads can be checked right at and across
// its edge.
TEST(CLSMemoryTest, DefensiveReads) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* mapping = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0));
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
  const auto base = reinterpret_cast<uintptr_t>(mapping);

  for (int i = 0; i < 16; ++i) mapping[i] = static_cast<char>(i);
  char hex[33];
  CLSUUIDBytesToHex(base, hex);
  EXPECT_STREQ(hex, "000102030405060708090a0b0c0d0e0f");
  // Starting 8 bytes before the inaccessible page, the 16 bytes needed cross into it, so the
  // output is the fixed "(invalid)" text instead of partial hex.
  CLSUUIDBytesToHex(base + page - 8, hex);  // runs into the inaccessible page
  EXPECT_STREQ(hex, "(invalid)");

  // A string ending right before the inaccessible page is readable; one running into it is not.
  memset(mapping + page - 6, 'a', 5);
  // Five 'a' bytes and this terminator fill the last six bytes before the inaccessible page, so
  // the text ends exactly at its edge.
  mapping[page - 1] = '\0';
  const char* out = nullptr;
  EXPECT_TRUE(CLSReadStringSafely(base + page - 6, &out, 128));
  // The string is handed back in place, pointing at the mapped bytes themselves.
  EXPECT_EQ(out, mapping + page - 6);
  // With the terminator replaced, the walk runs into the inaccessible page and must fail.
  mapping[page - 1] = 'b';
  EXPECT_FALSE(CLSReadStringSafely(base + page - 6, &out, 128));
  // A limit of 0 reads no byte at all and succeeds even though the text is unterminated.
  EXPECT_TRUE(CLSReadStringSafely(base + page - 6, &out, 0));
  // No terminator within the limit is not a string the writer may walk.
  EXPECT_FALSE(CLSReadStringSafely(base + page - 6, &out, 3));

  // The output starts non-empty, so the check proves that encoding a null source still writes an
  // empty string.
  char empty[1] = {'x'};
  CLSHexEncode(nullptr, 4, empty);
  EXPECT_STREQ(empty, "");
  munmap(mapping, 2 * page);
}

// Four pages: two readable, one inaccessible, one readable; each readable byte holds its own
// offset's low bits, so a copy shows where it came from.
struct GuardedPages {
  // A fixed 4096-byte page, not the host's, sets the offsets used by every case below.
  static constexpr size_t kPage = 4096;
  uint8_t* base = nullptr;
  GuardedPages() {
    void* mapping =
        mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    // base stays null when mmap fails; the tests assert on that before touching the pages.
    if (mapping == MAP_FAILED) return;
    base = static_cast<uint8_t*>(mapping);
    // The value i * 7 + i / kPage differs between neighbouring bytes and between pages at the same
    // in-page offset, so a copy taken from the wrong place shows; some bytes are 0, which matters
    // to the text tests.
    for (size_t i = 0; i < 4 * kPage; ++i) base[i] = static_cast<uint8_t>(i * 7 + i / kPage);
    // The third page, offsets 2 * kPage to 3 * kPage, becomes inaccessible; the fourth stays
    // readable so reads leaving the hole can be tested.
    mprotect(base + 2 * kPage, kPage, PROT_NONE);
  }
  ~GuardedPages() {
    if (base != nullptr) munmap(base, 4 * kPage);
  }
  uintptr_t at(size_t offset) const { return reinterpret_cast<uintptr_t>(base) + offset; }
};

// Each case runs through the direct and the cached reader; both must report the same readability
// and, when readable, the same bytes as the pages hold.
TEST(CLSMemoryTest, CachedReadsGiveWhatDirectReadsGive) {
  GuardedPages pages;
  ASSERT_NE(pages.base, nullptr);
  constexpr size_t kPage = GuardedPages::kPage;
  const struct {
    const char* name;
    size_t offset;
    size_t length;
    bool readable;
  } cases[] = {
      {"inside the first page", 100, 16, true},
      {"the first page whole", 0, kPage, true},
      {"across two readable pages", kPage - 5, 10, true},
      {"longer than a block, over two readable pages", 8, kPage + 100, true},
      {"ending where the inaccessible page starts", 2 * kPage - 16, 16, true},
      {"running into the inaccessible page", 2 * kPage - 8, 16, false},
      {"inside the inaccessible page", 2 * kPage + 64, 8, false},
      {"out of the inaccessible page into a readable one", 3 * kPage - 4, 8, false},
      {"the page past the inaccessible one", 3 * kPage + 4, 8, true},
      {"nothing at all", 2 * kPage + 8, 0, true},
  };
  CLSMemoryCache cache;
  CLSMemoryCacheInit(&cache);
  // Twice over one cache: the second round is served by blocks kept from the first (and by
  // blocks read again after others took their slots).
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      // One extra byte set to 0xee follows each destination, to catch a write past the requested
      // length.
      std::vector<uint8_t> direct(c.length + 1, 0xee);
      std::vector<uint8_t> cached(c.length + 1, 0xee);
      EXPECT_EQ(CLSReadMemory(pages.at(c.offset), direct.data(), c.length), c.readable);
      EXPECT_EQ(CLSReadMemoryCached(&cache, pages.at(c.offset), cached.data(), c.length),
                c.readable);
      if (c.readable) {
        EXPECT_EQ(memcmp(cached.data(), pages.base + c.offset, c.length), 0);
        EXPECT_EQ(cached, direct);
      }
      EXPECT_EQ(cached[c.length], 0xee) << "wrote past the destination";
    }
  }
  uint64_t word = 0;
  // Eight bytes starting 3 below UINTPTR_MAX wrap past the end of the address space, which the
  // cached reader must refuse.
  EXPECT_FALSE(CLSReadMemoryCached(&cache, UINTPTR_MAX - 3, &word, sizeof(word)));
  // A null cache still reads, as the direct reader does.
  EXPECT_TRUE(CLSReadMemoryCached(nullptr, pages.at(8), &word, sizeof(word)));
  EXPECT_EQ(memcmp(&word, pages.base + 8, sizeof(word)), 0);
}

TEST(CLSMemoryTest, CachedTextChecksAgreeWithByteByByteOnes) {
  GuardedPages pages;
  ASSERT_NE(pages.base, nullptr);
  constexpr size_t kPage = GuardedPages::kPage;
  // Marks the case where 'p' bytes run from the offset up to the inaccessible page, with no
  // terminator at all.
  constexpr size_t kUnterminated = SIZE_MAX;  // plain bytes up to the inaccessible page
  const struct {
    const char* name;
    size_t offset;
    size_t length;  // of the text before its terminator
    size_t limit;
    bool readable;
  } cases[] = {
      {"terminated inside one page", 64, 20, 1024, true},
      {"terminated in the next readable page", kPage - 10, 30, 1024, true},
      {"terminated on the last byte before the inaccessible page", 2 * kPage - 40, 39, 1024, true},
      {"running into the inaccessible page", 2 * kPage - 20, kUnterminated, 1024, false},
      {"terminator past the limit", 200, 50, 50, false},
      {"terminator on the limit's last byte", 300, 49, 50, true},
      {"a limit of nothing", 2 * kPage + 4, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill pattern holds zero bytes, so the unterminated case overwrites everything up to the
    // inaccessible page with 'p'; otherwise a stray 0 would end the text early.
    if (c.length == kUnterminated) {
      memset(pages.base + c.offset, 'p', 2 * kPage - c.offset);
    } else if (c.offset < 2 * kPage) {
      // Only offsets below the inaccessible page are written, since writing inside it would fault;
      // the text gets `length` 'p' bytes and a terminator right after them.
      memset(pages.base + c.offset, 'p', c.length);
      pages.base[c.offset + c.length] = '\0';
    }
    // A fresh cache per case, so no block kept from an earlier case can answer this one.
    CLSMemoryCache cache;
    CLSMemoryCacheInit(&cache);
    // The limit counts the terminator: 49 bytes of text end within a limit of 50, 50 bytes do not;
    // the byte-by-byte check, the cached one and the one with a null cache must all agree.
    EXPECT_EQ(CLSReadStringSafely(pages.at(c.offset), nullptr, c.limit), c.readable);
    EXPECT_EQ(CLSTextReadableCached(&cache, pages.at(c.offset), c.limit), c.readable);
    EXPECT_EQ(CLSTextReadableCached(nullptr, pages.at(c.offset), c.limit), c.readable);
  }
}

}  // namespace
