// CLSUUID: the session identifier, 16 bytes made from the time, a process-wide sequence
// number, the process id and a per-install segment, printed in the crash reporter's own
// UUID-like form. Thread-safe: identifiers made concurrently get distinct sequence numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class CLSUUID {
 public:
  // A new identifier, or nullptr when the segment has 5 bytes or fewer or the time is not
  // positive.
  static std::shared_ptr<CLSUUID> generateWithSegmentData(const kw::Data& segment);
  static std::shared_ptr<CLSUUID> initWithSegmentData(const kw::Data& segment);

  // Big-endian: seconds since 1970 (4), milliseconds (2), sequence (2), low 16 bits of the
  // pid (2), the first 6 segment bytes (6).
  const std::array<uint8_t, 16>& data() const { return data_; }
  // "%08X%04X-%04X-%04X-%08X%04X" of the byte groups 0-3, 4-5, 6-7, 8-9, 10-13, 14-15.
  std::string stringValue() const;
  std::string description() const { return stringValue(); }

  // Restarts the sequence (tests).
  static void resetSequenceForTesting();

 private:
  std::array<uint8_t, 16> data_{};
};
