// CLSEventLogEvent: one usage event as it is stored, a priority (0 high, 1 medium, 2 low), a
// time in milliseconds since 1970, a key and an optional payload, and its line in an event
// log file. CLSAnalyticsMetadataEvent is the "metadata" event that opens every log file.
// Immutable once made; safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class CLSEventLogEvent {
 public:
  CLSEventLogEvent(uint64_t priority, uint64_t timestamp, std::string key,
                   std::optional<kw::Data> payload = std::nullopt);
  virtual ~CLSEventLogEvent() = default;

  uint64_t priority() const { return priority_; }
  uint64_t timestamp() const { return timestamp_; }
  const std::string& key() const { return key_; }
  const std::optional<kw::Data>& payload() const { return payload_; }

  // The line: the timestamp ("%lld"), TAB, the key and, with a payload, TAB, its length
  // ("%lu"), TAB and its raw bytes; then LF. The length is what delimits the payload, which
  // may hold tabs and line feeds itself.
  kw::Data eventData() const;

  // Same priority, timestamp and key, and both payloads absent or equal.
  bool isEqual(const CLSEventLogEvent& other) const;
  bool operator==(const CLSEventLogEvent& other) const { return isEqual(other); }
  // priority + 2 * timestamp + 4 * hash(key) + 8 * hash(payload), wrapping.
  uint64_t hash() const;

 private:
  uint64_t priority_;
  uint64_t timestamp_;
  std::string key_;
  std::optional<kw::Data> payload_;
};

class CLSAnalyticsMetadataEvent : public CLSEventLogEvent {
 public:
  CLSAnalyticsMetadataEvent(uint64_t priority, uint64_t timestamp, kw::Data metadataJSONData)
      : CLSEventLogEvent(priority, timestamp, "metadata", std::move(metadataJSONData)) {}
  const kw::Data& metadataJSONData() const { return *payload(); }
};
