#include "platform/testing/ImmutableFolder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kw::testing {
namespace {

// The overflow user and group, nobody and nogroup: owns nothing of the tests.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Sets or clears the folder's immutable flag; on failure `why` says why.
bool setImmutableFlag(const std::filesystem::path& folder, bool immutable, std::string& why) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!done) why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return done;
}

}  // namespace

ImmutableFolder::ImmutableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  struct stat status {};
  if (::stat(folder_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    why_ = "not a folder: " + folder_.string();
    return;
  }
  owner_ = status.st_uid;
  group_ = status.st_gid;
  mode_ = status.st_mode & 07777;
  std::string flagWhy;
  if (setImmutableFlag(folder_, true, flagWhy)) {
    way_ = Way::kFlag;
    return;
  }
  why_ = "the immutable flag: " + flagWhy;
  // Only root may give a folder away, and nobody would give it to itself.
  bool givenAway = false;
  if (::geteuid() == kNobody) {
    why_ += "; another owner: this is nobody";
  } else if (::chown(folder_.c_str(), kNobody, kNogroup) == 0) {
    givenAway = true;
  } else {
    why_ += "; another owner: " + std::string(std::strerror(errno));
  }
  if (::chmod(folder_.c_str(), mode_ & ~mode_t{0222}) != 0) {
    why_ += "; no write permission: " + std::string(std::strerror(errno));
    if (givenAway) (void)::chown(folder_.c_str(), owner_, group_);
    return;
  }
  withoutOverrides_.emplace(kFileOverrides);
  if (!withoutOverrides_->lacking()) {
    withoutOverrides_.reset();
    why_ += "; root's file overrides cannot be dropped";
    if (givenAway) (void)::chown(folder_.c_str(), owner_, group_);
    (void)::chmod(folder_.c_str(), mode_);
    return;
  }
  way_ = givenAway ? Way::kAnotherOwner : Way::kNoWriting;
}

ImmutableFolder::~ImmutableFolder() {
  switch (way_) {
    case Way::kNone:
      return;
    case Way::kFlag: {
      std::string ignored;
      setImmutableFlag(folder_, false, ignored);
      return;
    }
    case Way::kAnotherOwner:
    case Way::kNoWriting:
      // Root gets its overrides back first: setting the mode of nobody's folder needs them.
      withoutOverrides_.reset();
      if (way_ == Way::kAnotherOwner) (void)::chown(folder_.c_str(), owner_, group_);
      (void)::chmod(folder_.c_str(), mode_);
      return;
  }
}

}  // namespace kw::testing
