#include "fontengine/CydgetMarkers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "fontengine/FileReading.h"
#include "platform/device/DeviceRoot.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/text/Ascii.h"

namespace fontengine {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Reads up to `size` bytes, retrying interrupted reads: 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* into, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Searches a page as it is read: the start marker (in any case), then the end marker after
// it. Only the bytes a marker could still begin in are kept between reads.
class MarkerScan {
 public:
  // Takes the next bytes; true once both markers were seen.
  bool feed(std::string_view bytes) {
    window_.append(bytes);
    if (!sawStart_) {
      const size_t start = kw::ascii::findIgnoringCase(window_, kCydgetStartMarker);
      if (start == std::string::npos) {
        keepTail(kCydgetStartMarker.size() - 1);
        return false;
      }
      sawStart_ = true;
      window_.erase(0, start + kCydgetStartMarker.size());
    }
    if (window_.find(kCydgetEndMarker) != std::string::npos) return true;
    keepTail(kCydgetEndMarker.size() - 1);
    return false;
  }

 private:
  void keepTail(size_t bytes) {
    if (window_.size() > bytes) window_.erase(0, window_.size() - bytes);
  }
  std::string window_;
  bool sawStart_ = false;
};

}  // namespace

bool holdsKernwellBlock(std::string_view text) {
  const size_t start = kw::ascii::findIgnoringCase(text, kCydgetStartMarker);
  if (start == std::string_view::npos) return false;
  std::string_view rest = text.substr(start + kCydgetStartMarker.size());
  return rest.find(kCydgetEndMarker) != std::string_view::npos;
}

bool fileHoldsKernwellBlock(std::string_view devicePath, uint64_t maxBytes) {
  // Non-blocking: a pipe named like a page must not stop the scan; it is refused below.
  kw::Result<int> opened =
      kw::DeviceRoot::open(devicePath, O_RDONLY | O_NONBLOCK, kw::DeviceRoot::Access::Read);
  if (!opened.ok()) return false;
  const int fd = opened.value();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return false;
  }
  std::string chunk(kReadChunk, '\0');
  std::string whole;  // the page so far, kept only when it must be decoded first
  bool decodeFirst = false;
  bool found = false;
  MarkerScan scan;
  uint64_t total = 0;
  for (bool first = true;; first = false) {
    ssize_t n = readSome(fd, chunk.data(), chunk.size());
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > maxBytes) {  // grew past the limit while it was read
      ::close(fd);
      return false;
    }
    const std::string_view bytes(chunk.data(), static_cast<size_t>(n));
    if (first) {
      const auto mark = kw::byteOrderMarkEncoding(bytes);
      decodeFirst = mark && *mark != kw::UnicodeEncoding::UTF8;
    }
    if (decodeFirst) {
      whole.append(bytes);
    } else if (scan.feed(bytes)) {
      found = true;
      break;
    }
  }
  ::close(fd);
  if (!decodeFirst) return found;
  return holdsKernwellBlock(decodeText(kw::Data(whole.begin(), whole.end())));
}

}  // namespace fontengine
