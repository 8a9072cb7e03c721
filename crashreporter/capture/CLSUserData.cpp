#include "crashreporter/capture/CLSUserData.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSException.h"
#include "crashreporter/capture/CLSSDKLog.h"
#include "crashreporter/capture/CLSStrings.h"
#include "platform/text/Hex.h"

namespace {

struct CustomKeyEntry {
  char* key;
  char* value;
};

// The user data of the writable state. Plain memory: the crash path reads it without locks.
struct UserData {
  uint64_t logLimit;
  uint8_t logState[2];
  int logFile;
  uint64_t clockBase;
  const char* identifier;
  const char* name;
  const char* email;
  uint32_t nextOverwrite;
  uint32_t count;
  uint32_t capacity;
  CustomKeyEntry* entries;
  uint32_t limits[2];
};

UserData gUser = {CLSUserLogLimit, {0, 0}, -1, 0, nullptr, nullptr,
                  nullptr,         0,      0,  0, nullptr, {64, 64}};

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
  if (needed <= gUser.capacity) return true;
  const uint32_t capacity = needed > 2 * gUser.capacity ? needed : 2 * gUser.capacity;
  auto* entries = static_cast<CustomKeyEntry*>(calloc(capacity, sizeof(CustomKeyEntry)));
  if (entries == nullptr) return false;
  if (gUser.entries != nullptr)
    memcpy(entries, gUser.entries, gUser.count * sizeof(CustomKeyEntry));
  __atomic_store_n(&gUser.entries, entries, __ATOMIC_RELEASE);
  gUser.capacity = capacity;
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

}  // namespace

