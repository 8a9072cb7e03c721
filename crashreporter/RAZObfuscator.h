// RAZObfuscator: the kit registry's encoding of kit settings in Info.plist: a dictionary's
// keyed archive (platform/foundation KeyedArchiver) as Base64 text, carried as data.
// Decoding takes what the Info.plist holds: anything malformed raises "InvalidObfuscatedData".
// Stateless; thread-safe.
#pragma once

#include "platform/foundation/Value.h"

class RAZObfuscator {
 public:
  static kw::Data obfuscatedDataFromDictionary(const kw::Dictionary& dictionary);
  // Raises "InvalidObfuscatedData": "Attempting to deobfuscate nil or empty data." for empty
  // data, "Improperly obfuscated data." for anything that is not Base64 of a keyed archive of
  // a dictionary.
  static kw::Dictionary dictionaryWithObfuscatedData(const kw::Data& data);
};
