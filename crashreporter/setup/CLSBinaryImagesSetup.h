// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Filling the list of loaded images: at start-up from the dynamic loader (dl_iterate_phdr),
// later with the images loaded since, and the map symbolication uses. Inserts are serialised
// (on the context queue once it exists) and allocate; the crash path only reads the list
// (CLSBinaryImages).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "crashreporter/capture/CLSBinaryImages.h"

// Registers the images loaded now (the first call empties nothing: nodes are never removed).
// Images loaded later join with CLSBinaryImagesRefresh.
void CLSBinaryImagesInitialize();
// Adds every loaded image not yet listed (by load address and path).
void CLSBinaryImagesRefresh();
// Inserts a copy of `image` (path copied) after any node of equal address.
void CLSBinaryImageListInsert(const CLSBinaryImage& image);

// Fills `image` from the program headers of one loaded object (the loader's view).
struct dl_phdr_info;
void CLSBinaryImageFillFromHeaders(const dl_phdr_info* info, const char* path,
                                   CLSBinaryImage* image);

// Image identifier (32 lowercase hexadecimal digits) to its load address, for every image
// with a readable identifier, after listing the images loaded since the last refresh.
std::map<std::string, uint64_t> CLSBinaryImageUUIDMap();
