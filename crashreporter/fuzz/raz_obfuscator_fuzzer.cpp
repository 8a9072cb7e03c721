// Obfuscated kit settings from an Info.plist: as Base64 text, and as the keyed archive inside.
#include <cstddef>
#include <cstdint>

#include "crashreporter/RAZObfuscator.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/text/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Data bytes(data, data + size);
  auto archive = kw::unarchiveObjectWithData(bytes);
  if (archive.ok()) (void)archive.value().description();
  // Each input runs twice, as raw bytes and then as their Base64 text, so the decoder also meets
  // valid Base64 around any archive.
  for (const kw::Data& input : {bytes, [&] {
                                  std::string text = kw::base64Encode(bytes);
                                  return kw::Data(text.begin(), text.end());
                                }()}) {
    try {
      (void)RAZObfuscator::dictionaryWithObfuscatedData(input);
    } catch (const kw::Exception& e) {
      if (e.name() != "InvalidObfuscatedData") __builtin_trap();
    }
  }
  return 0;
}
