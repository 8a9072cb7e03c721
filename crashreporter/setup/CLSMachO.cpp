/*
 * Reads Mach-O executables from a mapped file or from an in-memory header.
 * CLSMachOFileInitWithPath maps the file read-only and CLSMachOFileDestroy releases it.
 * CLSMachOFileEnumerateSlices hands each architecture slice (each fat entry, or the whole file) to
 * a callback. CLSMachOSliceEnumerateLoadCommands walks one slice's load commands and refreshes its
 * CPU fields. Small readers decode single commands: UUID, encryption flag, minimum OS and SDK
 * versions, and the __TEXT segment size. Walks are bounded by the slice length, and the header's
 * byte order is taken from its magic.
 */
#include "crashreporter/setup/CLSMachO.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kFatMagic = 0xcafebabe;
// Each Cigam constant is the matching magic with its bytes reversed, which is how a host-order
// read sees a header of the other byte order.
constexpr uint32_t kFatCigam = 0xbebafeca;
constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kCigam32 = 0xcefaedfe;
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kCigam64 = 0xcffaedfe;
// Files shorter than 16 bytes are refused before mapping.
constexpr uint64_t kMinimumFileSize = 16;
constexpr uint64_t kFatHeaderSize = 8;
// Each fat entry is five big-endian 32-bit words; the CPU type, subtype and offset come from the
// first three.
constexpr uint64_t kFatEntrySize = 20;
constexpr uint32_t kLoadCommandHeaderSize = 8;
// The capability bits of a subtype (64-bit libraries and the like) do not change its name.
constexpr uint32_t kSubtypeMask = 0x00ffffff;

uint32_t loadHost32(const uint8_t* p) {
  uint32_t value;
  memcpy(&value, p, sizeof(value));
  return value;
}

uint32_t loadBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t loadHost64(const uint8_t* p) {
  uint64_t value;
  memcpy(&value, p, sizeof(value));
  return value;
}

bool isMachOMagic(uint32_t magic) {
  return magic == kMagic32 || magic == kCigam32 || magic == kMagic64 || magic == kCigam64;
}

bool isSwapped(uint32_t magic) {
  return magic == kCigam32 || magic == kCigam64;
}

// A header field: host order for a header written for this byte order, swapped otherwise.
uint32_t headerField(const uint8_t* p, bool swapped) {
  const uint32_t value = loadHost32(p);
  return swapped ? __builtin_bswap32(value) : value;
}

bool fits(uint64_t offset, uint64_t size, uint64_t length) {
  // Written as two comparisons so offset + size never overflows: offset 10 and size 8 in a 16-byte
  // buffer fail because 8 exceeds 16 - 10.
  return offset <= length && size <= length - offset;
}

}  // namespace

bool CLSMachOFileInitWithPath(CLSMachOFile* file, const char* path) {
  if (file == nullptr || path == nullptr) return false;
  *file = CLSMachOFile{};
  // The file was reset just above, so every failure below leaves it in its default state with
  // nothing mapped.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  // Only regular files of at least 16 bytes are mapped; the descriptor stays in the file for
  // CLSMachOFileDestroy to close.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) < kMinimumFileSize) {
    close(fd);
    return false;
  }
  void* mapping = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    close(fd);
    return false;
  }
  file->fd = fd;
  file->size = static_cast<uint64_t>(status.st_size);
  file->start = static_cast<const uint8_t*>(mapping);
  return true;
}

void CLSMachOFileDestroy(CLSMachOFile* file) {
  if (file == nullptr) return;
  if (file->start != nullptr && file->size > 0) {
    munmap(const_cast<uint8_t*>(file->start), static_cast<size_t>(file->size));
  }
  if (file->fd >= 0) close(file->fd);
  *file = CLSMachOFile{};
}

void CLSMachOEnumerateSlicesInBytes(const uint8_t* bytes, uint64_t size,
                                    const std::function<void(const CLSMachOSlice&)>& block) {
  if (bytes == nullptr || size < 4) return;
  const uint32_t magic = loadHost32(bytes);
  // The fat header is parsed big-endian whichever way the magic was read, so both magic forms lead
  // to the same parsing.
  if (magic == kFatMagic || magic == kFatCigam) {
    if (size < kFatHeaderSize) return;
    const uint64_t count = loadBig32(bytes + 4);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = kFatHeaderSize + i * kFatEntrySize;
      // Entries run from byte 8 in steps of 20, so two entries need 48 bytes; the first entry past
      // the end stops the loop.
      if (!fits(entry, kFatEntrySize, size)) break;
      const uint8_t* p = bytes + entry;
      const uint64_t offset = loadBig32(p + 8);
      // An entry pointing past the file is skipped, and later entries are still tried.
      if (offset >= size) continue;
      CLSMachOSlice slice;
      slice.start = bytes;
      slice.header = bytes + offset;
      slice.cpuType = static_cast<int32_t>(loadBig32(p));
      slice.cpuSubtype = static_cast<int32_t>(loadBig32(p + 4));
      // A slice's length runs to the end of the file, not to the entry's own size.
      slice.length = size - offset;
      block(slice);
    }
    return;
  }
  // Anything not fat becomes one slice over the whole buffer, even non-Mach-O bytes; the caller
  // learns the bytes are not Mach-O when CLSMachOSliceEnumerateLoadCommands returns false.
  CLSMachOSlice slice;
  slice.start = bytes;
  slice.header = bytes;
  slice.length = size;
  if (isMachOMagic(magic) && size >= 12) {
    slice.cpuType = static_cast<int32_t>(headerField(bytes + 4, isSwapped(magic)));
    slice.cpuSubtype = static_cast<int32_t>(headerField(bytes + 8, isSwapped(magic)));
  }
  block(slice);
}

