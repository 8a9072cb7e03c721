/*
 * Hashes one argument with an algorithm chosen by name. evaluate() gathers the input, the
 * algorithm name and the input format, and turns the input into bytes. hash() then looks the name
 * up in this instance's map and runs that entry's hashData(). The constructor fills the map with
 * five entries. setHashAlgorithms() replaces the whole map, so afterwards only the new names
 * resolve.
 */
#include "tagmanager/functions/TAGHashMacro.h"

#include <exception>
#include <optional>

#include "platform/text/Digest.h"
#include "tagmanager/support/TAGDuzStringEncoding.h"
#include "tagmanager/support/TAGLog.h"

kw::Data TAGMD5HashAlgorithm::hashData(std::span<const uint8_t> data) const {
  return kw::digest(kw::DigestAlgorithm::MD5, data);
}
kw::Data TAGSha1HashAlgorithm::hashData(std::span<const uint8_t> data) const {
  return kw::digest(kw::DigestAlgorithm::SHA1, data);
}
kw::Data TAGSha256HashAlgorithm::hashData(std::span<const uint8_t> data) const {
  return kw::digest(kw::DigestAlgorithm::SHA256, data);
}
kw::Data TAGSha384HashAlgorithm::hashData(std::span<const uint8_t> data) const {
  return kw::digest(kw::DigestAlgorithm::SHA384, data);
}
kw::Data TAGSha512HashAlgorithm::hashData(std::span<const uint8_t> data) const {
  return kw::digest(kw::DigestAlgorithm::SHA512, data);
}

TAGHashMacro::TAGHashMacro()
    : TAGFunctionCallImplementation(std::string(functionId()), KeySet{std::string(arg0Key())}),
      hashAlgorithms_{{"MD5", std::make_shared<TAGMD5HashAlgorithm>()},
                      {"SHA-1", std::make_shared<TAGSha1HashAlgorithm>()},
                      {"SHA-256", std::make_shared<TAGSha256HashAlgorithm>()},
                      {"SHA-384", std::make_shared<TAGSha384HashAlgorithm>()},
                      {"SHA-512", std::make_shared<TAGSha512HashAlgorithm>()}} {}

kw::Result<kw::Data> TAGHashMacro::hash(std::span<const uint8_t> bytes,
                                        const std::string& algorithm) const {
  auto found = hashAlgorithms_.find(algorithm);
  // A name mapped to a null pointer fails like a missing name instead of being dereferenced.
  if (found == hashAlgorithms_.end() || !found->second) {
    return kw::Error::make("NoSuchAlgorithmException", 0, "Unknown algorithm" + algorithm);
  }
  return found->second->hashData(bytes);
}

namespace {

TAGPValuePtr hashFailed(const std::string& algorithm) {
  TAGLog::error("Hash error. Algorithm: " + algorithm);
  return TAGTypes::defaultValue();
}

}  // namespace

kw::Result<TAGPValuePtr> TAGHashMacro::evaluate(const Arguments& arguments) {
  const TAGPValue* arg0 = argument(arguments, arg0Key());
  // A missing arg0 or the shared default value returns the default value with no log line, before
  // the format or the algorithm is looked at.
  if (!arg0 || isDefaultValue(arg0)) return TAGTypes::defaultValue();
  const std::string input = TAGTypes::text(TAGTypes::valueToString(arg0));
  const TAGPValue* algorithmValue = argument(arguments, algorithmKey());
  // Names match exactly under the map's string ordering, so "md5" or "SHA256" is unknown and fails
  // in hash().
  const std::string algorithm =
      algorithmValue ? TAGTypes::text(TAGTypes::valueToString(algorithmValue)) : "MD5";
  const TAGPValue* formatValue = argument(arguments, inputFormatKey());
  const std::string inputFormat =
      formatValue ? TAGTypes::text(TAGTypes::valueToString(formatValue)) : "text";
  // The format is checked before any decoding, so an unknown format is logged as a format error
  // even when the algorithm is also unknown.
  if (inputFormat != "text" && inputFormat != "base16") {
    TAGLog::error("Hash: unknown input format: " + inputFormat);
    return TAGTypes::defaultValue();
  }
  kw::Data bytes;
  if (inputFormat == "text") {
    bytes.assign(input.begin(), input.end());
  } else {
    try {
      bytes = TAGBase16::decode(input);
    } catch (const std::exception&) {
      // Base16 input that does not decode fails as the hash's other failures do.
      return hashFailed(algorithm);
    }
  }
  const kw::Result<kw::Data> digest = hash(bytes, algorithm);
  if (!digest.ok()) return hashFailed(algorithm);
  // The digest bytes are written as base16, two characters per byte; an MD5 digest of 16 bytes
  // becomes 32 characters.
  return valueOf(kw::Value(TAGBase16::encode(digest.value())));
}
