// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Text helpers of the crash context's set-up: hexadecimal forms, digests, identifiers and
// copies of system facts, in the crash reporter's forms over the platform's text module. They
// allocate, so they run at start-up, never on the crash path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// The bytes as lowercase hexadecimal, two characters per byte.
std::string CLSHexStringFromData(const kw::Data& data);

// SHA-1 as 40 lowercase hexadecimal digits: of bytes, of a text's UTF-8 bytes, and of the
// concatenation of two texts (the second, then the first).
std::string CLSSHA1Hex(const uint8_t* bytes, size_t length);
std::string CLSSHA1Hex(std::string_view text);
std::string CLSSHA1Hex(std::string_view first, std::string_view second);

// A new random (version 4) UUID in the platform's standard form: 36 characters, upper case.
std::string CLSGenerateUUIDString();

// The session identifier as a file name: every "-" removed, lower case.
std::string CLSSessionFileName(std::string_view sessionIdentifier);

// The device's text for a sysctl name ("hw.machine", "hw.model", "kern.osversion"), copied into
// the crash context's read-only region; null when the name has no value.
const char* CLSContextCopySysctlString(const char* name);
