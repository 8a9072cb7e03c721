#include "crashreporter/RAZObfuscator.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/text/Base64.h"

kw::Data RAZObfuscator::obfuscatedDataFromDictionary(const kw::Dictionary& dictionary) {
  auto archive = kw::archivedDataWithRootObject(kw::Value(dictionary));
  if (!archive.ok()) return {};
  std::string text = kw::base64Encode(archive.value());
  return kw::Data(text.begin(), text.end());
}

kw::Dictionary RAZObfuscator::dictionaryWithObfuscatedData(const kw::Data& data) {
  if (data.empty()) {
    kw::raise("InvalidObfuscatedData", "Attempting to deobfuscate nil or empty data.");
  }
  auto archive =
      kw::base64Decode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (archive) {
    auto value = kw::unarchiveObjectWithData(*archive);
    if (value.ok() && value.value().isDictionary()) return *value.value().asDictionary();
  }
  kw::raise("InvalidObfuscatedData", "Improperly obfuscated data.");
}
