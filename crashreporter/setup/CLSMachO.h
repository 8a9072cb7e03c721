// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// CLSMachO: a small reader of Mach-O executables. It maps a file, lists its architecture
// slices (a fat file's slices in table order, or a thin file as one slice), walks the load
// commands of one slice and decodes the facts the crash reporter reports: architecture names,
// UUIDs, text size, encryption and packed version numbers.
//
// It only reads memory. Every read is checked against the bytes the slice really has, so a
// truncated or hostile file yields fewer slices or commands, never a read past its end. Not
// thread-safe per file record; records of different files are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// A file mapped read-only.
struct CLSMachOFile {
  int32_t fd = -1;
  uint64_t size = 0;
  const uint8_t* start = nullptr;
};

// One architecture slice. `length` is how many bytes follow `header` (UINT64_MAX for an image
// already loaded, whose extent the reader cannot know).
struct CLSMachOSlice {
  const uint8_t* start = nullptr;
  const uint8_t* header = nullptr;
  int32_t cpuType = 0;
  int32_t cpuSubtype = 0;
  uint64_t length = 0;
};

struct CLSMachOVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t patch = 0;
};

// Load command types the crash reporter reads.
constexpr uint32_t CLSMachOLoadCommandSegment = 0x1;
constexpr uint32_t CLSMachOLoadCommandSegment64 = 0x19;
constexpr uint32_t CLSMachOLoadCommandUUID = 0x1b;
constexpr uint32_t CLSMachOLoadCommandEncryptionInfo = 0x21;
constexpr uint32_t CLSMachOLoadCommandEncryptionInfo64 = 0x2c;
constexpr uint32_t CLSMachOLoadCommandVersionMinMacOSX = 0x24;
constexpr uint32_t CLSMachOLoadCommandVersionMinIPhoneOS = 0x25;

constexpr int32_t CLSMachOCPUTypeX86 = 7;
constexpr int32_t CLSMachOCPUTypeARM = 12;
constexpr int32_t CLSMachOCPUArch64 = 0x01000000;

// Opens `path` read-only and maps it whole; requires a regular file of at least 16 bytes. On
// failure nothing stays open and the result is false.
bool CLSMachOFileInitWithPath(CLSMachOFile* file, const char* path);
// Unmaps (when mapped) and closes.
void CLSMachOFileDestroy(CLSMachOFile* file);

// Calls `block` once per slice of the mapped file. A fat file whose table runs past the end of
// the file lists only the entries that fit, and skips slices that start outside the file.
void CLSMachOFileEnumerateSlices(const CLSMachOFile* file,
                                 const std::function<void(const CLSMachOSlice&)>& block);
// The same over bytes already in memory (the fuzz target and tests use it).
void CLSMachOEnumerateSlicesInBytes(const uint8_t* bytes, uint64_t size,
                                    const std::function<void(const CLSMachOSlice&)>& block);

// The running executable's slice: its Mach-O header when the process has one (null here, where
// executables are ELF) with the running machine's CPU type and subtype.
CLSMachOSlice CLSMachOSliceGetCurrent();
// A slice whose start and header are `header` (type fields unset, extent unknown).
CLSMachOSlice CLSMachOSliceWithHeader(const void* header);
// The image path dladdr reports for the header; empty when none.
std::string CLSMachOSliceGetExecutablePath(const CLSMachOSlice& slice);

// Walks the load commands of `slice` (only the four Mach-O magics are accepted) and stores the
// header's CPU type and subtype in it. `block` gets each command's type, size and address.
// Stops at a command smaller than 8 bytes or one that runs past the slice. Returns false when
// the header is not Mach-O.
bool CLSMachOSliceEnumerateLoadCommands(
    CLSMachOSlice* slice,
    const std::function<void(uint32_t type, uint32_t size, const uint8_t* command)>& block);

// "arm64", "armv7s", or the name of the architecture table, or "unknown".
const char* CLSMachOSliceGetArchitectureName(const CLSMachOSlice& slice);
const char* CLSMachOArchitectureName(int32_t cpuType, int32_t cpuSubtype);

// Fields of single commands; each needs the command's size to hold the field (callers pass
// what the walk gave them).
const uint8_t* CLSMachOGetUUID(const uint8_t* command, uint32_t size);
bool CLSMachOGetEncrypted(const uint8_t* command, uint32_t size);
CLSMachOVersion CLSMachOGetMinimumOSVersion(const uint8_t* command, uint32_t size);
CLSMachOVersion CLSMachOGetSDKVersion(const uint8_t* command, uint32_t size);
// The "__TEXT" segment's vmsize, or 0 when the command is another segment.
uint64_t CLSMachOGetTextSegmentSize(uint32_t type, const uint8_t* command, uint32_t size);

CLSMachOVersion CLSMachODecodeVersion(uint32_t packed);
// "%d.%d.%d".
std::string CLSMachOVersionString(const CLSMachOVersion& version);
