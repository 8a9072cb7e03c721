#include "ads/core/signals/GADSignals.h"

void GADSignalsPrepareWithVersion(const std::string&) {}

bool GADSignalsRequestParameter(std::string&) {
  return false;
}

bool GADSignalsClickParameter(const std::string&, std::string&) {
  return false;
}

void GADSignalsRecordTouch(int32_t, int32_t, int32_t) {}
