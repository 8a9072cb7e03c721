// CLSClientBase: what the crash reporter's API clients share: the web client with the default
// headers of every request, the application facts its delegate answers, the build instance
// identifier and the enciphered identification headers.
//
// Identification headers ("X-DURODEZAZAR-D", "X-DURODEZAZAR-E") are AES-256 in ECB mode with
// PKCS#7 padding and no initialisation vector, written as lowercase hexadecimal. The key is
// the first 32 characters of the lowercase hexadecimal SHA-1 of the API key followed by the
// bundle identifier (UTF-8), taken as 32 bytes of ASCII; a server (or a test) that knows both
// texts can therefore decipher them.
//
// Thread-safe as far as its delegate is: the client keeps no state beyond its web client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crashreporter/CLSWebClient.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "platform/foundation/Value.h"

// Answers of the application and the device that every API client needs.
class CLSClientDelegate {
 public:
  virtual ~CLSClientDelegate() = default;
  virtual std::string APIKey() = 0;
  virtual std::string bundleId() = 0;
  virtual std::string applicationName() = 0;
  virtual std::string bundleVersion() = 0;
  virtual std::optional<std::string> shortBundleVersion() = 0;
  virtual std::optional<CLSExecutableSlices> executableSlices() = 0;
  virtual std::optional<CLSExecutableSlices> alternateExecutableSlices() = 0;
  virtual std::string minimumSDKVersion() = 0;
  virtual std::string builtSDKVersion() = 0;
  // String keys to string values.
  virtual kw::Dictionary identificationDictionary() = 0;
  virtual int64_t deliveryMechanism() = 0;
  virtual uint32_t deviceState() = 0;
};

inline constexpr const char* kCLSDeveloperToken = "b2d71e9a4c0f36e8d5a94b1c7e02f6a3d8c15b90";
inline constexpr const char* kCLSClientVersion = "2.2.9";

class CLSClientBase {
 public:
  // Makes the web client for `baseURL` with the default headers.
  explicit CLSClientBase(std::string baseURL);
  virtual ~CLSClientBase() = default;

  const std::shared_ptr<CLSWebClient>& webClient() const { return webClient_; }
  void setWebClient(std::shared_ptr<CLSWebClient> client) { webClient_ = std::move(client); }
  std::shared_ptr<CLSClientDelegate> clientDelegate() const { return clientDelegate_.lock(); }
  void setClientDelegate(std::weak_ptr<CLSClientDelegate> d) { clientDelegate_ = std::move(d); }

  // The delegate's facts (empty answers without a delegate).
  std::string APIKey() const;
  std::string bundleId() const;
  std::string applicationName() const;
  std::string bundleVersion() const;
  std::optional<std::string> shortBundleVersion() const;
  std::optional<CLSExecutableSlices> executableSlices() const;
  std::optional<CLSExecutableSlices> alternateExecutableSlices() const;
  std::string minimumSDKVersion() const;
  std::string builtSDKVersion() const;
  uint32_t deviceState() const;

  // SHA-1 (lowercase hex) of the slice identifiers joined in architecture order; "(unknown)"
  // when neither slice dictionary exists.
  std::string instanceIdentifier() const;
  // The delivery mechanism as "%d".
  std::string sourceString() const;
  // The enciphered identification dictionary; nullopt when it is empty.
  std::optional<kw::Data> identificationData() const;

  // {"key":"value",...} in the dictionary's order, without escaping.
  static std::string headerStringForDictionary(const kw::Dictionary& dictionary);
  // Enciphered dictionary text; nullopt for an empty dictionary.
  std::optional<kw::Data> headerDataForDictionary(const kw::Dictionary& dictionary) const;
  // Enciphered "[{...},{...}]".
  kw::Data headerDataForArray(const kw::Array& dictionaries) const;
  // Enciphers with the key of the API key and bundle identifier; empty on a cipher failure.
  kw::Data headerDataForData(const kw::Data& data) const;
  // The 32-byte key (see the file comment).
  static std::string newHashedKeyWithSeed(std::string_view seed, std::string_view salt);
  // AES-256-ECB with PKCS#7 padding under a 32-byte key; nullopt on failure (tests decipher).
  static std::optional<kw::Data> encrypt(const kw::Data& data, std::string_view key);
  static std::optional<kw::Data> decrypt(const kw::Data& data, std::string_view key);

 private:
  std::shared_ptr<CLSWebClient> webClient_;
  std::weak_ptr<CLSClientDelegate> clientDelegate_;
};
