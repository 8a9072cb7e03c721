#include "tagmanager/functions/TAGHashMacro.h"

#include <exception>
#include <optional>

#include "platform/foundation/Exception.h"
#include "platform/text/Digest.h"
#include "tagmanager/TAGDuzStringEncoding.h"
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

kw::Data TAGHashMacro::hash(std::span<const uint8_t> bytes, const std::string& algorithm) const {
  auto found = hashAlgorithms_.find(algorithm);
  if (found == hashAlgorithms_.end() || !found->second) {
    throw kw::Exception("NoSuchAlgorithmException", "Unknown algorithm" + algorithm);
  }
  return found->second->hashData(bytes);
}

TAGPValuePtr TAGHashMacro::evaluate(const Arguments& arguments) {
  const TAGPValue* arg0 = argument(arguments, arg0Key());
  if (!arg0 || isDefaultValue(arg0)) return TAGTypes::defaultValue();
  const std::string input = TAGTypes::text(TAGTypes::valueToString(arg0));
  const TAGPValue* algorithmValue = argument(arguments, algorithmKey());
  const std::string algorithm =
      algorithmValue ? TAGTypes::text(TAGTypes::valueToString(algorithmValue)) : "MD5";
  const TAGPValue* formatValue = argument(arguments, inputFormatKey());
  const std::string inputFormat =
      formatValue ? TAGTypes::text(TAGTypes::valueToString(formatValue)) : "text";
  if (inputFormat != "text" && inputFormat != "base16") {
    TAGLog::error("Hash: unknown input format: " + inputFormat);
    return TAGTypes::defaultValue();
  }
  try {
    // Base16 input that does not decode fails here, with the hash's other failures.
    const kw::Data bytes =
        inputFormat == "text" ? kw::Data(input.begin(), input.end()) : TAGBase16::decode(input);
    return valueOf(kw::Value(TAGBase16::encode(hash(bytes, algorithm))));
  } catch (const std::exception&) {
    TAGLog::error("Hash error. Algorithm: " + algorithm);
    return TAGTypes::defaultValue();
  }
}
