/*
 * Reads the user data the application stored in gCLSUserDataStore, together with the user-log
 * state of the writable context, and writes them as the record's user, log and custom-attribute
 * sections. Pointers and the count are loaded with acquire ordering, so an entry below the loaded
 * count is read whole. After the sections are written, the live user log file is renamed to the
 * session's log path.
 */
#include "crashreporter/capture/CLSUserData.h"

#include <cstdio>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSSDKLog.h"

// In declaration order: the log limit, an empty log state, logFile -1, no strings and no table,
// and both limits 64.
CLSUserDataStore gCLSUserDataStore = {CLSUserLogLimit, {0, 0}, -1, 0, nullptr, nullptr,
                                      nullptr,         0,      0,  0, nullptr, {64, 64}};

namespace {

// Null when there is no writable context; the callers then report no user log.
CLSUserData* contextUserData() {
  return gCLSContext.writable ? &gCLSContext.writable->user : nullptr;
}

}  // namespace

size_t CLSCustomKeyCount() {
  return __atomic_load_n(&gCLSUserDataStore.count, __ATOMIC_ACQUIRE);
}
// An index at or past the current count gives null rather than reading the slot.
const char* CLSCustomKeyAt(size_t index) {
  return index < CLSCustomKeyCount()
             ? __atomic_load_n(&gCLSUserDataStore.entries[index].key, __ATOMIC_ACQUIRE)
             : nullptr;
}
const char* CLSCustomValueAt(size_t index) {
  return index < CLSCustomKeyCount()
             ? __atomic_load_n(&gCLSUserDataStore.entries[index].value, __ATOMIC_ACQUIRE)
             : nullptr;
}

uint64_t CLSUserLogOffset() {
  const CLSUserData* user = contextUserData();
  // Zero when there is no writable context.
  return user ? __atomic_load_n(&user->logOffset, __ATOMIC_ACQUIRE) : 0;
}

void CLSCrashRecordWriteUserSections(CLSFile* file) {
  const char* identifier = __atomic_load_n(&gCLSUserDataStore.identifier, __ATOMIC_ACQUIRE);
  const char* name = __atomic_load_n(&gCLSUserDataStore.name, __ATOMIC_ACQUIRE);
  const char* email = __atomic_load_n(&gCLSUserDataStore.email, __ATOMIC_ACQUIRE);
  CLSFileWriteSectionStart(file, "user");
  CLSFileWriteHashStart(file);
  // The hash stays empty when none of the three is set; when any one is set, all three keys are
  // written.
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
  // The count is loaded before the table pointer, and a slot whose key is still null is skipped.
  const size_t count = CLSCustomKeyCount();
  const CLSCustomKeyEntry* entries = __atomic_load_n(&gCLSUserDataStore.entries, __ATOMIC_ACQUIRE);
  for (size_t i = 0; entries != nullptr && i < count; ++i) {
    const char* key = __atomic_load_n(&entries[i].key, __ATOMIC_ACQUIRE);
    if (key == nullptr) continue;
    CLSFileWriteHashEntryString(file, key, __atomic_load_n(&entries[i].value, __ATOMIC_ACQUIRE));
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);

  const CLSUserData* user = contextUserData();
  // Renamed only when both paths are set; a failure is only logged, since the sections are already
  // written.
  if (user != nullptr && user->logPath != nullptr && user->sessionLogPath != nullptr &&
      rename(user->logPath, user->sessionLogPath) != 0) {
    CLSSDKLog("[Logging] Unable to rename log log to %s\n");
  }
}
