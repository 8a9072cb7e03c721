// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// The font token: a text the device's tester tools leave in a font named "Durodezazar", in
// its 'CRSH' table. The crash reporter reads it at start-up (when the facade allows the device
// identifier) and reports it with the identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The token held by a 'CRSH' table: version 00 00 00 01, a big-endian 32-bit length, then
// that many bytes of text. Nothing when the version differs or the text runs past the table.
std::optional<std::string> CLSFontTokenFromTable(const uint8_t* table, size_t length);

// The token of the installed font whose PostScript name is "Durodezazar" (searched under the
// device's system fonts folder), or nothing.
std::optional<std::string> CLSFontTokenRead();
