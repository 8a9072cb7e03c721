#include "crashreporter/capture/CLSSDKLog.h"

#include <unistd.h>

#include <cstring>

void CLSSDKLog(const char* text, ...) {
  const char* out = text ? text : "(NULL)";
  // The result is deliberately ignored: there is nowhere left to report a failed log write.
  ssize_t ignored = write(STDERR_FILENO, out, strlen(out));
  (void)ignored;
}
