/*
 * Makes images from bundle PNGs, PNG files and PNG or JPEG bytes, decoding them into packed RGBA
 * through libpng's simplified API or TurboJPEG, and encodes pixels back to PNG or JPEG. Each
 * decode path checks the pixel area against kMaxPixels before pixels are decoded: PNG from the
 * first 24 bytes, JPEG through tjDecompressHeader3. imageWithPixels is where decoded buffers
 * become images, after checking size, scale and buffer length. Saving to the album encodes PNG
 * first, then picks and writes the next numbered file under a mutex.
 */
#include "platform/uikit/UIImage.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/HostFile.h"

namespace kw {

namespace {

// Reads 4 bytes as a big-endian number; the caller makes sure they exist.
uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Width and height from the IHDR chunk that every PNG starts with.
std::optional<CGSize> headerSize(const uint8_t* bytes, size_t length) {
  static constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes are needed because the height field ends there; the chunk type sits at bytes 12 to
  // 15.
  if (length < 24 || !std::equal(kSignature.begin(), kSignature.end(), bytes)) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(bytes + 12), 4) != "IHDR") {
    return std::nullopt;
  }
  // The width comes from bytes 16 to 19 and the height from bytes 20 to 23.
  return CGSize{static_cast<double>(bigEndian32(bytes + 16)),
                static_cast<double>(bigEndian32(bytes + 20))};
}

bool acceptableSize(double width, double height) {
  // The product is taken in double so two large uint32 sides cannot wrap: 100000 by 100000 is 1e10
  // and is refused. Sides below 1 are refused too.
  return width >= 1 && height >= 1 && width * height <= static_cast<double>(UIImage::kMaxPixels);
}

// Decodes `png` into RGBA rows; nullopt when it is no PNG, too large, or damaged.
struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

