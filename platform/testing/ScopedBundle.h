// A main bundle for one test: a temporary folder whose Info.plist holds the given dictionary,
// named as the main bundle while the object lives. The bundle is empty again afterwards.
#pragma once

#include <filesystem>

#include "platform/foundation/Value.h"

namespace kw::testing {

class ScopedBundle {
 public:
  explicit ScopedBundle(const Dictionary& info = testApplicationInfo());
  ~ScopedBundle();
  ScopedBundle(const ScopedBundle&) = delete;
  ScopedBundle& operator=(const ScopedBundle&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The Info.plist of a small test application: "com.kernwell.tests", "KernwellTests", 1.0.
  static Dictionary testApplicationInfo();

 private:
  std::filesystem::path path_;
};

}  // namespace kw::testing
