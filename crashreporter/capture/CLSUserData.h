// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The data the application attaches to a crash, as the crash path reads it: user identifier,
// name and e-mail, custom key/value pairs and the state of the session's user log (record lines
// 19 to 21). Everything is plain memory of C strings filled outside the crash path
// (CLSUserDataSetup): each string is swapped in with one atomic exchange, a table entry is
// whole before the count includes it, and the crash path reads all of it without locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crashreporter/capture/CLSFile.h"

constexpr uint64_t CLSUserLogLimit = 64000;
constexpr uint32_t CLSCustomKeyDefaultLimit = 64;

struct CLSCustomKeyEntry {
  char* key;    // heap copy, percent-encoded
  char* value;  // heap copy, percent-encoded
};

// The user data of the writable state. Plain memory: the crash path reads it without locks.
struct CLSUserDataStore {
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
  CLSCustomKeyEntry* entries;
  uint32_t limits[2];
};

extern CLSUserDataStore gCLSUserDataStore;

// The table as stored (encoded texts), in slot order.
size_t CLSCustomKeyCount();
const char* CLSCustomKeyAt(size_t index);
const char* CLSCustomValueAt(size_t index);

// The write offset of the user log ring.
uint64_t CLSUserLogOffset();

// Lines 19 ("user"), 20 ("log") and 21 ("custom_attributes"); then the live user log is
// renamed to the session's log path.
void CLSCrashRecordWriteUserSections(CLSFile* file);
