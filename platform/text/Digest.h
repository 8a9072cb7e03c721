// Message digests (MD5, SHA-1, SHA-256, SHA-384, SHA-512) over OpenSSL's EVP interface, as raw
// bytes or as hexadecimal text. MD5 and SHA-1 are here for the identifiers and hashes that peers
// expect in those forms, not for security.
//
// Pure functions; thread-safe. They allocate, so they are not for the crash path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/text/Hex.h"

namespace kw {

enum class DigestAlgorithm { MD5, SHA1, SHA256, SHA384, SHA512 };

// The size in bytes of the algorithm's digest: 16, 20, 32, 48 or 64.
size_t digestSize(DigestAlgorithm algorithm);

// The digest of `bytes` (digestSize bytes; empty only from an OpenSSL built without the
// algorithm).
Data digest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes);
// The digest of a text's bytes (UTF-8 for texts of the system).
Data digest(DigestAlgorithm algorithm, std::string_view bytes);

// The digest as 2 * digestSize hexadecimal digits.
std::string digestHex(DigestAlgorithm algorithm, std::span<const uint8_t> bytes,
                      LetterCase letterCase = LetterCase::Lower);
std::string digestHex(DigestAlgorithm algorithm, std::string_view bytes,
                      LetterCase letterCase = LetterCase::Lower);

}  // namespace kw
