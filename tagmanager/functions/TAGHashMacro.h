// "_hsh" (TAGHashMacro): the digest of "arg0" in upper-case hexadecimal, with the algorithm
// "algorithm" ("MD5", the default, "SHA-1", "SHA-256", "SHA-384" or "SHA-512", exactly) over
// the bytes of "input_format" ("text", the default, UTF-8, or "base16"). Every failure (an
// unknown format or algorithm, base16 input that does not decode) is logged and gives the
// default value; nothing leaves evaluate(). Cacheable.
//
// TAGHashAlgorithm and its five implementations compute one digest each over OpenSSL.
// Not thread-safe while setHashAlgorithms() runs; the runtime calls it under its lock.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGHashAlgorithm {
 public:
  virtual ~TAGHashAlgorithm() = default;
  virtual kw::Data hashData(std::span<const uint8_t> data) const = 0;
};

class TAGMD5HashAlgorithm : public TAGHashAlgorithm {
 public:
  kw::Data hashData(std::span<const uint8_t> data) const override;
};
class TAGSha1HashAlgorithm : public TAGHashAlgorithm {
 public:
  kw::Data hashData(std::span<const uint8_t> data) const override;
};
class TAGSha256HashAlgorithm : public TAGHashAlgorithm {
 public:
  kw::Data hashData(std::span<const uint8_t> data) const override;
};
class TAGSha384HashAlgorithm : public TAGHashAlgorithm {
 public:
  kw::Data hashData(std::span<const uint8_t> data) const override;
};
class TAGSha512HashAlgorithm : public TAGHashAlgorithm {
 public:
  kw::Data hashData(std::span<const uint8_t> data) const override;
};

class TAGHashMacro : public TAGFunctionCallImplementation {
 public:
  using HashAlgorithms = std::map<std::string, std::shared_ptr<TAGHashAlgorithm>, std::less<>>;

  static constexpr std::string_view functionId() { return "_hsh"; }
  static constexpr std::string_view arg0Key() { return "arg0"; }
  static constexpr std::string_view algorithmKey() { return "algorithm"; }
  static constexpr std::string_view inputFormatKey() { return "input_format"; }

  // With the five algorithms.
  TAGHashMacro();
  const HashAlgorithms& hashAlgorithms() const { return hashAlgorithms_; }
  void setHashAlgorithms(HashAlgorithms algorithms) { hashAlgorithms_ = std::move(algorithms); }

  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

  // The digest of `bytes` by the algorithm named `algorithm`; fails with domain
  // "NoSuchAlgorithmException" ("Unknown algorithm<name>") for a name not in the map.
  kw::Result<kw::Data> hash(std::span<const uint8_t> bytes, const std::string& algorithm) const;

 private:
  HashAlgorithms hashAlgorithms_;
};
