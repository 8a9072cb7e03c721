// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The list of loaded images as the crash record prints it ("binary_images"). Nodes are heap
// records linked in ascending load address, filled at start-up (CLSBinaryImagesSetup), each
// published with one release store and never removed, so the crash path walks the list without
// locks. Images opened after start-up that the list does not hold yet are found at crash time
// in the dynamic loader's own list and printed with it. An image's identifier is its GNU build-id
// (the first 16 bytes, read where the loader mapped the note), the counterpart of a Mach-O UUID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/capture/CLSMemory.h"

struct CLSBinaryImage {
  const char* path;      // "(uninitialized)" until filled; heap copy
  uint64_t loadAddress;  // start of the image's first loaded segment
  uint64_t size;         // bytes from the load address to the end of its code
  uint64_t encrypted;    // never set on this platform
  const uint8_t* uuid;   // the identifier bytes inside the loaded image, or null
  CLSBinaryImage* next;
};

// The first node (acquire load), or null.
const CLSBinaryImage* CLSBinaryImageListHead();
size_t CLSBinaryImageListCount();
// The link that holds the first node: start-up inserts through it (and through each node's
// `next`), publishing every node with a release store.
CLSBinaryImage** CLSBinaryImageListHeadLink();

// {"path","uuid","address","size"}: the members of one image object. The path and the
// identifier are read through `memory` (null: a cache of its own for this image).
void CLSBinaryImageWriteMembers(const CLSBinaryImage* image, CLSFile* file,
                                CLSMemoryCache* memory = nullptr);
// Line 10, "binary_images": the listed images and those the loader lists beyond them, in
// ascending load address.
void CLSBinaryImagesRecordWrite(CLSFile* file);
