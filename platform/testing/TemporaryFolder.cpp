#include "platform/testing/TemporaryFolder.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace kw::testing {
namespace {

// Set once by the outermost test program, and inherited by the programs it starts.
constexpr const char* kSharedTemporaryVariable = "KERNWELL_TEST_SHARED_TMPDIR";

std::mutex gEndedTestMutex;
std::vector<std::filesystem::path> gFoldersOfTheEndedTest;

}  // namespace

std::filesystem::path useTemporaryFolderOfItsOwn() {
  std::error_code error;
  const std::filesystem::path shared = std::filesystem::temp_directory_path(error);
  if (error) return {};
  const std::filesystem::path own = makeTemporaryFolder("kernwell-tests");
  if (own.empty()) return {};
  // The rights of the folder it stands for, so that a child that drops its privileges can still
  // reach its files, as it could in the temporary folder.
  const std::filesystem::file_status sharedStatus = std::filesystem::status(shared, error);
  if (!error) std::filesystem::permissions(own, sharedStatus.permissions(), error);
  setenv(kSharedTemporaryVariable, shared.c_str(), /*overwrite=*/0);
  setenv("TMPDIR", own.c_str(), /*overwrite=*/1);
  return own;
}

std::filesystem::path sharedTemporaryFolder() {
  if (const char* shared = std::getenv(kSharedTemporaryVariable); shared != nullptr && *shared) {
    return shared;
  }
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored);
}

void removeFolderTree(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(folder, ignored);
}

void removeFolderTreeWhenTheTestEnds(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::lock_guard lock(gEndedTestMutex);
  gFoldersOfTheEndedTest.push_back(folder);
}

void removeFoldersOfTheEndedTest() {
  std::vector<std::filesystem::path> folders;
  {
    std::lock_guard lock(gEndedTestMutex);
    folders = std::exchange(gFoldersOfTheEndedTest, {});
  }
  for (const std::filesystem::path& folder : folders) removeFolderTree(folder);
}

}  // namespace kw::testing
