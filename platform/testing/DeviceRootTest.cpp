#include "platform/testing/DeviceRootTest.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <system_error>

#include "platform/device/DeviceRoot.h"

namespace kw::testing {
namespace {

std::filesystem::path makeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kernwell-root-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot create a temporary device root under " << pattern;
    return {};
  }
  return pattern;
}

}  // namespace

void DeviceRootTest::SetUp() {
  root_ = makeTemporaryFolder();
  ASSERT_FALSE(root_.empty());
  DeviceRoot::setPath(root_);
}

void DeviceRootTest::TearDown() {
  if (root_.empty()) return;
  std::error_code ignored;
  // Files a test made read-only would stop remove_all; give every folder back its rights.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path DeviceRootTest::hostPath(std::string_view devicePath) const {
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