void CLSMachOFileEnumerateSlices(const CLSMachOFile* file,
                                 const std::function<void(const CLSMachOSlice&)>& block) {
  if (file == nullptr) return;
  CLSMachOEnumerateSlicesInBytes(file->start, file->size, block);
}

CLSMachOSlice CLSMachOSliceGetCurrent() {
  CLSMachOSlice slice;
  // Mach-O executables export their header under this name; ELF executables have none.
  void* header = dlsym(RTLD_DEFAULT, "_mh_execute_header");
  slice.start = static_cast<const uint8_t*>(header);
  slice.header = static_cast<const uint8_t*>(header);
  // An in-memory header has no known end, so the length takes the largest value and the bound
  // checks never end the walk.
  slice.length = header ? UINT64_MAX : 0;
#if defined(__x86_64__)
  slice.cpuType = CLSMachOCPUTypeX86 | CLSMachOCPUArch64;
  // Subtype 3 with the 64-bit x86 type names "x86_64" in the architecture table.
  slice.cpuSubtype = 3;
#elif defined(__aarch64__)
  slice.cpuType = CLSMachOCPUTypeARM | CLSMachOCPUArch64;
  slice.cpuSubtype = 0;
#endif
  return slice;
}

CLSMachOSlice CLSMachOSliceWithHeader(const void* header) {
  CLSMachOSlice slice;
  slice.start = static_cast<const uint8_t*>(header);
  slice.header = static_cast<const uint8_t*>(header);
  slice.length = header ? UINT64_MAX : 0;
  return slice;
}

