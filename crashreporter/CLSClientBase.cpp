/*
 * Sets up what the crash reporter's API clients share. The constructor puts the default request
 * headers on a web client. The delegate forwarders answer application facts, with empty fallbacks
 * when no delegate is set. The header helpers write dictionaries as brace-and-quote text, and
 * headerDataForData enciphers that text. The cipher key comes from newHashedKeyWithSeed over the
 * API key and bundle identifier, so each enciphering call reads both through the delegate at that
 * moment; between calls only the web client and a weak delegate reference are kept.
 */
#include "crashreporter/CLSClientBase.h"

#include <openssl/evp.h>

#include "platform/foundation/Format.h"
#include "platform/text/Digest.h"

namespace {

// A string value is written as its own text; any other kind of value falls back to its
// description, which headerStringForDictionary still wraps in quotes.
std::string toText(const kw::Value& value) {
  if (value.isString()) return *value.asString();
  return value.description();
}

kw::Data bytesOf(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

// Answers nullopt unless the key is exactly 32 bytes, the AES-256 key length. The output buffer is
// the input plus one 16-byte block because padding can add up to a whole block when enciphering;
// when deciphering, the result shrinks instead.
std::optional<kw::Data> runCipher(const kw::Data& data, std::string_view key, bool encrypt) {
  if (key.size() != 32) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  kw::Data out(data.size() + 16);
  int written = 0;
  int final = 0;
  // The chain stops at the first failing step, and the context is freed on both paths before the
  // outcome is checked.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                              encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 1) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &written, data.data(),
                             static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + written, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // written + final is the real length: enciphering 20 bytes, Update writes 16 and Final writes
  // the padded last block of 16, giving 32.
  out.resize(static_cast<size_t>(written + final));
  return out;
}

}  // namespace

// Each header is added once to the web client made for baseURL, so every request sent through it
// carries them; the build version header is a fixed text.
CLSClientBase::CLSClientBase(std::string baseURL)
    : webClient_(CLSWebClient::initWithURL(std::move(baseURL))) {
  webClient_->addValueForHeader(kCLSDeveloperToken, "X-DURODEZAZAR-DEVELOPER-TOKEN");
  webClient_->addValueForHeader(std::string("Durodezazar iOS SDK/") + kCLSClientVersion,
                                "User-Agent");
  webClient_->addValueForHeader("Durodezazar iOS SDK", "X-DURODEZAZAR-API-CLIENT-TYPE");
  webClient_->addValueForHeader(kCLSClientVersion, "X-DURODEZAZAR-API-CLIENT-VERSION");
  webClient_->addValueForHeader(kCLSClientVersion, "X-DURODEZAZAR-API-CLIENT-DISPLAY-VERSION");
  webClient_->addValueForHeader("44", "X-DURODEZAZAR-API-CLIENT-BUILD-VERSION");
}

// Makes one forwarder per fact: the weak delegate is locked for the call, and when it is gone the
// fallback is converted to the return type, e.g. "" for strings and 0 for deviceState.
#define CLS_FORWARD(type, name, fallback)  \
  type CLSClientBase::name() const {       \
    auto d = clientDelegate();             \
    return d ? d->name() : type(fallback); \
  }
CLS_FORWARD(std::string, APIKey, "")
CLS_FORWARD(std::string, bundleId, "")
CLS_FORWARD(std::string, applicationName, "")
CLS_FORWARD(std::string, bundleVersion, "")
CLS_FORWARD(std::optional<std::string>, shortBundleVersion, std::nullopt)
CLS_FORWARD(std::optional<CLSExecutableSlices>, executableSlices, std::nullopt)
CLS_FORWARD(std::optional<CLSExecutableSlices>, alternateExecutableSlices, std::nullopt)
CLS_FORWARD(std::string, minimumSDKVersion, "")
CLS_FORWARD(std::string, builtSDKVersion, "")
CLS_FORWARD(uint32_t, deviceState, 0)
#undef CLS_FORWARD

std::string CLSClientBase::instanceIdentifier() const {
  // The alternate slices are only asked for when the primary ones are absent.
  auto slices = executableSlices();
  if (!slices) slices = alternateExecutableSlices();
  if (!slices) return "(unknown)";
  std::string joined;
  for (const auto& [architecture, uuid] : *slices) joined += uuid;  // ordered by architecture
  // The UUIDs are joined with no separator before hashing, so a change to any slice's UUID changes
  // the identifier.
  return kw::digestHex(kw::DigestAlgorithm::SHA1, joined);
}

std::string CLSClientBase::sourceString() const {
  auto d = clientDelegate();
  // Without a delegate the source is "0".
  return kw::format("%d", d ? d->deliveryMechanism() : 0);
}

std::optional<kw::Data> CLSClientBase::identificationData() const {
  auto d = clientDelegate();
  if (!d) return std::nullopt;
  // An empty identification dictionary also answers nullopt, through headerDataForDictionary.
  return headerDataForDictionary(d->identificationDictionary());
}

std::string CLSClientBase::headerStringForDictionary(const kw::Dictionary& dictionary) {
  std::string text = "{";
  for (const auto& [key, value] : dictionary) {
    text += "\"" + key + "\":\"" + toText(value) + "\",";
  }
  // Drops the comma after the last pair, e.g. {"a":"1","b":"2"}; with no pairs the text is "{}".
  if (!dictionary.empty()) text.pop_back();
  return text + "}";
}

std::optional<kw::Data> CLSClientBase::headerDataForDictionary(
    const kw::Dictionary& dictionary) const {
  if (dictionary.empty()) return std::nullopt;
  return headerDataForData(bytesOf(headerStringForDictionary(dictionary)));
}

kw::Data CLSClientBase::headerDataForArray(const kw::Array& dictionaries) const {
  std::string text = "[";
  for (size_t i = 0; i < dictionaries.size(); ++i) {
    if (i > 0) text += ",";
    const kw::Dictionary* entry = dictionaries[i].asDictionary();
    // An entry that is not a dictionary is written as "{}", so the array keeps one element per
    // input entry.
    text += headerStringForDictionary(entry ? *entry : kw::Dictionary{});
  }
  text += "]";
  return headerDataForData(bytesOf(text));
}

kw::Data CLSClientBase::headerDataForData(const kw::Data& data) const {
  // The key is derived again on each call from the delegate's current API key and bundle
  // identifier.
  std::string key = newHashedKeyWithSeed(APIKey(), bundleId());
  auto out = encrypt(data, key);
  // The key is never kept beyond the call.
  std::fill(key.begin(), key.end(), '\0');
  // A cipher failure, such as a key of the wrong length, gives empty data rather than nullopt.
  return out.value_or(kw::Data{});
}

std::string CLSClientBase::newHashedKeyWithSeed(std::string_view seed, std::string_view salt) {
  std::string material(seed);
  material += salt;
  // SHA-1 gives 40 hex characters; the first 32 are kept and used directly as the 32 key bytes.
  return kw::digestHex(kw::DigestAlgorithm::SHA1, material).substr(0, 32);
}

std::optional<kw::Data> CLSClientBase::encrypt(const kw::Data& data, std::string_view key) {
  return runCipher(data, key, true);
}

std::optional<kw::Data> CLSClientBase::decrypt(const kw::Data& data, std::string_view key) {
  return runCipher(data, key, false);
}
