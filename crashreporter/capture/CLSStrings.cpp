/*
 * Text helpers outside the crash path: hex encoding, SHA-1 digests as hex, random version-4 UUID
 * text, session file names and copies of sysctl strings into the context.
 */
#include "crashreporter/capture/CLSStrings.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdio>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSMemory.h"
#include "platform/device/DeviceProfile.h"

std::string CLSHexStringFromData(const kw::Data& data) {
  // One extra byte for the terminator CLSHexEncode writes, cut off by the resize; empty data gives
  // an empty string.
  std::string text(data.size() * 2 + 1, '\0');
  CLSHexEncode(data.data(), data.size(), text.data());
  text.resize(data.size() * 2);
  return text;
}

std::string CLSSHA1Hex(const uint8_t* bytes, size_t length) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(bytes, length, digest);
  char text[2 * SHA_DIGEST_LENGTH + 1];
  CLSHexEncode(digest, sizeof(digest), text);
  return text;
}

std::string CLSSHA1Hex(std::string_view text) {
  return CLSSHA1Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string CLSSHA1Hex(std::string_view first, std::string_view second) {
  // The second part comes first: this hashes second followed by first.
  std::string joined(second);
  joined.append(first);
  return CLSSHA1Hex(joined);
}

std::string CLSGenerateUUIDString() {
  uint8_t b[16] = {};
  if (RAND_bytes(b, sizeof(b)) != 1) {
    // The generator is seeded from the kernel; failing here means it has no entropy at all.
    FILE* random = fopen("/dev/urandom", "rb");
    if (random != nullptr) {
      size_t ignored = fread(b, 1, sizeof(b), random);
      (void)ignored;
      fclose(random);
    }
  }
  // Sets the UUID version (4) and variant bits, as RFC 4122 lays them out for random UUIDs.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  char text[37];
  // Uppercase 8-4-4-4-12 groups: 32 digits and 4 hyphens fill 36 of the 37 bytes.
  snprintf(text, sizeof(text),
           "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string CLSSessionFileName(std::string_view sessionIdentifier) {
  std::string name;
  name.reserve(sessionIdentifier.size());
  for (char c : sessionIdentifier) {
    // Drops hyphens and lowercases: "AB12-CD" gives "ab12cd".
    if (c != '-') name.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

const char* CLSContextCopySysctlString(const char* name) {
  if (name == nullptr) return nullptr;
  std::optional<std::string> value = kw::DeviceProfile::current().sysctlString(name);
  // Null for a null name or when the profile has no value.
  return value ? CLSContextCopyString(value->c_str()) : nullptr;
}

int CLSHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks any non-hexadecimal character.
  return -1;
}
