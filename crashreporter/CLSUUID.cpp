#include "crashreporter/CLSUUID.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/runloop/Clock.h"

namespace {

std::mutex gClassLock;
uint16_t gSequence = 0;

void putBigEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value & 0xff);
    value >>= 8;
  }
}

uint64_t readBigEndian(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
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
    if (!(now > 0)) return nullptr;
    double whole = 0;
    const double fraction = std::modf(now, &whole);
    putBigEndian(bytes, static_cast<uint32_t>(whole), 4);
    putBigEndian(bytes + 4, static_cast<uint16_t>(fraction * 1000), 2);
    putBigEndian(bytes + 6, ++gSequence, 2);
  }
  putBigEndian(bytes + 8, static_cast<uint16_t>(getpid() & 0xffff), 2);
  for (int i = 0; i < 6; ++i) bytes[10 + i] = segment[i];
  return uuid;
}

std::string CLSUUID::stringValue() const {
  const uint8_t* b = data_.data();
  char text[37];
  snprintf(text, sizeof(text), "%08X%04X-%04X-%04X-%08X%04X",
           static_cast<unsigned>(readBigEndian(b, 4)),
           static_cast<unsigned>(readBigEndian(b + 4, 2)),
           static_cast<unsigned>(readBigEndian(b + 6, 2)),
           static_cast<unsigned>(readBigEndian(b + 8, 2)),
           static_cast<unsigned>(readBigEndian(b + 10, 4)),
           static_cast<unsigned>(readBigEndian(b + 14, 2)));
  return text;
}

void CLSUUID::resetSequenceForTesting() {
  std::lock_guard<std::mutex> lock(gClassLock);
  gSequence = 0;
}
