/*
 * Answers whether a tracer is attached by reading /proc/self/status once and looking for a
 * TracerPid line whose value starts with a non-zero digit.
 */
#include "crashreporter/setup/CLSProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "crashreporter/capture/CLSSDKLog.h"

bool CLSProcessIsBeingDebugged() {
  char status[4096];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  // At most 4095 bytes are read, which leaves room for the terminator written once the read
  // succeeds.
  ssize_t length = fd >= 0 ? read(fd, status, sizeof(status) - 1) : -1;
  if (fd >= 0) close(fd);
  if (length <= 0) {
    CLSSDKLog("sysctl failed while trying to get kinfo_proc\n");
    return false;
  }
  status[length] = '\0';
  return CLSProcessStatusShowsTracer(status);
}

bool CLSProcessStatusShowsTracer(const char* status) {
  static const char kKey[] = "TracerPid:";
  const char* field = nullptr;
  // A key at the very start of the text is checked on its own, because the search below needs a
  // newline before the key.
  if (strncmp(status, kKey, sizeof(kKey) - 1) == 0) {
    field = status;
  } else if (const char* line = strstr(status, "\nTracerPid:")) {
    field = line + 1;  // a line of its own, not the tail of another key
  }
  if (field == nullptr) return false;
  field += sizeof(kKey) - 1;
  while (*field == ' ' || *field == '\t') ++field;
  // Only the first digit is tested: "TracerPid:\t0" gives false and "TracerPid:\t1234" gives true.
  return *field >= '1' && *field <= '9';
}
