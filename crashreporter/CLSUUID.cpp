/*
 * Assembles each identifier under one lock from the wall time and a 16-bit sequence, then adds the
 * pid and segment bytes outside the lock; stringValue only reformats the stored bytes.
 */
#include "crashreporter/CLSUUID.h"

#include <unistd.h>

#include <cmath>
#include <mutex>
#include <span>

#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"
#include "platform/text/Hex.h"

namespace {

std::mutex gClassLock;
// Wraps from 65535 back to 0; the first identifier after start or reset gets 1.
uint16_t gSequence = 0;

[[maybe_unused]] const bool gSequenceReset =
    kw::registerTestReset([] { CLSUUID::resetSequenceForTesting(); });

// Writes the low `bytes` bytes, most significant first: value 0x1234 with 2 bytes gives 0x12,
// 0x34.
void putBigEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value & 0xff);
    value >>= 8;
  }
}

}  // namespace

std::shared_ptr<CLSUUID> CLSUUID::generateWithSegmentData(const kw::Data& segment) {
  return initWithSegmentData(segment);
}

std::shared_ptr<CLSUUID> CLSUUID::initWithSegmentData(const kw::Data& segment) {
  if (segment.size() <= 5) return nullptr;
  auto uuid = std::shared_ptr<CLSUUID>(new CLSUUID());
  uint8_t* bytes = uuid->data_.data();
  {
    std::lock_guard<std::mutex> lock(gClassLock);
    const double now = kw::Clock::current().wallNow().secondsSince1970;
    // The negated test also rejects NaN; the lock_guard releases the lock on this return.
    if (!(now > 0)) return nullptr;
    double whole = 0;
    const double fraction = std::modf(now, &whole);
    putBigEndian(bytes, static_cast<uint32_t>(whole), 4);
    // For now = 100.25, bytes 0-3 become 00 00 00 64 and bytes 4-5 become 00 FA (250 ms).
    putBigEndian(bytes + 4, static_cast<uint16_t>(fraction * 1000), 2);
    putBigEndian(bytes + 6, ++gSequence, 2);
  }
  putBigEndian(bytes + 8, static_cast<uint16_t>(getpid() & 0xffff), 2);
  // Only the first 6 segment bytes are used; the size check above guarantees they exist.
  for (int i = 0; i < 6; ++i) bytes[10 + i] = segment[i];
  return uuid;
}

std::string CLSUUID::stringValue() const {
  // Groups of 6, 2, 2 and 6 bytes, unlike the platform's UUIDs.
  const std::span<const uint8_t> bytes(data_);
  auto group = [&](size_t offset, size_t count) {
    return kw::hexEncode(bytes.subspan(offset, count), kw::LetterCase::Upper);
  };
  return group(0, 6) + "-" + group(6, 2) + "-" + group(8, 2) + "-" + group(10, 6);
}

void CLSUUID::resetSequenceForTesting() {
  std::lock_guard<std::mutex> lock(gClassLock);
  gSequence = 0;
}
