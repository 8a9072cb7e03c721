#include "platform/uikit/UIImage.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

#include "platform/device/MainBundle.h"

namespace kw {

namespace {

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Width and height from the IHDR chunk that every PNG starts with.
std::optional<PixelSize> readPngSize(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 24> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1a, '\n'};
  if (!std::equal(kSignature.begin(), kSignature.end(), header.begin())) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(&header[12]), 4) != "IHDR") {
    return std::nullopt;
  }
  return PixelSize{bigEndian32(&header[16]), bigEndian32(&header[20])};
}

std::shared_ptr<UIImage> loadImage(std::string name, const std::filesystem::path& path,
                                   double scale) {
  auto pixels = readPngSize(path);
  if (!pixels) return nullptr;
  CGSize size{pixels->width / scale, pixels->height / scale};
  return std::make_shared<UIImage>(std::move(name), path, size, scale);
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::shared_ptr<UIImage> UIImage::imageNamed(std::string_view name) {
  if (!isPlainName(name)) return nullptr;
  std::string stem(name);
  if (stem.size() > 4 && stem.ends_with(".png")) stem.resize(stem.size() - 4);
  // The sharper image wins, as on the platform's retina screens.
  if (auto twice = MainBundle::pathForResource(stem + "@2x", "png")) {
    if (auto image = loadImage(std::string(name), *twice, 2)) return image;
  }
  if (auto once = MainBundle::pathForResource(stem, "png")) {
    return loadImage(std::string(name), *once, 1);
  }
  return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::filesystem::path& path) {
  double scale = path.stem().string().ends_with("@2x") ? 2 : 1;
  return loadImage(path.stem().string(), path, scale);
}

std::shared_ptr<UIImage> UIImage::imageWithSize(CGSize size, std::string name) {
  return std::make_shared<UIImage>(std::move(name), std::filesystem::path{}, size, 1);
}

}  // namespace kw
