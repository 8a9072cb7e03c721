// A folder kept as it is while the object lives: no entry in it can be made, renamed or
// removed, and its mode cannot be set. Made the first way that works here:
//   kFlag          the immutable flag, which holds for everyone, root included. Needs root with
//                  CAP_LINUX_IMMUTABLE, which common container runtimes withhold, and a file
//                  system that keeps the flag (ext4, xfs, btrfs).
//   kAnotherOwner  root without the flag: the folder is given to the unprivileged user nobody,
//                  without write permission, and the thread that made the object goes without
//                  root's file overrides (kFileOverrides) while it lives. That holds for the
//                  thread and the threads it starts; a child process must first go without
//                  them itself (WithoutCapabilities), since it gets them back on exec.
//   kNoWriting     a user who is not root (or root that may not give folders away): the
//                  folder's write permission is taken away, as for kAnotherOwner. The folder
//                  stays its user's, who may still set its mode.
// When the object goes, the folder gets its flag, owner and mode back.
//
// Not thread-safe: make and end it on one thread (the capabilities it takes are that thread's);
// end several in the reverse order.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing/WithoutCapabilities.h"

namespace kw::testing {

class ImmutableFolder {
 public:
  enum class Way { kNone, kFlag, kAnotherOwner, kNoWriting };

  explicit ImmutableFolder(std::filesystem::path folder);
  ~ImmutableFolder();
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

  // How the folder is kept; kNone when it could not be, and why() says why.
  Way way() const { return way_; }
  // Whether its entries are kept (every way but kNone).
  bool kept() const { return way_ != Way::kNone; }
  // Whether its mode is kept as well (kFlag and kAnotherOwner).
  bool modeKept() const { return way_ == Way::kFlag || way_ == Way::kAnotherOwner; }
  // What stood in the way of each way tried.
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path folder_;
  Way way_ = Way::kNone;
  std::string why_;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t mode_ = 0;
  std::optional<WithoutCapabilities> withoutOverrides_;
};

}  // namespace kw::testing
