/*
 * Writes scratch files relative to one opened folder, and swaps a finished folder into place with
 * renames. writeFiles resolves its folder once and creates each file through openat under it.
 * replace maps both device paths to host paths and prefers an exchange, falling back to a rename
 * without replacement or to a move aside.
 */
#include "platform/device/ScratchFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileErrors.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/FileDescriptor.h"

namespace kw {
namespace fs = std::filesystem;

Status ScratchFolder::writeFiles(
    std::string_view folder, const std::vector<std::pair<std::string, std::string_view>>& files) {
  // This descriptor anchors every openat below, so each name is taken relative to this single
  // resolution.
  KW_ASSIGN_OR_RETURN(const int dir,
                      DeviceRoot::open(folder, O_RDONLY | O_DIRECTORY, DeviceRoot::Access::Write));
  std::string base(folder);
  if (!base.ends_with('/')) base += '/';
  // Starts as success. failed() records an error only while nothing has failed yet, so later
  // errors are dropped while the remaining files are still tried.
  Status first;  // the first failure
  for (const auto& file : files) {
    const std::string& name = file.first;
    auto failed = [&](int err) {
      if (first.ok()) first = posixFileError(err, base + name, FileAccess::Write, "cannot write");
    };
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      failed(EINVAL);
      continue;
    }
    // O_NOFOLLOW: a link planted in the folder is not written through; O_NONBLOCK: a FIFO
    // there does not hold the write up.
    int fd = ::openat(dir, name.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      failed(errno);
      continue;
    }
    if (!writeAll(fd, file.second.data(), file.second.size())) failed(errno);
    // The file is closed even after a failed write.
    if (::close(fd) != 0) failed(errno);
  }
  ::close(dir);
  return first;
}

Status ScratchFolder::replace(std::string_view path, std::string_view replacement) {
  KW_ASSIGN_OR_RETURN(const fs::path target, DeviceRoot::hostPath(path, false));
  KW_ASSIGN_OR_RETURN(const fs::path source, DeviceRoot::hostPath(replacement, false));
  if (target == DeviceRoot::path()) {
    return posixFileError(EPERM, path, FileAccess::Write, "refusing to replace the device root");
  }
  struct stat st {};
  // lstat, not stat: a link at the replacement is itself what gets moved, and a missing
  // replacement fails here before any rename.
  if (::lstat(source.c_str(), &st) != 0) {
    return posixFileError(errno, replacement, FileAccess::Read, "cannot move");
  }
  const char* from = source.c_str();
  const char* to = target.c_str();
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    return FileManager::removeItem(replacement);  // the old item now
  }
  if (errno == ENOENT) {
    // Nothing in the place: a plain rename that refuses an item appearing meanwhile.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return Status();
    return posixFileError(errno, path, FileAccess::Write, "cannot move to");
  }
  // Only EINVAL, an exchange the file system does not support, leads to the move-aside path.
  if (errno != EINVAL) return posixFileError(errno, path, FileAccess::Write, "cannot replace");
  fs::path aside = source;
  // The aside name sits next to the source, on the same file system. A leftover item with that
  // name is removed first.
  aside += ".replaced";
  std::error_code ignored;
  fs::remove_all(aside, ignored);
  if (::rename(to, aside.c_str()) != 0) {
    return posixFileError(errno, path, FileAccess::Write, "cannot replace");
  }
  if (::rename(from, to) != 0) {
    // errno is saved before the rename back, which may overwrite it. Putting the old item back is
    // not checked.
    const int err = errno;
    ::rename(aside.c_str(), to);
    return posixFileError(err, path, FileAccess::Write, "cannot replace");
  }
  fs::remove_all(aside, ignored);
  return Status();
}

}  // namespace kw
