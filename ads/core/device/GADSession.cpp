/*
 * Draws the session identifier from a digest of a random UUID, once, in the constructor.
 */
#include "ads/core/device/GADSession.h"

#include "platform/text/Digest.h"
#include "platform/text/UUID.h"

namespace {

uint64_t drawSessionID() {
  const kw::UUIDBytes uuid = kw::makeRandomUUID();
  const kw::Data digest =
      kw::digest(kw::DigestAlgorithm::MD5, std::span<const uint8_t>(uuid.data(), uuid.size()));
  uint64_t id = 0;
  // Byte 15 is shifted in first and ends up most significant; bytes 0 to 7 are unused.
  for (int i = 15; i >= 8; --i) id = (id << 8) | digest[static_cast<size_t>(i)];
  return id;
}

}  // namespace

GADSession::GADSession() : sessionID_(drawSessionID()) {}
