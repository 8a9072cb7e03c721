#include "platform/foundation/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace kw {

bool writeAll(int fd, const void* bytes, size_t size, size_t* written) {
  const char* next = static_cast<const char*>(bytes);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, next + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;  // a write of nothing would never finish
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return ok;
}

}  // namespace kw
