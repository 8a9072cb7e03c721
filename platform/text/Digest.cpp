/*
 * Maps each DigestAlgorithm to its OpenSSL EVP descriptor and hashes the bytes in one EVP_Digest
 * call, trimming a maximum-size buffer to the length OpenSSL reports. The text overloads view the
 * string's bytes in place, and the hex forms pass the digest through hexEncode.
 */
#include "platform/text/Digest.h"

#include <openssl/evp.h>

namespace kw {
namespace {

const EVP_MD* evpAlgorithm(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return EVP_md5();
    case DigestAlgorithm::SHA1:
      return EVP_sha1();
    case DigestAlgorithm::SHA256:
      return EVP_sha256();
    case DigestAlgorithm::SHA384:
      return EVP_sha384();
    case DigestAlgorithm::SHA512:
      return EVP_sha512();
  }
  // Reached only for a value outside the enumerators, which is then hashed as SHA-256.
  return EVP_sha256();
}

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

size_t digestSize(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return 16;
    case DigestAlgorithm::SHA1:
      return 20;
    case DigestAlgorithm::SHA256:
      return 32;
    case DigestAlgorithm::SHA384:
      return 48;
    case DigestAlgorithm::SHA512:
      return 64;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

Data digest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes) {
  // EVP_MAX_MD_SIZE is room enough for any EVP digest; the resize below shrinks the buffer to what
  // was written, 20 bytes for SHA-1.
  Data out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, evpAlgorithm(algorithm),
                 nullptr) != 1) {
    // Only a library built without the algorithm refuses; an empty digest says so.
    return {};
  }
  out.resize(length);
  return out;
}

Data digest(DigestAlgorithm algorithm, std::string_view bytes) {
  return digest(algorithm, bytesOf(bytes));
}

std::string digestHex(DigestAlgorithm algorithm, std::span<const uint8_t> bytes,
                      LetterCase letterCase) {
  return hexEncode(digest(algorithm, bytes), letterCase);
}

std::string digestHex(DigestAlgorithm algorithm, std::string_view bytes, LetterCase letterCase) {
  return digestHex(algorithm, bytesOf(bytes), letterCase);
}

}  // namespace kw
