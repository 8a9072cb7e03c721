#include "crashreporter/capture/CLSBinaryImages.h"

#include <cstring>

#include "crashreporter/capture/CLSMemory.h"

namespace {

constexpr size_t kPathLimit = 1024;

CLSBinaryImage* gHead = nullptr;

// Whether a terminated text of at most kPathLimit bytes is readable at `address`. Reads a
// chunk per call; a chunk that runs into unreadable memory is checked byte by byte.
bool pathReadable(uintptr_t address) {
  constexpr size_t kChunk = 64;
  for (size_t offset = 0; offset < kPathLimit; offset += kChunk) {
    char chunk[kChunk];
    if (!CLSReadMemory(address + offset, chunk, kChunk)) {
      return CLSReadStringSafely(address + offset, nullptr, kPathLimit - offset);
    }
    const size_t limit = kPathLimit - offset < kChunk ? kPathLimit - offset : kChunk;
    if (memchr(chunk, '\0', limit) != nullptr) return true;
  }
  return false;
}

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

void CLSBinaryImageWriteMembers(const CLSBinaryImage* image, CLSFile* file) {
  const char* path = image->path;
  if (path == nullptr) {
    path = "(null)";
  } else if (!pathReadable(reinterpret_cast<uintptr_t>(path))) {
    path = "(string unreadable)";
  }
  char uuid[33];
  CLSUUIDBytesToHex(reinterpret_cast<uintptr_t>(image->uuid), uuid);
  CLSFileWriteHashEntryString(file, "path", path);
  CLSFileWriteHashEntryString(file, "uuid", uuid);
  CLSFileWriteHashEntryUint64(file, "address", image->loadAddress);
  CLSFileWriteHashEntryUint64(file, "size", image->size);
}

void CLSBinaryImagesRecordWrite(CLSFile* file) {
  CLSFileWriteSectionStart(file, "binary_images");
  CLSFileWriteArrayStart(file);
  for (const CLSBinaryImage* node = CLSBinaryImageListHead(); node;
       node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)) {
    CLSFileWriteHashStart(file);
    CLSBinaryImageWriteMembers(node, file);
    CLSFileWriteHashEnd(file);
  }
  CLSFileWriteArrayEnd(file);
  CLSFileWriteSectionEnd(file);
}
