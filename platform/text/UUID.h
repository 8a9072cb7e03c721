// Random (version 4) UUIDs and the standard textual form of UUIDs: 36 characters, groups of
// 8, 4, 4, 4 and 12 hexadecimal digits joined by "-". The platform prints them in upper case;
// callers whose peers expect lower case ask for it.
//
// Randomness: the bytes come from OpenSSL's generator. Should it fail, they come from the
// kernel (getrandom), the source that generator is seeded from. Should that fail too (a
// kernel without the call), the bytes are the SHA-256 of the time, the process and a counter:
// still distinct from every other identifier made on this host, though not unpredictable.
// Making a UUID therefore never fails.
//
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Hex.h"

namespace kw {

using UUIDBytes = std::array<uint8_t, 16>;

// 16 random bytes with the version (4) and variant (RFC 4122) bits set.
UUIDBytes makeRandomUUID();

// The textual form of 16 bytes.
std::string UUIDString(const UUIDBytes& bytes, LetterCase letterCase = LetterCase::Upper);

// A new random UUID in textual form.
std::string randomUUIDString(LetterCase letterCase = LetterCase::Upper);

// The bytes of a UUID in textual form (either letter case); nullopt for any other text.
std::optional<UUIDBytes> parseUUID(std::string_view text);

// Replaces OpenSSL's generator and the kernel call as sources of random bytes (nullptr
// restores each). A source answers false when it cannot give the bytes asked for. For tests
// of the fallbacks.
using RandomSource = bool (*)(uint8_t* bytes, size_t count);
void setRandomSourcesForTesting(RandomSource generator, RandomSource kernel);

}  // namespace kw
