/*
 * Gathers memory and CPU figures at crash time from small kernel text files and getrusage, using
 * only open, read and stack buffers. The host part parses named kB lines of the meminfo file; the
 * task part parses the first two page counts of statm and then asks for CPU times. The record
 * writer reads the host part first, reads the task part only when that worked, and prints the
 * section's entries only when both did. The two file paths are globals so tests can point them at
 * other files.
 */
#include "crashreporter/capture/CLSProcessStats.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "crashreporter/capture/CLSSDKLog.h"

namespace {

constexpr uint64_t kKibibyte = 1024;
const char* gMeminfoPath = "/proc/meminfo";
const char* gStatmPath = "/proc/self/statm";

// Reads a small /proc file into `buffer` (terminated). Returns its length, or -1.
ssize_t readSmallFile(const char* path, char* buffer, size_t capacity) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  // One byte is kept for the terminator; a read of 0 (end of file) or an error stops the loop, and
  // an empty file counts as a failure.
  while (total + 1 < capacity) {
    const ssize_t length = read(fd, buffer + total, capacity - 1 - total);
    if (length <= 0) break;
    total += static_cast<size_t>(length);
  }
  close(fd);
  buffer[total] = '\0';
  return total > 0 ? static_cast<ssize_t>(total) : -1;
}

// Parses the decimal number after `p`'s blanks; `*found` tells whether there was one.
uint64_t parseNumber(const char* p, const char** end, bool* found) {
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t value = 0;
  *found = false;
  // Digits after leading blanks only; found stays false when none follow, as for "kB" or an empty
  // tail.
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    *found = true;
    ++p;
  }
  if (end != nullptr) *end = p;
  return value;
}

// The value of a "Name:   123 kB" line of /proc/meminfo, in bytes.
bool meminfoField(const char* text, const char* name, uint64_t* bytes) {
  const size_t length = strlen(name);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    // The name must be followed directly by a colon, so "Active" skips "Active(anon):" and
    // "Inactive" skips "Inactive(file):".
    if (strncmp(line, name, length) == 0 && line[length] == ':') {
      bool found = false;
      *bytes = parseNumber(line + length + 1, nullptr, &found) * kKibibyte;
      return found;
    }
    line = strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return false;
}

}  // namespace

uint64_t CLSMicroseconds(int64_t seconds, int64_t microseconds) {
  // 2 s and 500 µs give 2000500.
  return static_cast<uint64_t>(seconds) * 1000000u + static_cast<uint64_t>(microseconds);
}

void CLSProcessStatsSetSourcesForTesting(const char* meminfoPath, const char* statmPath) {
  gMeminfoPath = meminfoPath ? meminfoPath : "/proc/meminfo";
  gStatmPath = statmPath ? statmPath : "/proc/self/statm";
}

bool CLSProcessStatsReadHost(CLSProcessStats* stats) {
  char text[8192];
  if (readSmallFile(gMeminfoPath, text, sizeof(text)) < 0) return false;
  // Pages the kernel cannot reclaim stand for the platform's wired memory.
  return meminfoField(text, "Active", &stats->active) &&
         meminfoField(text, "Inactive", &stats->inactive) &&
         meminfoField(text, "Unevictable", &stats->wired) &&
         meminfoField(text, "MemFree", &stats->freeMemory);
}

bool CLSProcessStatsReadTask(CLSProcessStats* stats) {
  char text[256];
  if (readSmallFile(gStatmPath, text, sizeof(text)) < 0) return false;
  const uint64_t page = static_cast<uint64_t>(getpagesize());
  bool found = false;
  const char* next = nullptr;
  // statm starts with the total and resident sizes in pages: "1000 250 ..." with 4096-byte pages
  // gives 4096000 and 1024000 bytes.
  stats->virtualSize = parseNumber(text, &next, &found) * page;
  if (!found) return false;
  stats->residentSize = parseNumber(next, nullptr, &found) * page;
  if (!found) return false;
  struct rusage usage {};
  if (syscall(SYS_getrusage, RUSAGE_SELF, &usage) != 0) return false;
  stats->userTime = CLSMicroseconds(usage.ru_utime.tv_sec, usage.ru_utime.tv_usec);
  stats->systemTime = CLSMicroseconds(usage.ru_stime.tv_sec, usage.ru_stime.tv_usec);
  return true;
}

void CLSProcessStatsRecordWrite(CLSFile* file) {
  CLSProcessStats stats;
  // Zeroed first so the fields of a part that fails stay 0.
  memset(&stats, 0, sizeof(stats));
  bool readable = true;
  if (!CLSProcessStatsReadHost(&stats)) {
    CLSSDKLog("Failed to get vm statistics\n");
    CLSSDKLog("Unable to get process memory usage\n");
    readable = false;
  }
  // The task part is skipped once the host part has failed, so only the first failure is logged.
  if (readable && !CLSProcessStatsReadTask(&stats)) {
    CLSSDKLog("Failed to get task info\n");
    CLSSDKLog("Unable to get process stats\n");
    readable = false;
  }
  CLSFileWriteSectionStart(file, "process_stats");
  CLSFileWriteHashStart(file);
  if (readable) {
    CLSFileWriteHashEntryUint64(file, "active", stats.active);
    CLSFileWriteHashEntryUint64(file, "inactive", stats.inactive);
    CLSFileWriteHashEntryUint64(file, "wired", stats.wired);
    CLSFileWriteHashEntryUint64(file, "freeMem", stats.freeMemory);
    CLSFileWriteHashEntryUint64(file, "virtual", stats.virtualSize);
    CLSFileWriteHashEntryUint64(file, "resident", stats.residentSize);
    CLSFileWriteHashEntryUint64(file, "user_time", stats.userTime);
    CLSFileWriteHashEntryUint64(file, "sys_time", stats.systemTime);
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}
