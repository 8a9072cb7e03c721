// The executable record: the main program's image (path, load address, code size, identifier),
// its bundle facts, its architectures with their identifiers, and the system versions it was
// built for. Filled at start-up into the read-only part of the crash context; printed as the
// record's "executable" line.
//
// The architecture and identifier lists come from the executable file: a Mach-O file gives
// one entry per slice (its architecture name and LC_UUID); an ELF file, as here, gives the
// running architecture and the GNU build-id of the loaded program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "crashreporter/capture/CLSFile.h"

struct CLSExecutableInfo {
  const char* path;
  uint64_t loadAddress;
  uint64_t size;
  uint8_t encrypted;
  const uint8_t* uuid;
  const char* bundleIdentifier;  // "/" replaced by "_"
  const char* version;
  const char* displayVersion;
  const char* displayName;
  const char* architecture;
  const char* architectures;  // names joined with ":"
  const char* uuids;          // identifiers joined with ":"
  const char* builtSDKVersion;
  const char* minimumOSVersion;
};

// Fills `info` (starting from "(uninitialized)" and zeros), copying every text with `copy`.
using CLSTextCopy = std::function<const char*(const char*)>;
void CLSExecutableInfoFill(CLSExecutableInfo* info, const CLSTextCopy& copy);
// The architecture and identifier lists of the executable file at `path` (both empty when it
// cannot be mapped). `running` gives the ELF fallback its identifier.
void CLSExecutableSliceLists(const char* path, const uint8_t* runningIdentifier,
                             std::string* architectures, std::string* uuids,
                             std::string* minimumOSVersion, std::string* builtSDKVersion,
                             bool* encrypted, uint64_t* textSize);

// Start-up step: fills the context's record (texts copied into the read-only region).
void CLSExecutableInfoInitialize();
const CLSExecutableInfo* CLSExecutableInfoCurrent();

// Line 9.
void CLSExecutableRecordWrite(CLSFile* file);
