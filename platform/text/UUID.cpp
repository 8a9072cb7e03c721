/*
 * Makes version 4 UUIDs and reads and writes their 36-character text. randomBytes tries the
 * OpenSSL generator, then getrandom, then a SHA-256 of the time, the process and a counter,
 * stopping at the first that succeeds. The first two sources sit in atomics that
 * setRandomSourcesForTesting replaces and a registered test reset restores.
 */
#include "platform/text/UUID.h"

#include <openssl/rand.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/foundation/Singleton.h"
#include "platform/text/Digest.h"

namespace kw {
namespace {

bool generatorBytes(uint8_t* bytes, size_t count) {
  return RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

bool kernelBytes(uint8_t* bytes, size_t count) {
  size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked, so it is called until all are filled; an
    // interrupted call is retried, and a result of 0 or another error is failure.
    const ssize_t got = getrandom(bytes + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<size_t>(got);
  }
  return true;
}

// Atomic, so that a test swapping sources does not race with threads making UUIDs.
std::atomic<RandomSource> gGenerator{&generatorBytes};
std::atomic<RandomSource> gKernel{&kernelBytes};
[[maybe_unused]] const bool gSourcesReset =
    registerTestReset([] { setRandomSourcesForTesting(nullptr, nullptr); });

// Distinct on this host: the time, the process and a counter that never repeats in it.
void uniqueBytes(uint8_t* bytes, size_t count) {
  // Shared by every call, so two seeds in one process differ at least in their sequence.
  static std::atomic<uint64_t> counter{0};
  struct {
    int64_t nanoseconds;
    int64_t steady;
    pid_t process;
    uint64_t sequence;
  } seed{std::chrono::system_clock::now().time_since_epoch().count(),
         std::chrono::steady_clock::now().time_since_epoch().count(), getpid(),
         counter.fetch_add(1)};
  const Data hash = digest(DigestAlgorithm::SHA256,
                           std::span(reinterpret_cast<const uint8_t*>(&seed), sizeof seed));
  // The 32-byte hash covers 16 bytes outright; longer requests repeat it, and an empty hash gives
  // zeros.
  for (size_t i = 0; i < count; ++i) bytes[i] = hash.empty() ? 0 : hash[i % hash.size()];
}

void randomBytes(uint8_t* bytes, size_t count) {
  if (gGenerator.load()(bytes, count)) return;
  if (gKernel.load()(bytes, count)) return;
  uniqueBytes(bytes, count);
}

}  // namespace

UUIDBytes makeRandomUUID() {
  UUIDBytes bytes{};
  randomBytes(bytes.data(), bytes.size());
  // Sets the high nibble of byte 6 to 4: 0xA7 becomes 0x47.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Sets the top two bits of byte 8 to 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string UUIDString(const UUIDBytes& bytes, LetterCase letterCase) {
  std::string text(36, '-');
  char* out = text.data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The text starts as all "-", so skipping one position before bytes 4, 6, 8 and 10 leaves
    // hyphens at offsets 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++out;  // past a hyphen
    out = hexEncodeTo(std::span(&bytes[i], 1), out, letterCase);
  }
  return text;
}

std::string randomUUIDString(LetterCase letterCase) {
  return UUIDString(makeRandomUUID(), letterCase);
}

std::optional<UUIDBytes> parseUUID(std::string_view text) {
  // 32 digits and 4 hyphens fill exactly 36 characters, so every read below stays inside the text.
  if (text.size() != 36) return std::nullopt;
  UUIDBytes bytes{};
  size_t at = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != '-') return std::nullopt;
    }
    const int high = hexDigitValue(text[at]);
    const int low = hexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
    at += 2;
  }
  return bytes;
}

void setRandomSourcesForTesting(RandomSource generator, RandomSource kernel) {
  gGenerator.store(generator ? generator : &generatorBytes);
  gKernel.store(kernel ? kernel : &kernelBytes);
}

}  // namespace kw