void CLSUserLogInitialize() {
  gUser.logLimit = CLSUserLogLimit;
  gUser.logState[0] = gUser.logState[1] = 0;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  gUser.clockBase =
      static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  const CLSUserData* user = contextUserData();
  if (gUser.logFile >= 0) close(gUser.logFile);
  gUser.logFile = -1;
  if (user != nullptr && user->logPath != nullptr) {
    gUser.logFile = open(user->logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  gUser.nextOverwrite = 0;
  __atomic_store_n(&gUser.count, 0, __ATOMIC_RELEASE);
  reserveEntries(CLSCustomKeyDefaultLimit);
  gUser.identifier = gUser.name = gUser.email = nullptr;
  gUser.limits[0] = gUser.limits[1] = CLSCustomKeyDefaultLimit;
}

void CLSStoreString(const char** slot, const char* text, bool encode) {
  if (slot == nullptr) return;
  const std::string stored = text == nullptr ? std::string("(null)")
                             : encode        ? CLSPercentEscape(text)
                                             : std::string(text);
  free(const_cast<char*>(__atomic_exchange_n(slot, strdup(stored.c_str()), __ATOMIC_ACQ_REL)));
}

void CLSUserDataSetIdentifier(std::optional<std::string> identifier) {
  storeIdentity(&gUser.identifier, identifier);
}
void CLSUserDataSetName(std::optional<std::string> name) {
  storeIdentity(&gUser.name, name);
}
void CLSUserDataSetEmail(std::optional<std::string> email) {
  storeIdentity(&gUser.email, email);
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

char* CLSCopyCustomValue(const char* value) {
  if (value == nullptr) return nullptr;
  size_t length = strnlen(value, CLSCustomValueLimit + 1);
  if (length > CLSCustomValueLimit) {
    length = CLSCustomValueLimit;
    // A cut inside "%XX" would leave a text that no longer decodes.
    for (size_t back = 1; back <= 2 && back <= length; ++back) {
      if (value[length - back] == '%') {
        length -= back;
        break;
      }
    }
    length = withoutCutCharacter(value, length);
  }
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, value, length);
  copy[length] = '\0';
  return copy;
}

void CLSCustomKeyTableSet(const char* key, const char* value, uint32_t limit) {
  const uint32_t count = gUser.count;
  for (uint32_t i = 0; i < count; ++i) {
    if (strcmp(gUser.entries[i].key, key) == 0) {
      replaceText(&gUser.entries[i].value, CLSCopyCustomValue(value));
      return;
    }
  }
  if (count < limit) {
    if (!reserveEntries(count + 1)) return;
    gUser.entries[count].key = copyText(key);
    gUser.entries[count].value = CLSCopyCustomValue(value);
    // The entry is whole before the crash path can count it.
    __atomic_store_n(&gUser.count, count + 1, __ATOMIC_RELEASE);
    return;
  }
  if (gUser.nextOverwrite >= limit) gUser.nextOverwrite = 0;
  if (count == 0) return;
  CustomKeyEntry& entry = gUser.entries[gUser.nextOverwrite];
  replaceText(&entry.value, CLSCopyCustomValue(value));
  replaceText(&entry.key, copyText(key));
  gUser.nextOverwrite += 1;
}

void CLSCustomKeySet(const char* value, const char* key, uint32_t limit) {
  if (key == nullptr || value == nullptr || !CLSContextIsInitialized() || limit == 0) return;
  const std::string encodedKey = CLSPercentEscape(key);
  const std::string encodedValue = CLSPercentEscape(value);
  runOnContextQueue([&] { CLSCustomKeyTableSet(encodedKey.c_str(), encodedValue.c_str(), limit); });
}

size_t CLSCustomKeyCount() {
  return __atomic_load_n(&gUser.count, __ATOMIC_ACQUIRE);
}
const char* CLSCustomKeyAt(size_t index) {
  return index < CLSCustomKeyCount() ? __atomic_load_n(&gUser.entries[index].key, __ATOMIC_ACQUIRE)
                                     : nullptr;
}
const char* CLSCustomValueAt(size_t index) {
  return index < CLSCustomKeyCount()
             ? __atomic_load_n(&gUser.entries[index].value, __ATOMIC_ACQUIRE)
             : nullptr;
}

void CLSUserLogAppend(const std::string& line) {
  CLSUserData* user = contextUserData();
  if (user == nullptr || gUser.logFile < 0) return;
  std::string text = line + "\n";
  runOnContextQueue([&] {
    const uint64_t limit = gUser.logLimit;
    // Only the newest `limit` bytes can be kept.
    if (text.size() > limit) text.erase(0, text.size() - limit);
    uint64_t offset = user->logOffset;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(text.size(), limit - offset));
    writeLogBytes(gUser.logFile, text.data(), first, offset);
    writeLogBytes(gUser.logFile, text.data() + first, text.size() - first, 0);
    offset = (offset + text.size()) % limit;
    __atomic_store_n(&user->logOffset, offset, __ATOMIC_RELEASE);
  });
}

uint64_t CLSUserLogOffset() {
  const CLSUserData* user = contextUserData();
  return user ? __atomic_load_n(&user->logOffset, __ATOMIC_ACQUIRE) : 0;
}

void CLSCrashRecordWriteUserSections(CLSFile* file) {
  const char* identifier = __atomic_load_n(&gUser.identifier, __ATOMIC_ACQUIRE);
  const char* name = __atomic_load_n(&gUser.name, __ATOMIC_ACQUIRE);
  const char* email = __atomic_load_n(&gUser.email, __ATOMIC_ACQUIRE);
  CLSFileWriteSectionStart(file, "user");
  CLSFileWriteHashStart(file);
  if (identifier != nullptr || name != nullptr || email != nullptr) {
    CLSFileWriteHashEntryString(file, "name", name);
    CLSFileWriteHashEntryString(file, "id", identifier);
    CLSFileWriteHashEntryString(file, "email", email);
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);

  CLSFileWriteSectionStart(file, "log");
  CLSFileWriteHashStart(file);
  CLSFileWriteHashEntryUint64(file, "last_offset", CLSUserLogOffset());
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);

  CLSFileWriteSectionStart(file, "custom_attributes");
  CLSFileWriteHashStart(file);
  const size_t count = CLSCustomKeyCount();
  const CustomKeyEntry* entries = __atomic_load_n(&gUser.entries, __ATOMIC_ACQUIRE);
  for (size_t i = 0; entries != nullptr && i < count; ++i) {
    const char* key = __atomic_load_n(&entries[i].key, __ATOMIC_ACQUIRE);
    if (key == nullptr) continue;
    CLSFileWriteHashEntryString(file, key, __atomic_load_n(&entries[i].value, __ATOMIC_ACQUIRE));
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);

  const CLSUserData* user = contextUserData();
  if (user != nullptr && user->logPath != nullptr && user->sessionLogPath != nullptr &&
      rename(user->logPath, user->sessionLogPath) != 0) {
    CLSSDKLog("[Logging] Unable to rename log log to %s\n");
  }
}