std::optional<Decoded> decode(const Data& png) {
  auto size = headerSize(png.data(), png.size());
  // The area check on the raw header bytes comes before libpng is asked to read anything.
  if (!size || !acceptableSize(size->width, size->height)) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The header read by libpng is the one checked above, but check what it will decode.
  if (!acceptableSize(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Setting the format after begin_read makes libpng convert any PNG colour type to 8-bit RGBA;
  // PNG_IMAGE_SIZE then sizes the buffer for that format.
  image.format = PNG_FORMAT_RGBA;
  Decoded decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows.
  const bool ok = png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return std::nullopt;
  return decoded;
}

bool looksLikeJPEG(const Data& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

// One TurboJPEG handle for the length of a decode or an encode.
struct TurboJPEG {
  explicit TurboJPEG(tjhandle h) : handle(h) {}
  ~TurboJPEG() {
    if (handle) tjDestroy(handle);
  }
  TurboJPEG(const TurboJPEG&) = delete;
  TurboJPEG& operator=(const TurboJPEG&) = delete;
  tjhandle handle;
};

// Decodes `jpeg` into RGBA rows; nullopt when it is no JPEG, too large, or damaged. The size
// comes from the header first, so a huge image is refused before any pixel is decoded.
std::optional<Decoded> decodeJPEG(const Data& jpeg) {
  if (!looksLikeJPEG(jpeg)) return std::nullopt;
  TurboJPEG decoder(tjInitDecompress());
  if (!decoder.handle) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder.handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                          &colorspace) != 0 ||
      !acceptableSize(width, height)) {
    return std::nullopt;
  }
  Decoded decoded;
  decoded.width = static_cast<uint32_t>(width);
  decoded.height = static_cast<uint32_t>(height);
  // Rows are packed: width × height × 4 bytes, computed in size_t.
  decoded.rgba.resize(size_t{decoded.width} * decoded.height * 4);
  // A damaged image is an error, not a picture with grey rows in it.
  if (tjDecompress2(decoder.handle, jpeg.data(), jpeg.size(), decoded.rgba.data(), width, 0, height,
                    TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  return decoded;
}

double scaleOfName(std::string stem) {
  for (const char* device : {"~ipad", "~iphone"}) {
    // Device suffixes are stripped before the scale is read, so "icon@2x~ipad" gives 2 and "icon"
    // gives 1.
    if (stem.ends_with(device)) stem.resize(stem.size() - std::string_view(device).size());
  }
  if (stem.ends_with("@3x")) return 3;
  if (stem.ends_with("@2x")) return 2;
  return 1;
}

bool isPlainName(std::string_view name) {
  // A name passes only when it is not empty and holds no slash, backslash, "..", or NUL.
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::shared_ptr<UIImage> UIImage::loadFile(std::string name, const std::filesystem::path& path,
                                           double scale) {
  // Only the header is read before the size is known to be sane.
  auto size = pixelSizeOfPNGFile(path);
  if (!size || !acceptableSize(size->width, size->height)) return nullptr;
  auto bytes = readHostFile(path);
  if (!bytes) return nullptr;
  auto decoded = decode(*bytes);
  if (!decoded) return nullptr;
  auto image = imageWithPixels(decoded->width, decoded->height, std::move(decoded->rgba), scale,
                               std::move(name));
  if (image) image->path_ = path;
  return image;
}

std::optional<CGSize> UIImage::pixelSizeOfPNG(const Data& png) {
  return headerSize(png.data(), png.size());
}

std::optional<CGSize> UIImage::pixelSizeOfPNGFile(const std::filesystem::path& path) {
  constexpr size_t kHeader = 24;
  std::optional<Data> header = readHostFileHead(path, kHeader);
  // A file shorter than 24 bytes gives nullopt rather than a partial header.
  if (!header || header->size() < kHeader) return std::nullopt;
  return headerSize(header->data(), header->size());
}

std::shared_ptr<UIImage> UIImage::imageNamed(std::string_view name) {
  if (!isPlainName(name)) return nullptr;
  std::string stem(name);
  // ".png" is stripped only when something precedes it, so a name of exactly ".png" is kept whole.
  if (stem.size() > 4 && stem.ends_with(".png")) stem.resize(stem.size() - 4);
  // The sharper image wins, as on the platform's retina screens.
  if (auto twice = MainBundle::pathForResource(stem + "@2x", "png")) {
    // If the @2x file exists but fails to load, the 1x file is tried; the image keeps the name as
    // passed.
    if (auto image = loadFile(std::string(name), *twice, 2)) return image;
  }
  if (auto once = MainBundle::pathForResource(stem, "png")) {
    return loadFile(std::string(name), *once, 1);
  }
  return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::filesystem::path& path) {
  return loadFile(path.stem().string(), path, scaleOfName(path.stem().string()));
}

std::shared_ptr<UIImage> UIImage::imageWithData(const Data& bytes, double scale) {
  // The byte cap applies before any header is parsed.
  if (bytes.size() > kMaxDataBytes) return nullptr;
  auto decoded = looksLikeJPEG(bytes) ? decodeJPEG(bytes) : decode(bytes);
  if (!decoded) return nullptr;
  return imageWithPixels(decoded->width, decoded->height, std::move(decoded->rgba), scale);
}

std::shared_ptr<UIImage> UIImage::imageWithPixels(uint32_t width, uint32_t height,
                                                  std::vector<uint8_t> rgba, double scale,
                                                  std::string name) {
  // The buffer must be exactly width × height × 4 bytes, computed in 64 bits. Point size is pixels
  // over scale: 200 by 100 at scale 2 gives 100 by 50.
  if (!acceptableSize(width, height) || scale <= 0 || rgba.size() != uint64_t{width} * height * 4) {
    return nullptr;
  }
  auto image = std::make_shared<UIImage>(std::move(name), std::filesystem::path{},
                                         CGSize{width / scale, height / scale}, scale);
  image->pixelWidth_ = width;
  image->pixelHeight_ = height;
  image->pixels_ = std::move(rgba);
  return image;
}

std::shared_ptr<UIImage> UIImage::imageWithSize(CGSize size, std::string name) {
  // The image has no pixels, so both encoders return nullopt for it.
  return std::make_shared<UIImage>(std::move(name), std::filesystem::path{}, size, 1);
}

std::optional<Data> UIImagePNGRepresentation(const UIImage& source) {
  if (source.pixels().empty()) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = source.pixelWidth();
  image.height = source.pixelHeight();
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, asks libpng for the size needed. The second writes into a
  // buffer of that size, and the result is then trimmed to the size written.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, source.pixels().data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  Data bytes(size);
  const bool ok = png_image_write_to_memory(&image, bytes.data(), &size, 0, source.pixels().data(),
                                            0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::optional<Data> UIImageJPEGRepresentation(const UIImage& source, double quality) {
  if (source.pixels().empty()) return std::nullopt;
  TurboJPEG encoder(tjInitCompress());
  if (!encoder.handle) return std::nullopt;
  // Maps quality 0…1 onto 1…100 by truncation: 0.5 → 49.5 → 49 → 50, 1 → 100, 0 → 1.
  const int jpegQuality = static_cast<int>(std::clamp(quality, 0.0, 1.0) * 99.0) + 1;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(encoder.handle, source.pixels().data(), static_cast<int>(source.pixelWidth()), 0,
                  static_cast<int>(source.pixelHeight()), TJPF_RGBA, &buffer, &size, TJSAMP_444,
                  jpegQuality, 0);
  std::optional<Data> bytes;
  if (!failed && buffer) bytes = Data(buffer, buffer + size);
  tjFree(buffer);
  return bytes;
}

namespace {

std::mutex& albumMutex() {
  // The function-local static exists before its first use.
  static std::mutex mutex;
  return mutex;
}

// The next free "IMG_<nnnn>.PNG" of the album, as the camera numbers its pictures.
std::string nextAlbumFileName(const std::vector<std::string>& names) {
  int highest = 0;
  for (const std::string& name : names) {
    int number = 0;
    // Only 12-character names "IMG_dddd.PNG" count, and from_chars must consume all four
    // characters. IMG_0007.PNG and IMG_0012.PNG give IMG_0013.PNG; gaps are not refilled, and an
    // empty album starts at IMG_0001.PNG.
    if (name.size() == 12 && name.starts_with("IMG_") && name.ends_with(".PNG") &&
        std::from_chars(name.data() + 4, name.data() + 8, number).ptr == name.data() + 8) {
      highest = std::max(highest, number);
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%04d.PNG", highest + 1);
  return name;
}

}  // namespace

Result<std::string> UIImageWriteToSavedPhotosAlbum(const UIImage& image) {
  // Encoding runs before the lock is taken, so only creating, listing and writing are serialised.
  auto png = UIImagePNGRepresentation(image);
  if (!png) {
    return Error{"ALAssetsLibraryErrorDomain",
                 -3304,
                 {{"NSLocalizedDescription", "The image has no pixels to save."}}};
  }
  // The lock spans the listing and the write, so two saves in this process cannot pick the same
  // number.
  std::lock_guard lock(albumMutex());
  KW_RETURN_IF_ERROR(FileManager::createDirectory(kSavedPhotosAlbumPath));
  KW_ASSIGN_OR_RETURN(const std::vector<std::string> names,
                      FileManager::contentsOfDirectory(kSavedPhotosAlbumPath));
  std::string path = std::string(kSavedPhotosAlbumPath) + "/" + nextAlbumFileName(names);
  KW_RETURN_IF_ERROR(FileManager::writeAtomically(path, *png));
  // On success, the result is the full path written.
  return path;
}

}  // namespace kw
