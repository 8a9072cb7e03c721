/*
 * Implements the stored event: the constructor takes its fields by move, eventData renders the log
 * line the event is written as, and isEqual and hash compare events over all four fields.
 */
#include "crashreporter/CLSEventLog/CLSEventLogEvent.h"

#include <functional>
#include <string_view>

CLSEventLogEvent::CLSEventLogEvent(uint64_t priority, uint64_t timestamp, std::string key,
                                   std::optional<kw::Data> payload)
    : priority_(priority),
      timestamp_(timestamp),
      key_(std::move(key)),
      payload_(std::move(payload)) {}

kw::Data CLSEventLogEvent::eventData() const {
  // Example: timestamp 5, key "tap" and the 3-byte payload "abc" give 5 TAB tap TAB 3 TAB abc LF;
  // with no payload the line is 5 TAB tap LF.
  std::string head = std::to_string(static_cast<long long>(timestamp_));
  head += '\t';
  head += key_;
  if (payload_) {
    head += '\t';
    head += std::to_string(static_cast<unsigned long>(payload_->size()));
    head += '\t';
  }
  kw::Data line(head.begin(), head.end());
  if (payload_) line.insert(line.end(), payload_->begin(), payload_->end());
  line.push_back('\n');
  return line;
}

bool CLSEventLogEvent::isEqual(const CLSEventLogEvent& other) const {
  return priority_ == other.priority_ && timestamp_ == other.timestamp_ && key_ == other.key_ &&
         payload_ == other.payload_;
}

uint64_t CLSEventLogEvent::hash() const {
  const uint64_t keyHash = std::hash<std::string>{}(key_);
  uint64_t payloadHash = 0;
  if (payload_) {
    // The payload bytes are hashed through a string_view, so no string copy is made; an absent
    // payload contributes 0.
    payloadHash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(payload_->data()), payload_->size()));
  }
  return priority_ + 2 * timestamp_ + 4 * keyHash + 8 * payloadHash;
}
