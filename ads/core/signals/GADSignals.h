// The device-signal collector as the request, the click decoration and the creatives' touches
// call it. Its signal is one small versioned record: the library version, the time-zone offset,
// the screen's pixel size, the reachability flags of the default route, and the counts of
// touches recorded and of views visible in the key window. It names no one: no identifier is
// in it beyond what the request carries under its own keys, and for a fixed device profile,
// time zone, network answer and view tree it is always the same text.
//
// Layout (big-endian): record version (1); version length (1 byte) and its bytes (at most 255);
// time-zone offset (2 bytes); pixel width and height (4 bytes each); reachability flags
// (4 bytes); touches and visible views (4 bytes each); for a click, the "ai" value's length
// (2 bytes) and its bytes (at most 65535). Written as URL-safe Base64 without padding.
//
// Thread-safe; the request and click operations walk the views, so they run on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

// The name the parameter goes by.
inline constexpr const char* kGADSignalsParameterName = "ms";
// The record's layout version.
inline constexpr uint8_t kGADSignalsRecordVersion = 1;

// Told the library version before each request's parameters are built.
void GADSignalsPrepareWithVersion(const std::string& version);
// Fills `parameter` with "ms=<record>"; true when it wrote one.
bool GADSignalsRequestParameter(std::string& parameter);
// Fills `parameter` with "ms=<record bound to ai>" for a click URL's query; true when it wrote
// one (false for an empty "ai").
bool GADSignalsClickParameter(const std::string& ai, std::string& parameter);
// A creative's touch at (x, y) held for `duration`: counted.
void GADSignalsRecordTouch(int32_t x, int32_t y, int32_t duration);

// The record's bytes (without Base64), for tests and tools; `ai` is appended when not empty.
kw::Data GADSignalsRecord(const std::string& ai);
