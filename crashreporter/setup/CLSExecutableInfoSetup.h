// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Gathering the executable record at start-up: the main program's image, its bundle facts and
// the architecture and identifier lists read from the executable file (CLSMachO). Uses the heap
// and the file system; the crash path only prints the finished record (CLSExecutableInfo).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "crashreporter/capture/CLSExecutableInfo.h"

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
