// The device-signal collector as the request, the click decoration and the creatives' touches
// call it. This first cut collects nothing: it gives no request or click text and forgets
// touches. Thread-safe; the request and touch operations are called on the main thread.
#pragma once

#include <cstdint>
#include <string>

// Told the library version before each request's parameters are built.
void GADSignalsPrepareWithVersion(const std::string& version);
// Fills `parameter` with at most one "key=value" text; true when it wrote one.
bool GADSignalsRequestParameter(std::string& parameter);
// Fills `parameter` with a text to append to a click URL's query for its "ai" value; true when
// it wrote one.
bool GADSignalsClickParameter(const std::string& ai, std::string& parameter);
// A creative's touch at (x, y) held for `duration`.
void GADSignalsRecordTouch(int32_t x, int32_t y, int32_t duration);
