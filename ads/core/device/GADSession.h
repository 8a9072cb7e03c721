// GADSession: the SDK session of this process. Its identifier is drawn once, when the session
// is made: bytes 8 to 15 of the MD5 digest of a fresh UUID, read as a little-endian unsigned
// 64-bit number. Thread-safe (the identifier never changes after creation, except through the
// plain setter).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class GADSession {
 public:
  GADSession();

  uint64_t sessionID() const { return sessionID_.load(); }
  void setSessionID(uint64_t sessionID) { sessionID_.store(sessionID); }
  // The identifier as unsigned decimal text.
  std::string sessionIDAsString() const { return std::to_string(sessionID()); }

 private:
  std::atomic<uint64_t> sessionID_;
};
