// CLSIcon: the application icon as the crash reporter's server sees it: the PNG data sent as
// the icon, the SHA-1 (40 lowercase hexadecimal digits) of the file it came from, its size in
// pixels and whether it is drawn without the platform's gloss. Immutable; thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

namespace kw {
class UIImage;
}

class CLSIcon {
 public:
  // An icon may cover at most this many square pixels (152 x 152).
  static constexpr double kMaxSurfaceArea = 23104;

  // Reads the PNG file (host path), hashes its bytes as stored, decodes it and keeps its PNG
  // encoding as the data; nullptr when it cannot be read, decoded or encoded.
  static std::shared_ptr<CLSIcon> initWithPNGImageAtPath(const std::string& path, kw::CGSize size,
                                                         bool prerendered);
  // The hash is of the given data.
  static std::shared_ptr<CLSIcon> initWithData(kw::Data data, kw::CGSize size,
                                               bool prerendered = true);
  CLSIcon(kw::Data data, std::string dataHash, kw::CGSize size, bool prerendered)
      : data_(std::move(data)),
        dataHash_(std::move(dataHash)),
        size_(size),
        prerendered_(prerendered) {}

  const kw::Data& data() const { return data_; }
  const std::string& dataHash() const { return dataHash_; }
  kw::CGSize size() const { return size_; }
  bool prerendered() const { return prerendered_; }

  double surfaceArea() const { return size_.width * size_.height; }
  bool isWithinMaxSurfaceArea() const { return surfaceArea() <= kMaxSurfaceArea; }
  // (width x scale) x (height x scale) of the image within the limit.
  static bool isWithinMaxSurfaceAreaWithImage(const kw::UIImage& image);
  // Strictly more square pixels than `size`.
  bool largerThanSize(kw::CGSize size) const { return surfaceArea() > size.width * size.height; }

 private:
  kw::Data data_;
  std::string dataHash_;
  kw::CGSize size_;
  bool prerendered_ = false;
};
