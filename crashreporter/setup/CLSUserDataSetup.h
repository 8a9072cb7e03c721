// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Attaching the application's data to a crash: user identifier, name and e-mail, development
// platform facts, the battery level text and custom key/value pairs, plus the session's user
// log. Runs at start-up and during normal running, on any thread; it allocates (every stored
// text is a heap copy, the old one freed) and the custom-key table and the log change only on
// the context queue. The crash path reads the result without locks (CLSUserData).
//
// Texts from the application are stored percent-encoded (UTF-8), so every byte, a quote, a
// backslash, a line feed or one that is not UTF-8, comes back unchanged once decoded. Custom
// keys are encoded the same way as their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "crashreporter/capture/CLSUserData.h"

constexpr size_t CLSCustomValueLimit = 1024;

// Start-up step: empties the table and the identity, creates the live log (empty) and opens it.
void CLSUserLogInitialize();

// Frees the stored keys, values and identity texts, so tests can start afresh; never called
// while a crash could read them.
void CLSUserDataReleaseForTesting();

// Replaces the text in `slot`: none becomes "(null)"; with `encode` the text is
// percent-encoded first, and cut to what a record keeps (CLSFileStringLimit bytes).
void CLSStoreString(const char** slot, const char* text, bool encode);

// Identity and platform setters (nothing happens before the context is initialised).
void CLSUserDataSetIdentifier(std::optional<std::string> identifier);
void CLSUserDataSetName(std::optional<std::string> name);
void CLSUserDataSetEmail(std::optional<std::string> email);
void CLSSetDevelopmentPlatformName(std::optional<std::string> name);
void CLSSetDevelopmentPlatformVersion(std::optional<std::string> version);
// The battery level text, stored as it is.
void CLSSetBatteryLevel(const char* level);

// Texts of custom values as the facade's setters make them.
std::string CLSCustomValueForInt(int32_t value);   // "%i"
std::string CLSCustomValueForBool(bool value);     // "YES" / "NO"
std::string CLSCustomValueForFloat(double value);  // "%f"

// Stores one pair (the value's raw text, percent-encoded here; the encoded key is cut to what a
// record keeps, CLSFileStringLimit bytes). Does nothing when the key or
// value is missing, the context is not initialised or `limit` is 0. A known key keeps its
// place and gets the new value; a new key is appended while there are fewer than `limit`
// keys, else it overwrites the entries below the limit in turn.
void CLSCustomKeySet(const char* value, const char* key, uint32_t limit = CLSCustomKeyDefaultLimit);
// The table step itself (runs on the context queue).
void CLSCustomKeyTableSet(const char* key, const char* value, uint32_t limit);
// How many bytes of the percent-encoded `text` are kept within `limit`: never a cut inside
// "%XX" nor inside the escapes of one UTF-8 character, so what is kept still decodes.
size_t CLSEncodedLengthWithin(const char* text, size_t limit);
// A stored copy of `value` cut to at most CLSCustomValueLimit bytes, never inside an escape.
char* CLSCopyCustomValue(const char* value);

// Appends `line` and a line feed to the user log ring (CLSUserLogLimit bytes; the write
// offset wraps to the start). Runs on the context queue.
void CLSUserLogAppend(const std::string& line);
