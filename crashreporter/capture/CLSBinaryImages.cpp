#include "crashreporter/capture/CLSBinaryImages.h"

#include <elf.h>
#include <link.h>

#include <cstring>

#include "crashreporter/capture/CLSMemory.h"

namespace {

constexpr size_t kPathLimit = 1024;
// Images opened after start-up that one record can add to the list, and how far the loader's
// list is followed (a damaged list must not hold the crash path).
constexpr size_t kLateImageCapacity = 128;
constexpr size_t kLoaderListLimit = 4096;
constexpr size_t kProgramHeaderLimit = 64;
constexpr size_t kIdentifierLength = 16;

CLSBinaryImage* gHead = nullptr;

}  // namespace

CLSBinaryImage** CLSBinaryImageListHeadLink() {
  return &gHead;
}

const CLSBinaryImage* CLSBinaryImageListHead() {
  return __atomic_load_n(&gHead, __ATOMIC_ACQUIRE);
}

size_t CLSBinaryImageListCount() {
  size_t count = 0;
  for (const CLSBinaryImage* node = CLSBinaryImageListHead(); node;
       node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)) {
    ++count;
  }
  return count;
}

void CLSBinaryImageWriteMembers(const CLSBinaryImage* image, CLSFile* file,
                                CLSMemoryCache* memory) {
  // Paths and identifiers are read defensively: a path is text of at most kPathLimit bytes.
  CLSMemoryCache own;
  if (memory == nullptr) {
    CLSMemoryCacheInit(&own);
    memory = &own;
  }
  const char* path = image->path;
  if (path == nullptr) {
    path = "(null)";
  } else if (!CLSTextReadableCached(memory, reinterpret_cast<uintptr_t>(path), kPathLimit)) {
    path = "(string unreadable)";
  }
  char uuid[33];
  CLSUUIDBytesToHex(reinterpret_cast<uintptr_t>(image->uuid), uuid, memory);
  CLSFileWriteHashEntryString(file, "path", path);
  CLSFileWriteHashEntryString(file, "uuid", uuid);
  CLSFileWriteHashEntryUint64(file, "address", image->loadAddress);
  CLSFileWriteHashEntryUint64(file, "size", image->size);
}

namespace {

bool listed(uint64_t loadAddress) {
  for (const CLSBinaryImage* node = CLSBinaryImageListHead(); node;
       node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)) {
    if (node->loadAddress == loadAddress) return true;
  }
  return false;
}

// Note segments are small (a build-id, an ABI tag, a property note): one read takes them whole.
constexpr size_t kNotesReadAtOnce = 1024;

// The GNU build-id inside a loaded note segment, read defensively; null when there is none.
// A segment that fits kNotesReadAtOnce is read in one call and walked in the copy; a larger
// one note by note.
const uint8_t* buildIdInNotes(uint64_t address, uint64_t size, CLSMemoryCache* memory) {
  alignas(ElfW(Nhdr)) uint8_t copy[kNotesReadAtOnce];
  const bool copied = size <= sizeof(copy) && CLSReadMemoryCached(memory, address, copy, size);
  // `length` bytes at `offset` into the segment, from the copy or read one by one.
  auto readAt = [&](uint64_t offset, void* destination, size_t length) {
    if (!copied) return CLSReadMemoryCached(memory, address + offset, destination, length);
    memcpy(destination, copy + offset, length);
    return true;
  };
  uint64_t offset = 0;
  while (offset + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) note;
    if (!readAt(offset, &note, sizeof(note))) return nullptr;
    const uint64_t name = offset + sizeof(note);
    const uint64_t desc = name + ((note.n_namesz + 3) & ~uint64_t{3});
    const uint64_t next = desc + ((note.n_descsz + 3) & ~uint64_t{3});
    if (next > size) return nullptr;
    char owner[4];
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        note.n_descsz >= kIdentifierLength && readAt(name, owner, sizeof(owner)) &&
        memcmp(owner, "GNU", 4) == 0) {
      return reinterpret_cast<const uint8_t*>(address + desc);
    }
    offset = next;
  }
  return nullptr;
}

