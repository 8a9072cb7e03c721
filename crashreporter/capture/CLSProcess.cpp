/*
 * Answers whether a tracer is attached by reading this process's status file into a stack buffer
 * and checking the first character after "TracerPid:".
 */
#include "crashreporter/capture/CLSProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "crashreporter/capture/CLSSDKLog.h"

bool CLSProcessIsBeingDebugged() {
  char status[4096];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ssize_t length = fd >= 0 ? read(fd, status, sizeof(status) - 1) : -1;
  if (fd >= 0) close(fd);
  if (length <= 0) {
    CLSSDKLog("sysctl failed while trying to get kinfo_proc\n");
    return false;
  }
  status[length] = '\0';
  const char* field = strstr(status, "TracerPid:");
  if (field == nullptr) return false;
  field += strlen("TracerPid:");
  while (*field == ' ' || *field == '\t') ++field;
  // Only the first digit decides: "\t0" gives false, "\t4321" gives true.
  return *field >= '1' && *field <= '9';
}
