// The list of loaded images the crash record prints ("binary_images") and symbolication maps.
// It is filled at start-up from the dynamic loader (dl_iterate_phdr) and read at crash time
// without locks: nodes are heap records linked in ascending load address, each published with
// one release store, and never removed. An image's identifier is its GNU build-id (the first
// 16 bytes, read where the loader mapped the note), the counterpart of a Mach-O UUID.
//
// Thread-safe: inserts are serialised (on the context queue once it exists); readers may walk
// the list at any time, also from a signal handler.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "crashreporter/capture/CLSFile.h"

struct CLSBinaryImage {
  const char* path;      // "(uninitialized)" until filled; heap copy
  uint64_t loadAddress;  // start of the image's first loaded segment
  uint64_t size;         // bytes from the load address to the end of its code
  uint64_t encrypted;    // never set on this platform
  const uint8_t* uuid;   // the identifier bytes inside the loaded image, or null
  CLSBinaryImage* next;
};

// Registers the images loaded now (the first call empties nothing: nodes are never removed).
// Images loaded later join with CLSBinaryImagesRefresh.
void CLSBinaryImagesInitialize();
// Adds every loaded image not yet listed (by load address and path).
void CLSBinaryImagesRefresh();
// Inserts a copy of `image` (path copied) after any node of equal address.
void CLSBinaryImageListInsert(const CLSBinaryImage& image);
// The first node (acquire load), or null.
const CLSBinaryImage* CLSBinaryImageListHead();
size_t CLSBinaryImageListCount();

// Fills `image` from the program headers of one loaded object (the loader's view).
struct dl_phdr_info;
void CLSBinaryImageFillFromHeaders(const dl_phdr_info* info, const char* path,
                                   CLSBinaryImage* image);

// Image identifier (32 lowercase hexadecimal digits) to its load address, for every listed
// image with a readable identifier.
std::map<std::string, uint64_t> CLSBinaryImageUUIDMap();

// {"path","uuid","address","size"}: the members of one image object, signal-safe.
void CLSBinaryImageWriteMembers(const CLSBinaryImage* image, CLSFile* file);
// Line 10, "binary_images".
void CLSBinaryImagesRecordWrite(CLSFile* file);