std::string CLSMachOSliceGetExecutablePath(const CLSMachOSlice& slice) {
  Dl_info info{};
  // The empty path comes back when the header is null or the loader knows no file for it.
  if (slice.header == nullptr || dladdr(slice.header, &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  return info.dli_fname;
}

bool CLSMachOSliceEnumerateLoadCommands(
    CLSMachOSlice* slice,
    const std::function<void(uint32_t type, uint32_t size, const uint8_t* command)>& block) {
  // 28 bytes is the 32-bit header; a 64-bit header needs 32, which is checked once the magic is
  // known.
  if (slice == nullptr || slice->header == nullptr || slice->length < 28) return false;
  const uint8_t* header = slice->header;
  const uint32_t magic = loadHost32(header);
  if (!isMachOMagic(magic)) return false;
  const bool swapped = isSwapped(magic);
  const uint64_t headerSize = (magic == kMagic64 || magic == kCigam64) ? 32 : 28;
  if (slice->length < headerSize) return false;
  // The CPU fields are overwritten from the header itself, so a fat entry's values give way to the
  // slice's own.
  slice->cpuType = static_cast<int32_t>(headerField(header + 4, swapped));
  slice->cpuSubtype = static_cast<int32_t>(headerField(header + 8, swapped));
  const uint32_t count = headerField(header + 16, swapped);

  uint64_t offset = headerSize;
  for (uint32_t i = 0; i < count; ++i) {
    // The count comes from the header, but the walk also stops at the first command header that
    // would not fit.
    if (!fits(offset, kLoadCommandHeaderSize, slice->length)) break;
    const uint8_t* command = header + offset;
    const uint32_t type = headerField(command, swapped);
    const uint32_t size = headerField(command + 4, swapped);
    // A size below 8 would leave the offset in place, so the walk stops there; the function still
    // returns true, meaning only that the header was Mach-O.
    if (size < kLoadCommandHeaderSize || !fits(offset, size, slice->length)) break;
    block(type, size, command);
    offset += size;
  }
  return true;
}

const char* CLSMachOArchitectureName(int32_t cpuType, int32_t cpuSubtype) {
  // The mask drops the top byte of capability bits, so subtype 0x80000002 becomes 2.
  const uint32_t subtype = static_cast<uint32_t>(cpuSubtype) & kSubtypeMask;
  // These two checks compare the unmasked subtype, so a subtype carrying capability bits falls
  // through to the table.
  if (cpuType == (CLSMachOCPUTypeARM | CLSMachOCPUArch64) && cpuSubtype == 0) return "arm64";
  if (cpuType == CLSMachOCPUTypeARM && cpuSubtype == 11) return "armv7s";
  static const struct {
    int32_t type;
    uint32_t subtype;
    const char* name;
  } kTable[] = {
      {CLSMachOCPUTypeX86, 3, "i386"},
      {CLSMachOCPUTypeX86 | CLSMachOCPUArch64, 3, "x86_64"},
      {CLSMachOCPUTypeX86 | CLSMachOCPUArch64, 8, "x86_64h"},
      {CLSMachOCPUTypeARM, 0, "arm"},
      {CLSMachOCPUTypeARM, 5, "armv4t"},
      {CLSMachOCPUTypeARM, 6, "armv6"},
      {CLSMachOCPUTypeARM, 7, "armv5"},
      {CLSMachOCPUTypeARM, 9, "armv7"},
      {CLSMachOCPUTypeARM, 10, "armv7f"},
      {CLSMachOCPUTypeARM, 12, "armv7k"},
      {CLSMachOCPUTypeARM, 14, "armv6m"},
      {CLSMachOCPUTypeARM, 15, "armv7m"},
      {CLSMachOCPUTypeARM, 16, "armv7em"},
      {CLSMachOCPUTypeARM | CLSMachOCPUArch64, 0, "arm64"},
      {CLSMachOCPUTypeARM | CLSMachOCPUArch64, 1, "arm64v8"},
      {CLSMachOCPUTypeARM | CLSMachOCPUArch64, 2, "arm64e"},
  };
  for (const auto& entry : kTable) {
    if (entry.type == cpuType && entry.subtype == subtype) return entry.name;
  }
  // Any pair missing from the table, including a default-initialized slice, gives "unknown".
  return "unknown";
}

const char* CLSMachOSliceGetArchitectureName(const CLSMachOSlice& slice) {
  return CLSMachOArchitectureName(slice.cpuType, slice.cpuSubtype);
}

const uint8_t* CLSMachOGetUUID(const uint8_t* command, uint32_t size) {
  // The UUID command is 24 bytes: 8 of header and 16 of identifier.
  return command != nullptr && size >= 24 ? command + 8 : nullptr;
}

bool CLSMachOGetEncrypted(const uint8_t* command, uint32_t size) {
  // The command needs 20 bytes; any nonzero word at offset 16 marks the slice encrypted.
  return command != nullptr && size >= 20 && loadHost32(command + 16) != 0;
}

CLSMachOVersion CLSMachODecodeVersion(uint32_t packed) {
  // The packed form holds 16 bits of major and 8 bits each of minor and patch, so 0x000E0201 gives
  // 14.2.1.
  return CLSMachOVersion{packed >> 16, (packed >> 8) & 0xff, packed & 0xff};
}

CLSMachOVersion CLSMachOGetMinimumOSVersion(const uint8_t* command, uint32_t size) {
  if (command == nullptr || size < 16) return {};
  // The minimum version is the word at offset 8 and the SDK version the word at 12, both read in
  // host order.
  return CLSMachODecodeVersion(loadHost32(command + 8));
}

CLSMachOVersion CLSMachOGetSDKVersion(const uint8_t* command, uint32_t size) {
  if (command == nullptr || size < 16) return {};
  return CLSMachODecodeVersion(loadHost32(command + 12));
}

uint64_t CLSMachOGetTextSegmentSize(uint32_t type, const uint8_t* command, uint32_t size) {
  if (command == nullptr) return 0;
  // Both segment commands start with cmd, cmdsize and a 16-byte name; vmsize follows vmaddr.
  if (type == CLSMachOLoadCommandSegment64 && size >= 72) {
    // strncmp over the 16-byte name field stops at the field's end, so a name that fills all 16
    // bytes without a terminator is still read only within the field.
    if (strncmp(reinterpret_cast<const char*>(command + 8), "__TEXT", 16) != 0) return 0;
    // The 64-bit command holds vmsize at offset 32, after its 8-byte vmaddr; the 32-bit command
    // holds it at 28.
    return loadHost64(command + 32);
  }
  if (type == CLSMachOLoadCommandSegment && size >= 56) {
    if (strncmp(reinterpret_cast<const char*>(command + 8), "__TEXT", 16) != 0) return 0;
    return loadHost32(command + 28);
  }
  // Any other command, or a segment that is not __TEXT, gives 0, which the caller's else-if treats
  // as no size.
  return 0;
}

std::string CLSMachOVersionString(const CLSMachOVersion& version) {
  char text[64];
  snprintf(text, sizeof(text), "%d.%d.%d", static_cast<int>(version.major),
           static_cast<int>(version.minor), static_cast<int>(version.patch));
  // {14, 2, 1} gives "14.2.1"; the 64-byte buffer holds any three such numbers.
  return text;
}