// Fills `image` from the loaded ELF headers of an object the loader lists with load bias
// `bias`; as at start-up: the lowest loaded segment, the end of the code, the build-id. False
// when its headers are not where a shared object keeps them or cannot be read.
bool imageFromLoadedHeaders(uint64_t bias, const char* path, CLSBinaryImage* image,
                            CLSMemoryCache* memory) {
  ElfW(Ehdr) header;
  if (!CLSReadMemoryCached(memory, bias, &header, sizeof(header)) ||
      memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum > kProgramHeaderLimit) {
    return false;
  }
  // Every program header in one read.
  ElfW(Phdr) segments[kProgramHeaderLimit];
  if (!CLSReadMemoryCached(memory, bias + header.e_phoff, segments,
                           header.e_phnum * sizeof(ElfW(Phdr)))) {
    return false;
  }
  uint64_t lowest = UINT64_MAX;
  uint64_t codeEnd = 0;
  const uint8_t* uuid = nullptr;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const ElfW(Phdr)& segment = segments[i];
    const uint64_t start = bias + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      if (start < lowest) lowest = start;
      if ((segment.p_flags & PF_X) && start + segment.p_memsz > codeEnd) {
        codeEnd = start + segment.p_memsz;
      }
    } else if (segment.p_type == PT_NOTE && uuid == nullptr) {
      uuid = buildIdInNotes(start, segment.p_memsz, memory);
    }
  }
  if (lowest == UINT64_MAX) return false;
  *image = CLSBinaryImage{path, lowest, codeEnd > lowest ? codeEnd - lowest : 0, 0, uuid, nullptr};
  return true;
}

// The images the loader lists now that the start-up list lacks (opened since), sorted by load
// address into `images`; returns how many. Reads the loader's own list defensively, without
// allocating or locking.
size_t lateImages(CLSBinaryImage* images, size_t capacity, CLSMemoryCache* memory) {
  size_t count = 0;
  uint64_t entry = 0;
  if (!CLSReadMemoryCached(memory, reinterpret_cast<uintptr_t>(&_r_debug.r_map), &entry,
                           sizeof(entry))) {
    return 0;
  }
  for (size_t steps = 0; entry != 0 && steps < kLoaderListLimit && count < capacity; ++steps) {
    link_map object;
    if (!CLSReadMemoryCached(memory, entry, &object, sizeof(object))) break;
    entry = reinterpret_cast<uintptr_t>(object.l_next);
    // The program itself (no name) is always listed at start-up.
    char first = '\0';
    if (object.l_name == nullptr ||
        !CLSReadMemoryCached(memory, reinterpret_cast<uintptr_t>(object.l_name), &first, 1) ||
        first == '\0') {
      continue;
    }
    CLSBinaryImage image;
    if (!imageFromLoadedHeaders(object.l_addr, object.l_name, &image, memory) ||
        listed(image.loadAddress)) {
      continue;
    }
    size_t at = count++;
    for (; at > 0 && images[at - 1].loadAddress > image.loadAddress; --at) {
      images[at] = images[at - 1];
    }
    images[at] = image;
  }
  return count;
}

void writeImage(const CLSBinaryImage* image, CLSFile* file, CLSMemoryCache* memory) {
  CLSFileWriteHashStart(file);
  CLSBinaryImageWriteMembers(image, file, memory);
  CLSFileWriteHashEnd(file);
}

}  // namespace

void CLSBinaryImagesRecordWrite(CLSFile* file) {
  // The list made at start-up, with the images opened since merged in by load address.
  CLSBinaryImage late[kLateImageCapacity];
  // The loader's records, the images' headers and the listed paths lie close together: most
  // reads are served by a block read before.
  CLSMemoryCache memory;
  CLSMemoryCacheInit(&memory);
  const size_t lateCount = lateImages(late, kLateImageCapacity, &memory);
  size_t next = 0;
  CLSFileWriteSectionStart(file, "binary_images");
  CLSFileWriteArrayStart(file);
  for (const CLSBinaryImage* node = CLSBinaryImageListHead(); node;
       node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)) {
    for (; next < lateCount && late[next].loadAddress < node->loadAddress; ++next) {
      writeImage(&late[next], file, &memory);
    }
    writeImage(node, file, &memory);
  }
  for (; next < lateCount; ++next) writeImage(&late[next], file, &memory);
  CLSFileWriteArrayEnd(file);
  CLSFileWriteSectionEnd(file);
}
