#include "crashreporter/setup/CLSUserDataSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/setup/CLSContextStore.h"
#include "crashreporter/setup/CLSException.h"
#include "crashreporter/setup/CLSStrings.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/text/Hex.h"

namespace {

CLSUserData* contextUserData() {
  return gCLSContext.writable ? &gCLSContext.writable->user : nullptr;
}

void runOnContextQueue(const std::function<void()>& work) {
  auto queue = CLSContextQueue();
  if (queue && !queue->isCurrent()) {
    queue->sync(work);
  } else {
    work();
  }
}

char* copyText(const char* text) {
  return text ? strdup(text) : nullptr;
}

// Room for `needed` entries. The old array stays allocated: the crash path may be reading it.
bool reserveEntries(uint32_t needed) {
  if (needed <= gCLSUserDataStore.capacity) return true;
  const uint32_t capacity =
      needed > 2 * gCLSUserDataStore.capacity ? needed : 2 * gCLSUserDataStore.capacity;
  auto* entries = static_cast<CLSCustomKeyEntry*>(calloc(capacity, sizeof(CLSCustomKeyEntry)));
  if (entries == nullptr) return false;
  if (gCLSUserDataStore.entries != nullptr)
    memcpy(entries, gCLSUserDataStore.entries, gCLSUserDataStore.count * sizeof(CLSCustomKeyEntry));
  __atomic_store_n(&gCLSUserDataStore.entries, entries, __ATOMIC_RELEASE);
  gCLSUserDataStore.capacity = capacity;
  return true;
}

void replaceText(char** slot, char* text) {
  free(__atomic_exchange_n(slot, text, __ATOMIC_ACQ_REL));
}

void storeIdentity(const char** slot, const std::optional<std::string>& text) {
  if (!CLSContextIsInitialized()) return;
  CLSStoreString(slot, text ? text->c_str() : nullptr, true);
}

void writeLogBytes(int fd, const char* bytes, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t written = pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
}

// Opens the user log afresh. Something else in its place (a damaged caches folder) is removed
// first: a pipe would hold the open until a reader came, and a link would send the log into
// the file it names.
int openFreshUserLog(const char* path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const int fd = open(path, kFlags, 0644);
  struct stat status {};
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
  if (fd >= 0) close(fd);
  struct stat existing {};
  if (lstat(path, &existing) != 0 || S_ISDIR(existing.st_mode) || unlink(path) != 0) return -1;
  return open(path, kFlags | O_EXCL, 0644);
}

}  // namespace

void CLSUserLogInitialize() {
  gCLSUserDataStore.logLimit = CLSUserLogLimit;
  gCLSUserDataStore.logState[0] = gCLSUserDataStore.logState[1] = 0;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  gCLSUserDataStore.clockBase =
      static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  const CLSUserData* user = contextUserData();
  if (gCLSUserDataStore.logFile >= 0) close(gCLSUserDataStore.logFile);
  gCLSUserDataStore.logFile = -1;
  if (user != nullptr && user->logPath != nullptr) {
    gCLSUserDataStore.logFile = openFreshUserLog(user->logPath);
  }
  gCLSUserDataStore.nextOverwrite = 0;
  __atomic_store_n(&gCLSUserDataStore.count, 0, __ATOMIC_RELEASE);
  reserveEntries(CLSCustomKeyDefaultLimit);
  gCLSUserDataStore.identifier = gCLSUserDataStore.name = gCLSUserDataStore.email = nullptr;
  gCLSUserDataStore.limits[0] = gCLSUserDataStore.limits[1] = CLSCustomKeyDefaultLimit;
}

void CLSUserDataReleaseForTesting() {
  const uint32_t count = __atomic_exchange_n(&gCLSUserDataStore.count, 0, __ATOMIC_ACQ_REL);
  for (uint32_t i = 0; i < count; ++i) {
    replaceText(&gCLSUserDataStore.entries[i].key, nullptr);
    replaceText(&gCLSUserDataStore.entries[i].value, nullptr);
  }
  for (const char** slot :
       {&gCLSUserDataStore.identifier, &gCLSUserDataStore.name, &gCLSUserDataStore.email}) {
    free(const_cast<char*>(__atomic_exchange_n(slot, nullptr, __ATOMIC_ACQ_REL)));
  }
}

void CLSStoreString(const char** slot, const char* text, bool encode) {
  if (slot == nullptr) return;
  const std::string stored = text == nullptr ? std::string("(null)")
                             : encode        ? CLSPercentEscape(text)
                                             : std::string(text);
  // The record keeps at most CLSFileStringLimit bytes of a text: an encoded one is cut here,
  // where it still decodes, rather than there, inside an escape.
  const size_t kept =
      encode ? CLSEncodedLengthWithin(stored.c_str(), CLSFileStringLimit) : stored.size();
  free(const_cast<char*>(
      __atomic_exchange_n(slot, strndup(stored.c_str(), kept), __ATOMIC_ACQ_REL)));
}

void CLSUserDataSetIdentifier(std::optional<std::string> identifier) {
  storeIdentity(&gCLSUserDataStore.identifier, identifier);
}
void CLSUserDataSetName(std::optional<std::string> name) {
  storeIdentity(&gCLSUserDataStore.name, name);
}
void CLSUserDataSetEmail(std::optional<std::string> email) {
  storeIdentity(&gCLSUserDataStore.email, email);
}

