// Images as the headless view tree needs them: a name, the file they came from, a size in
// points, a scale and, for images read from PNG files or from PNG or JPEG data, their decoded
// pixels (RGBA, 8 bits a channel, rows from the top, over libpng and libjpeg-turbo). The pixel
// size is read from the header first, so an image larger than kMaxPixels is never decoded. Images
// that stand for drawn content (imageWithSize) have a size but no pixels. Immutable once made, so
// an image may be shared freely between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

namespace kw {

class UIImage {
 public:
  // Larger images (width times height, in pixels) are refused without being decoded.
  static constexpr uint64_t kMaxPixels = uint64_t{4096} * 4096;
  // Larger encoded data are refused unread; loaders of images from the network stop reading
  // at this many bytes.
  static constexpr size_t kMaxDataBytes = size_t{8} << 20;

  // The image "<name>.png" (or "<name>@2x.png", scale 2) of the main bundle's resources,
  // or nullptr when there is none. A name that already ends in ".png" is taken as it is.
  // Names holding a path separator or ".." are refused, so a name cannot reach outside
  // the resources.
  static std::shared_ptr<UIImage> imageNamed(std::string_view name);
  // The image of a file, or nullptr when it cannot be read or decoded as a PNG. The scale
  // comes from the name: "@2x" or "@3x" at the end of the stem, before any "~ipad" or
  // "~iphone", as the platform reads it.
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::filesystem::path& path);
  // Decodes PNG or JPEG bytes; nullptr when they are neither, do not decode whole, or are over
  // a limit. The size in points is the pixel size divided by `scale`.
  static std::shared_ptr<UIImage> imageWithData(const Data& bytes, double scale = 1);
  // An image of the given pixels (RGBA, 8 bits a channel, width * height * 4 bytes);
  // nullptr when the buffer does not have that size or the image is empty or too large.
  static std::shared_ptr<UIImage> imageWithPixels(uint32_t width, uint32_t height,
                                                  std::vector<uint8_t> rgba, double scale = 1,
                                                  std::string name = {});
  // An image of the given size that stands for drawn content (snapshots, generated images).
  static std::shared_ptr<UIImage> imageWithSize(CGSize size, std::string name = {});

  // The pixel size from a PNG's header ({width, height}), without decoding; nullopt when the
  // bytes do not begin like a PNG.
  static std::optional<CGSize> pixelSizeOfPNG(const Data& png);
  static std::optional<CGSize> pixelSizeOfPNGFile(const std::filesystem::path& path);

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  CGSize size() const { return size_; }
  double scale() const { return scale_; }
  // Decoded pixels; empty for images that stand for drawn content.
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  uint32_t pixelWidth() const { return pixelWidth_; }
  uint32_t pixelHeight() const { return pixelHeight_; }

  UIImage(std::string name, std::filesystem::path path, CGSize size, double scale)
      : name_(std::move(name)), path_(std::move(path)), size_(size), scale_(scale) {}

 private:
  static std::shared_ptr<UIImage> loadFile(std::string name, const std::filesystem::path& path,
                                           double scale);

  std::string name_;
  std::filesystem::path path_;
  CGSize size_;
  double scale_ = 1;
  uint32_t pixelWidth_ = 0;
  uint32_t pixelHeight_ = 0;
  std::vector<uint8_t> pixels_;
};

// The image as PNG bytes (RGBA); nullopt for an image without pixels or when encoding fails.
std::optional<Data> UIImagePNGRepresentation(const UIImage& image);
// The image as JPEG bytes at `quality` (0 smallest to 1 best); nullopt as above.
std::optional<Data> UIImageJPEGRepresentation(const UIImage& image, double quality);

// The camera roll of the device: pictures saved by applications land here, one PNG each.
inline constexpr const char* kSavedPhotosAlbumPath = "/private/var/mobile/Media/DCIM/100APPLE";
// Saves the image to the camera roll as the next "IMG_<nnnn>.PNG" and answers its device path;
// an image without pixels, or a failed write, is an error. Thread-safe.
Result<std::string> UIImageWriteToSavedPhotosAlbum(const UIImage& image);

}  // namespace kw
