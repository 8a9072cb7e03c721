/*
 * Sets up a temporary main bundle for one test. It makes a temporary folder and writes the
 * dictionary into it as an XML Info.plist. It then names that folder as the main bundle path.
 * Failures are reported as nonfatal test failures and leave the main bundle unset. The destructor
 * clears the bundle path and removes the folder.
 */
#include "platform/testing/ScopedBundle.h"

#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/device/MainBundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TemporaryFolder.h"

namespace kw::testing {

ScopedBundle::ScopedBundle(const Dictionary& info) {
  path_ = makeTemporaryFolder("kernwell-bundle");
  if (path_.empty()) {
    ADD_FAILURE() << "cannot create a temporary bundle";
    return;
  }
  Result<Data> plist = writePropertyList(Value(info), PropertyListFormat::Xml);
  // If this fails, the folder is left without a plist, and the destructor removes it.
  if (!plist.ok()) {
    ADD_FAILURE() << plist.error().description();
    return;
  }
  std::ofstream out(path_ / "Info.plist", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(plist.value().data()),
            static_cast<std::streamsize>(plist.value().size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path_ / "Info.plist";
  // This is set even when the write failed, since that check is nonfatal.
  MainBundle::setBundlePath(path_);
}

ScopedBundle::~ScopedBundle() {
  // The path is cleared even when the constructor stopped early.
  MainBundle::setBundlePath({});
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Dictionary ScopedBundle::testApplicationInfo() {
  return Dictionary{{"CFBundleIdentifier", "com.kernwell.tests"},
                    {"CFBundleName", "KernwellTests"},
                    {"CFBundleDisplayName", "KernwellTests"},
                    {"CFBundleShortVersionString", "1.0"},
                    {"CFBundleVersion", "1"}};
}

}  // namespace kw::testing
