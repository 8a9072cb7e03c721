/*
 * Gives each test a fresh temporary device root, points DeviceRoot at it in SetUp and hands it to
 * folder removal in TearDown; hostPath and writeFile map device paths into it.
 */
#include "platform/testing/DeviceRootTest.h"

#include <fstream>
#include <string>

#include "platform/device/DeviceRoot.h"
#include "platform/testing/TemporaryFolder.h"

namespace kw::testing {

void DeviceRootTest::SetUp() {
  root_ = makeTemporaryFolder("kernwell-root");
  ASSERT_FALSE(root_.empty()) << "cannot create a temporary device root";
  DeviceRoot::setPath(root_);
}

void DeviceRootTest::TearDown() {
  removeFolderTreeWhenTheTestEnds(root_);
}

std::filesystem::path DeviceRootTest::hostPath(std::string_view devicePath) const {
  // relative_path drops the leading "/", so "/System/Fonts" becomes <root>/System/Fonts instead of
  // an absolute path replacing root_.
  std::filesystem::path relative(devicePath);
  return root_ / relative.relative_path();
}

void DeviceRootTest::writeFile(std::string_view devicePath, std::string_view contents) const {
  std::filesystem::path host = hostPath(devicePath);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << host;
}

}  // namespace kw::testing
