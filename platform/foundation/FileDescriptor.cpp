/*
 * Loops the raw POSIX calls until each request is done, retrying EINTR; copyFileContents lets the
 * kernel copy what it can with copy_file_range, then reads and writes the rest through writeAll.
 */
#include "platform/foundation/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kw {

bool writeAll(int fd, const void* bytes, size_t size, size_t* written) {
  const char* next = static_cast<const char*>(bytes);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, next + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write would leave done unchanged and spin forever, so it counts as a failure
      // like an error.
      ok = false;  // a write of nothing would never finish
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return ok;
}

bool copyFileContents(int in, int out, off_t size) {
  off_t left = size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // unsupported here, or the file shrank: finish by reading
    left -= n;
  }
  // The kernel copied nothing, so rewind the input and copy the whole file by reading; after a
  // partial kernel copy, reading goes on from where the kernel stopped.
  if (left == size) {
    if (::lseek(in, 0, SEEK_SET) < 0) return false;
  } else if (left == 0) {
    return true;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace kw