void CLSSetDevelopmentPlatformName(std::optional<std::string> name) {
  if (gCLSContext.writable) storeIdentity(&gCLSContext.writable->developmentPlatformName, name);
}
void CLSSetDevelopmentPlatformVersion(std::optional<std::string> version) {
  if (gCLSContext.writable) {
    storeIdentity(&gCLSContext.writable->developmentPlatformVersion, version);
  }
}

void CLSSetBatteryLevel(const char* level) {
  if (gCLSContext.writable) CLSStoreString(&gCLSContext.writable->batteryLevel, level, false);
}

std::string CLSCustomValueForInt(int32_t value) {
  return std::to_string(value);
}
std::string CLSCustomValueForBool(bool value) {
  return value ? "YES" : "NO";
}
std::string CLSCustomValueForFloat(double value) {
  char text[512];
  snprintf(text, sizeof(text), "%f", value);
  return text;
}

namespace {

// The byte that a "%XX" ending at `end` stands for, or -1 when no escape ends there.
int escapedByteEndingAt(const char* value, size_t end) {
  if (end < 3 || value[end - 3] != '%') return -1;
  const int high = kw::hexDigitValue(value[end - 2]);
  const int low = kw::hexDigitValue(value[end - 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// How many bytes a UTF-8 sequence starting with `lead` has (0 for a byte no sequence starts
// with).
size_t sequenceLength(int lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xf0 && lead <= 0xf7) return 4;
  if (lead >= 0xe0) return lead <= 0xef ? 3 : 0;
  return lead >= 0xc0 ? 2 : 0;
}

// `length` moved back so the escaped UTF-8 character it ends in is kept whole or not at all:
// the bytes of a cut character would no longer decode, and the whole value would be lost.
size_t withoutCutCharacter(const char* value, size_t length) {
  size_t end = length;
  size_t continuations = 0;
  int byte = escapedByteEndingAt(value, end);
  while (byte >= 0 && (byte & 0xc0) == 0x80 && continuations < 3) {
    end -= 3;
    ++continuations;
    byte = escapedByteEndingAt(value, end);
  }
  if (byte < 0xc0) return length;  // no escaped sequence start: nothing is cut
  return continuations + 1 < sequenceLength(byte) ? end - 3 : length;
}

}  // namespace

size_t CLSEncodedLengthWithin(const char* text, size_t limit) {
  size_t length = strnlen(text, limit + 1);
  if (length <= limit) return length;
  length = limit;
  // A cut inside "%XX" would leave a text that no longer decodes.
  for (size_t back = 1; back <= 2 && back <= length; ++back) {
    if (text[length - back] == '%') {
      length -= back;
      break;
    }
  }
  return withoutCutCharacter(text, length);
}

char* CLSCopyCustomValue(const char* value) {
  if (value == nullptr) return nullptr;
  return strndup(value, CLSEncodedLengthWithin(value, CLSCustomValueLimit));
}

void CLSCustomKeyTableSet(const char* fullKey, const char* value, uint32_t limit) {
  // Stored as the record keeps it, so that setting the same long key again finds it.
  const std::string keptKey(fullKey, CLSEncodedLengthWithin(fullKey, CLSFileStringLimit));
  const char* key = keptKey.c_str();
  const uint32_t count = gCLSUserDataStore.count;
  for (uint32_t i = 0; i < count; ++i) {
    if (strcmp(gCLSUserDataStore.entries[i].key, key) == 0) {
      replaceText(&gCLSUserDataStore.entries[i].value, CLSCopyCustomValue(value));
      return;
    }
  }
  if (count < limit) {
    if (!reserveEntries(count + 1)) return;
    gCLSUserDataStore.entries[count].key = copyText(key);
    gCLSUserDataStore.entries[count].value = CLSCopyCustomValue(value);
    // The entry is whole before the crash path can count it.
    __atomic_store_n(&gCLSUserDataStore.count, count + 1, __ATOMIC_RELEASE);
    return;
  }
  if (gCLSUserDataStore.nextOverwrite >= limit) gCLSUserDataStore.nextOverwrite = 0;
  if (count == 0) return;
  CLSCustomKeyEntry& entry = gCLSUserDataStore.entries[gCLSUserDataStore.nextOverwrite];
  replaceText(&entry.value, CLSCopyCustomValue(value));
  replaceText(&entry.key, copyText(key));
  gCLSUserDataStore.nextOverwrite += 1;
}

void CLSCustomKeySet(const char* value, const char* key, uint32_t limit) {
  if (key == nullptr || value == nullptr || !CLSContextIsInitialized() || limit == 0) return;
  const std::string encodedKey = CLSPercentEscape(key);
  const std::string encodedValue = CLSPercentEscape(value);
  runOnContextQueue([&] { CLSCustomKeyTableSet(encodedKey.c_str(), encodedValue.c_str(), limit); });
}

void CLSUserLogAppend(const std::string& line) {
  CLSUserData* user = contextUserData();
  if (user == nullptr || gCLSUserDataStore.logFile < 0) return;
  std::string text = line + "\n";
  runOnContextQueue([&] {
    const uint64_t limit = gCLSUserDataStore.logLimit;
    // Only the newest `limit` bytes can be kept.
    if (text.size() > limit) text.erase(0, text.size() - limit);
    uint64_t offset = user->logOffset;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(text.size(), limit - offset));
    writeLogBytes(gCLSUserDataStore.logFile, text.data(), first, offset);
    writeLogBytes(gCLSUserDataStore.logFile, text.data() + first, text.size() - first, 0);
    offset = (offset + text.size()) % limit;
    __atomic_store_n(&user->logOffset, offset, __ATOMIC_RELEASE);
  });
}
