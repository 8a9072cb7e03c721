// Any device path, with links of every kind in the root, maps to a host path inside the
// root or to an error: never to a place outside it, and never a crash or a hang.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/TemporaryDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

// The program's device root, with links of every kind, made once.
const fs::path& fuzzRoot() {
  static const fs::path root = [] {
    fs::path r = kw::useTemporaryDeviceRoot();
    fs::create_directories(r / "System/Library/Fonts/Cache");
    fs::create_directories(r / "private/var/mobile/Library");
    fs::create_symlink("/System/Library", r / "private/var/lib");
    fs::create_symlink("../../../../..", r / "private/var/mobile/up");
    fs::create_symlink("/etc", r / "etc");
    fs::create_symlink("a", r / "b");
    fs::create_symlink("b", r / "a");
    fs::create_symlink("mobile/Library/../../lib/Fonts", r / "private/var/fonts");
    return r;
  }();
  return root;
}

bool inside(const fs::path& host, const fs::path& root) {
  fs::path relative = host.lexically_relative(root);
  return !relative.empty() && (relative == "." || *relative.begin() != "..");
}

// Where the host itself would lead when opening `host`: every link it still holds followed
// (but the last one when the last component is taken as it is).
bool leadsInside(const fs::path& host, const fs::path& root, bool followLast) {
  std::error_code ec;
  const fs::path realRoot = fs::weakly_canonical(root, ec);
  if (ec) return true;
  fs::path real = followLast || host == root
                      ? fs::weakly_canonical(host, ec)
                      : fs::weakly_canonical(host.parent_path(), ec) / host.filename();
  return ec || inside(real, realRoot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = fuzzRoot();
  std::string path(reinterpret_cast<const char*>(data), size);
  if (path.find('\0') != std::string::npos) return 0;
  for (bool followLast : {true, false}) {
    kw::Result<fs::path> host = kw::DeviceRoot::hostPath(path, followLast);
    if (host.ok() &&
        (!inside(host.value(), root) || !leadsInside(host.value(), root, followLast))) {
      std::fprintf(stderr, "%s escaped to %s\n", path.c_str(), host.value().c_str());
      std::abort();
    }
  }
  kw::Result<fs::path> mapped = kw::DeviceRoot::map(path);
  if (mapped.ok() && !inside(mapped.value(), root)) std::abort();
  (void)kw::FileManager::fileExists(path);
  return 0;
}
