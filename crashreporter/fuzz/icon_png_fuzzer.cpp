// Application icons are PNG files of the bundle, whatever a build tool put there. Any bytes
// as the bundle's icon must be searched without a crash; an icon that is chosen must be
// within the surface limit, hashed as stored and sent as a PNG that decodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crashreporter/CLSAppIconController.h"
#include "platform/device/MainBundle.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/text/Digest.h"
#include "platform/uikit/UIImage.h"

namespace {

// A bundle for the whole run in the program's temporary folder (in memory under the fuzz
// scripts), removed when the program exits: every input rewrites the icon, which a busy disk
// holds up.
std::filesystem::path makeBundle() {
  const std::filesystem::path bundle =
      std::filesystem::path(kw::programTemporaryFolder()) / "icon_png_fuzzer-bundle";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.kernwell.fuzz</string>"
         "<key>CFBundleIconFiles</key><array><string>Icon</string></array></dict></plist>\n";
  kw::MainBundle::setBundlePath(bundle);
  return bundle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path bundle = makeBundle();
  const kw::Data bytes(data, data + size);
  std::ofstream(bundle / "Icon@2x.png", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto icon = CLSAppIconController().fetchApplicationIcon();
  if (!icon) return 0;
  if (!icon->isWithinMaxSurfaceArea()) std::abort();
  if (icon->dataHash() != kw::digestHex(kw::DigestAlgorithm::SHA1, bytes)) std::abort();
  auto sent = kw::UIImage::imageWithData(icon->data());
  if (!sent || sent->pixelWidth() != icon->size().width) std::abort();
  return 0;
}
