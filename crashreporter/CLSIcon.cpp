/*
 * Builds icons from a PNG file or from raw data, hashing the bytes with SHA-1, and checks an
 * image's pixel area against the limit.
 */
#include "crashreporter/CLSIcon.h"

#include "platform/foundation/HostFile.h"
#include "platform/text/Digest.h"
#include "platform/uikit/UIImage.h"

std::shared_ptr<CLSIcon> CLSIcon::initWithPNGImageAtPath(const std::string& path, kw::CGSize size,
                                                         bool prerendered) {
  // nullopt when the file cannot be read; the bytes as read are the ones hashed below.
  std::optional<kw::Data> read = kw::readHostFile(path);
  if (!read) return nullptr;
  const kw::Data& bytes = *read;
  auto image = kw::UIImage::imageWithData(bytes);
  if (!image) return nullptr;
  auto png = kw::UIImagePNGRepresentation(*image);
  if (!png) return nullptr;
  // The hash is of the file as stored; the data is the image encoded again.
  return std::make_shared<CLSIcon>(std::move(*png), kw::digestHex(kw::DigestAlgorithm::SHA1, bytes),
                                   size, prerendered);
}

std::shared_ptr<CLSIcon> CLSIcon::initWithData(kw::Data data, kw::CGSize size, bool prerendered) {
  std::string hash = kw::digestHex(kw::DigestAlgorithm::SHA1, data);
  return std::make_shared<CLSIcon>(std::move(data), std::move(hash), size, prerendered);
}

bool CLSIcon::isWithinMaxSurfaceAreaWithImage(const kw::UIImage& image) {
  // Image size is in points, so multiplying by the scale gives pixels: 76 x 76 at scale 2 is 152 x
  // 152, exactly the limit.
  const double width = image.size().width * image.scale();
  const double height = image.size().height * image.scale();
  return width * height <= kMaxSurfaceArea;
}
