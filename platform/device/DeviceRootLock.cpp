#include "platform/device/DeviceRootLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileErrors.h"
#include "platform/device/FileManager.h"

namespace kw {
namespace {

// The process id the holder wrote, or "" when it has not written one yet.
std::string holderOf(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
  if (n <= 0) return "";
  std::string text(buffer, static_cast<size_t>(n));
  return text.find_first_not_of("0123456789") == std::string::npos ? text : "";
}

Error inUseError(int fd) {
  const std::string holder = holderOf(fd);
  std::string description = "the device root " + DeviceRoot::path().string() + " is in use by ";
  description += holder.empty() ? "another process" : "process " + holder;
  Error error = Error::make(kCocoaErrorDomain, kFileWriteUnknownError, description);
  error.userInfo[kFilePathErrorKey] = Value(DeviceRootLock::kLockPath);
  error.userInfo[kPOSIXErrorCodeKey] = Value(int64_t{EWOULDBLOCK});
  return error;
}

}  // namespace

Result<DeviceRootLock> DeviceRootLock::acquire() {
  KW_RETURN_IF_ERROR(FileManager::createDirectory("/.kernwell"));
  KW_ASSIGN_OR_RETURN(
      const int fd, DeviceRoot::open(kLockPath, O_RDWR | O_CREAT, DeviceRoot::Access::Write, 0644));
  DeviceRootLock lock(fd);
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return inUseError(fd);
    return posixFileError(errno, kLockPath, FileAccess::Write, "cannot lock");
  }
  // Only the holder writes, so the one turned away can say who holds the root.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock is held all the same; the one turned away then names no process.
  }
  return lock;
}

DeviceRootLock::~DeviceRootLock() {
  if (fd_ >= 0) ::close(fd_);
}

void DeviceRootLock::holdUntilExit() && {
  fd_ = -1;  // left open on purpose: the kernel closes it, and lets the lock go, at the end
}

}  // namespace kw
