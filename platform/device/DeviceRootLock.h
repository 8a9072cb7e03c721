// DeviceRootLock: one application per device root. A phone runs one copy of an application;
// two copies on one root would each write their own view of the state files over the other's.
//
// The lock is an advisory flock(2) on "/.kernwell/kernwell.lock" inside the root, held while
// the lock's descriptor is open: the kernel lets it go when the process ends, however it ends,
// so a killed copy never blocks the next. Two locks taken in one process on one root exclude
// each other too. The file holds the process id of its holder, for the message of the one
// turned away; its content means nothing else.
//
// Thread-safe: each lock is its own descriptor.
#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace kw {

class DeviceRootLock {
 public:
  static constexpr const char* kLockPath = "/.kernwell/kernwell.lock";

  // Takes the lock of the current device root without waiting. Fails when another holder has
  // it: the error (NSPOSIXErrorCode EWOULDBLOCK) names the root and, when known, the holder's
  // process id. Fails as well when the lock file cannot be made.
  static Result<DeviceRootLock> acquire();

  DeviceRootLock(DeviceRootLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DeviceRootLock& operator=(DeviceRootLock&&) = delete;
  DeviceRootLock(const DeviceRootLock&) = delete;
  DeviceRootLock& operator=(const DeviceRootLock&) = delete;
  // Lets the lock go.
  ~DeviceRootLock();

  // Keeps the lock until the process ends: the descriptor is never closed.
  void holdUntilExit() &&;

 private:
  explicit DeviceRootLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kw
