/*
 * Builds the binary signals record. It combines a version string set by
 * GADSignalsPrepareWithVersion and a touch count raised by GADSignalsRecordTouch with the
 * time-zone offset, screen pixel size, reachability flags and visible-view count, which are read
 * fresh for each record. The shared state is copied under one mutex, and the slower device reads
 * run unlocked. Records are base64url-encoded into a parameter, for requests without ai and for
 * clicks with ai.
 */
#include "ads/core/signals/GADSignals.h"

#include <algorithm>
#include <mutex>

#include "ads/core/signals/GADGestureUtil.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/text/Base64.h"

namespace {

// The stop name of the view walk: a web view's inside is the page's, not the application's.
constexpr const char* kWalkStopName = "UIWebView:UIView:UIResponder:NSObject";

struct CollectorState {
  kw::Mutex mutex;
  std::string version KW_GUARDED_BY(mutex);
  uint32_t touches KW_GUARDED_BY(mutex) = 0;
};

CollectorState& collector() {
  // Never deleted, so it stays usable from code that runs during static destruction.
  static auto* state = new CollectorState();  // lives for the process
  return *state;
}

// The test reset hook clears the version and the touch count.
[[maybe_unused]] const bool gCollectorReset = kw::registerTestReset([] {
  kw::MutexLock lock(collector().mutex);
  collector().version.clear();
  collector().touches = 0;
});

// Writes the low 16 bits big-endian; for example, 1770 becomes 0x06, 0xEA.
void put16(kw::Data& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put32(kw::Data& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

void GADSignalsPrepareWithVersion(const std::string& version) {
  kw::MutexLock lock(collector().mutex);
  collector().version = version;
}

kw::Data GADSignalsRecord(const std::string& ai) {
  std::string version;
  uint32_t touches = 0;
  {
    kw::MutexLock lock(collector().mutex);
    version = collector().version;
    touches = collector().touches;
  }
  // Cut so that its length fits in the single length byte.
  if (version.size() > 255) version.resize(255);
  // Clamped to fit the 16-bit field.
  const int64_t offset = std::clamp<int64_t>(GADGestureTimeZoneOffset(), 0, 0xFFFF);
  const auto [width, height] = GADGestureScreenPixelSize();
  kw::ReachabilityFlags flags = 0;
  GADGestureReachabilityFlags(&flags);
  const size_t views = GADGestureWalkViews(kWalkStopName).size();

  kw::Data record;
  // Layout: format byte, version length byte, version bytes, then a 2-byte offset and five 4-byte
  // fields (width, height, flags, touches, views), all big-endian. With an empty version and no
  // ai, this makes 24 bytes.
  record.push_back(kGADSignalsRecordVersion);
  record.push_back(static_cast<uint8_t>(version.size()));
  record.insert(record.end(), version.begin(), version.end());
  put16(record, static_cast<uint32_t>(offset));
  put32(record, static_cast<uint32_t>(width));
  put32(record, static_cast<uint32_t>(height));
  put32(record, flags);
  put32(record, touches);
  put32(record, static_cast<uint32_t>(std::min<size_t>(views, UINT32_MAX)));
  // A non-empty ai adds a 2-byte length and up to 65535 ai bytes. An empty ai adds nothing.
  if (!ai.empty()) {
    const size_t length = std::min<size_t>(ai.size(), 0xFFFF);
    put16(record, static_cast<uint32_t>(length));
    record.insert(record.end(), ai.begin(), ai.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return record;
}

bool GADSignalsRequestParameter(std::string& parameter) {
  parameter =
      std::string(kGADSignalsParameterName) + "=" + kw::base64URLEncode(GADSignalsRecord(""));
  return true;
}

bool GADSignalsClickParameter(const std::string& ai, std::string& parameter) {
  // A click without ai gives no parameter and leaves `parameter` untouched.
  if (ai.empty()) return false;
  parameter =
      std::string(kGADSignalsParameterName) + "=" + kw::base64URLEncode(GADSignalsRecord(ai));
  return true;
}

void GADSignalsRecordTouch(int32_t, int32_t, int32_t) {
  // Only the count is kept: where a person touches is not the collector's business.
  kw::MutexLock lock(collector().mutex);
  // Saturates at UINT32_MAX instead of wrapping to 0.
  if (collector().touches < UINT32_MAX) ++collector().touches;
}
