// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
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

// The record the crash path prints (null before start-up filled it), and its publication.
const CLSExecutableInfo* CLSExecutableInfoCurrent();
void CLSExecutableInfoSetCurrent(const CLSExecutableInfo* info);

// Line 9.
void CLSExecutableRecordWrite(CLSFile* file);
