// Images as the headless view tree needs them: a name, the file they came from, a size in
// points and a scale. Pixels are not decoded; the size comes from the PNG header. Immutable
// once made, so an image may be shared freely between threads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/uikit/UIGeometry.h"

namespace kw {

class UIImage {
 public:
  // The image "<name>.png" (or "<name>@2x.png", scale 2) of the main bundle's resources,
  // or nullptr when there is none. A name that already ends in ".png" is taken as it is.
  // Names holding a path separator or ".." are refused, so a name cannot reach outside
  // the resources.
  static std::shared_ptr<UIImage> imageNamed(std::string_view name);
  // The image of a file, or nullptr when it cannot be read as a PNG.
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::filesystem::path& path);
  // An image of the given size that stands for drawn content (snapshots, generated images).
  static std::shared_ptr<UIImage> imageWithSize(CGSize size, std::string name = {});

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  CGSize size() const { return size_; }
  double scale() const { return scale_; }

  UIImage(std::string name, std::filesystem::path path, CGSize size, double scale)
      : name_(std::move(name)), path_(std::move(path)), size_(size), scale_(scale) {}

 private:
  std::string name_;
  std::filesystem::path path_;
  CGSize size_;
  double scale_ = 1;
};

}  // namespace kw
