/*
 * Opens host files read-only and close-on-exec, retrying EINTR, then either reads their bytes into
 * Data in 16 KiB chunks up to a limit, or hands the descriptor to a stdio_filebuf that backs an
 * istream and closes the descriptor with it.
 */
#include "platform/foundation/HostFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

namespace kw {

namespace {

int openForReading(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads from `fd` until its end or `limit` bytes, and closes it.
std::optional<Data> readAndClose(int fd, size_t limit) {
  Data bytes;
  char chunk[16384];
  bool failed = false;
  while (bytes.size() < limit) {
    const size_t wanted = std::min(sizeof chunk, limit - bytes.size());
    const ssize_t got = ::read(fd, chunk, wanted);
    if (got < 0 && errno == EINTR) continue;
    // A read error discards whatever was read; end of file returns the bytes gathered so far.
    if (got < 0) failed = true;
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return bytes;
}

// A stream that owns its buffer over the descriptor.
class HostFileStream : public std::istream {
 public:
  explicit HostFileStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in) {
    // The base istream is built before buffer_ exists, so it starts with no buffer and is pointed
    // at buffer_ here.
    rdbuf(&buffer_);
  }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;  // closes the descriptor
};

}  // namespace

std::optional<Data> readHostFile(const std::filesystem::path& path) {
  const int fd = openForReading(path);
  if (fd < 0) return std::nullopt;
  // The largest size_t as the limit means reading until end of file.
  return readAndClose(fd, static_cast<size_t>(-1));
}

std::optional<Data> readHostFileHead(const std::filesystem::path& path, size_t size) {
  const int fd = openForReading(path);
  if (fd < 0) return std::nullopt;
  return readAndClose(fd, size);
}

std::unique_ptr<std::istream> openHostFileStream(const std::filesystem::path& path) {
  const int fd = openForReading(path);
  if (fd < 0) return nullptr;
  return std::make_unique<HostFileStream>(fd);
}

}  // namespace kw
