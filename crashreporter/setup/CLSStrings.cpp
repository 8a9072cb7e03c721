/*
 * Thin wrappers over the platform's hex, digest, UUID and device-profile modules that produce the
 * crash reporter's string forms. Only the sysctl text is copied into the crash context's read-only
 * store.
 */
#include "crashreporter/setup/CLSStrings.h"

#include "crashreporter/setup/CLSContextStore.h"
#include "platform/device/DeviceProfile.h"
#include "platform/text/Ascii.h"
#include "platform/text/Digest.h"
#include "platform/text/Hex.h"
#include "platform/text/UUID.h"

std::string CLSHexStringFromData(const kw::Data& data) {
  return kw::hexEncode(data);
}

std::string CLSSHA1Hex(const uint8_t* bytes, size_t length) {
  return kw::digestHex(kw::DigestAlgorithm::SHA1, std::span(bytes, length));
}

std::string CLSSHA1Hex(std::string_view text) {
  return kw::digestHex(kw::DigestAlgorithm::SHA1, text);
}

std::string CLSSHA1Hex(std::string_view first, std::string_view second) {
  // The second text goes first: ("ab", "cd") hashes "cdab".
  std::string joined(second);
  joined.append(first);
  return CLSSHA1Hex(joined);
}

std::string CLSGenerateUUIDString() {
  return kw::randomUUIDString(kw::LetterCase::Upper);
}

std::string CLSSessionFileName(std::string_view sessionIdentifier) {
  std::string name;
  name.reserve(sessionIdentifier.size());
  for (char c : sessionIdentifier) {
    // Hyphens are dropped and the rest is lowercased: "AB-12-cd" becomes "ab12cd".
    if (c != '-') name.push_back(kw::ascii::toLower(c));
  }
  return name;
}

const char* CLSContextCopySysctlString(const char* name) {
  // A null name returns null without asking the device profile.
  if (name == nullptr) return nullptr;
  std::optional<std::string> value = kw::DeviceProfile::current().sysctlString(name);
  return value ? CLSContextCopyString(value->c_str()) : nullptr;
}
