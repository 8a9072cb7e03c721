#include "platform/fonts/FontDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/device/DeviceRoot.h"

namespace kw {
namespace {

// A collection larger than this is not a font the platform would load; the bound keeps a
// damaged header from making us open millions of faces.
constexpr FT_Long kMaxFaces = 1024;

struct LibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<FT_LibraryRec_, LibraryDeleter>;
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

// Reads all of `count` bytes at `offset` unless the file ends first; the count read.
unsigned long readFully(int fd, unsigned long offset, unsigned char* buffer, unsigned long count) {
  unsigned long filled = 0;
  while (filled < count) {
    ssize_t n = ::pread(fd, buffer + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<unsigned long>(n);
  }
  return filled;
}

// FreeType reads the file through the descriptor, only the tables it needs, with pread: mapping
// a large font and unmapping it again costs more than the reads a face takes, and a mapped
// file that another program cuts short faults. FreeType asks for a few bytes at a time (about
// forty reads for each face of a collection), mostly close together, so they are served from a
// window of the file that one pread fills; only a read outside it goes to the file again.
class WindowedFile {
 public:
  explicit WindowedFile(int fd) : fd_(fd), window_(kWindow) {}

  unsigned long read(unsigned long offset, unsigned char* buffer, unsigned long count) {
    if (count > kWindow) return readFully(fd_, offset, buffer, count);
    if (offset < start_ || offset + count > start_ + length_) {
      // From the page that holds `offset`, unless the read would then run past the window.
      const unsigned long page = offset - offset % kPage;
      start_ = offset + count <= page + kWindow ? page : offset;
      length_ = readFully(fd_, start_, window_.data(), kWindow);
      if (offset >= start_ + length_) return 0;
    }
    const unsigned long available = std::min(count, start_ + length_ - offset);
    std::memcpy(buffer, window_.data() + (offset - start_), available);
    return available;
  }

 private:
  static constexpr unsigned long kWindow = 16 * 1024;
  static constexpr unsigned long kPage = 4096;
  int fd_;
  std::vector<unsigned char> window_;
  unsigned long start_ = 0;
  unsigned long length_ = 0;
};

unsigned long readAt(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                     unsigned long count) {
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: 0 when it is possible
  return static_cast<WindowedFile*>(stream->descriptor.pointer)->read(offset, buffer, count);
}

void closeNothing(FT_Stream) {}

// A face read through `stream`, which must outlive it; one face per stream at a time.
FacePtr openFace(FT_Library library, FT_StreamRec& stream, WindowedFile& file, unsigned long size,
                 FT_Long index) {
  stream = FT_StreamRec{};
  stream.size = size;
  stream.descriptor.pointer = &file;
  stream.read = readAt;
  stream.close = closeNothing;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream;
  FT_Face face = nullptr;
  if (FT_Open_Face(library, &args, index, &face) != 0) return nullptr;
  return FacePtr(face);
}

struct DescriptorCloser {
  void operator()(const int* fd) const { ::close(*fd); }
};

std::string textOrEmpty(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

Dictionary FontDescriptor::attributes() const {
  return dict({{kFontFamilyAttribute, familyName},
               {kFontNameAttribute, postScriptName},
               {kFontFaceAttribute, styleName}});
}

namespace {

std::vector<FontDescriptor> fontDescriptorsOfOpenFile(int fd) {
  struct stat st {};
  // Only regular files: FreeType would block on a pipe and fail slowly on a device.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<unsigned long>(st.st_size);
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) return {};
  LibraryPtr library(raw);

  WindowedFile file(fd);
  FT_StreamRec stream{};
  FacePtr first = openFace(library.get(), stream, file, size, 0);
  if (!first) return {};
  const FT_Long faceCount = std::min<FT_Long>(std::max<FT_Long>(first->num_faces, 1), kMaxFaces);

  std::vector<FontDescriptor> descriptors;
  for (FT_Long index = 0; index < faceCount; ++index) {
    FacePtr face =
        index == 0 ? std::move(first) : openFace(library.get(), stream, file, size, index);
    if (!face) continue;  // a damaged face of a collection hides only itself
    descriptors.push_back(FontDescriptor{textOrEmpty(face->family_name),
                                         textOrEmpty(FT_Get_Postscript_Name(face.get())),
                                         textOrEmpty(face->style_name), index});
  }
  return descriptors;
}

}  // namespace

std::vector<FontDescriptor> fontDescriptorsOfHostFile(const std::string& hostPath) {
  // Non-blocking: opening a pipe must not wait for a writer; it is refused as no file.
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<const int, DescriptorCloser> closer(&fd);
  return fontDescriptorsOfOpenFile(fd);
}

std::vector<FontDescriptor> CTFontManagerCreateFontDescriptorsFromURL(std::string_view devicePath) {
  Result<int> fd = DeviceRoot::open(devicePath, O_RDONLY | O_NONBLOCK, DeviceRoot::Access::Read);
  if (!fd.ok()) return {};
  const int descriptor = fd.value();
  std::unique_ptr<const int, DescriptorCloser> closer(&descriptor);
  return fontDescriptorsOfOpenFile(descriptor);
}

}  // namespace kw
