/*
 * Writes font files through staged copies: the source is opened as a regular file, copied into a
 * hidden temporary beside the destination, optionally fsynced, and renamed over the destination on
 * commit. StagedCopy owns the temporary's name and descriptor, and discard() closes and unlinks
 * whatever is still staged, so a failed, moved-from or dropped copy leaves no temporary behind.
 * preserveFileWhole tries a hard link first and falls back to copyFileWhole. Each finished stage,
 * commit and removal is reported to one process-wide observer that tests can replace or clear.
 */
#include "fontengine/UtilitiesFileCopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Singleton.h"

namespace fontengine {
namespace {

constexpr mode_t kFontFilePermissions = 0644;

FileStepObserver& stepObserver() {
  // Heap-allocated and never deleted, so notifyFileStep still works while other statics are being
  // destroyed.
  static FileStepObserver* observer = new FileStepObserver;
  return *observer;
}

// The bool exists only to run this registration at static initialisation; each test reset then
// empties the observer.
[[maybe_unused]] const bool gObserverReset = kw::registerTestReset([] { stepObserver() = {}; });

// The message reads "<what> <path>: <strerror text>", and userInfo keeps the path and the raw
// errno for callers that inspect them.
kw::Error copyError(int err, std::string_view path, std::string_view what) {
  kw::Error error =
      kw::Error::make(kw::kCocoaErrorDomain, kw::kFileWriteUnknownError,
                      std::string(what) + " " + std::string(path) + ": " + std::strerror(err));
  error.userInfo[kw::kFilePathErrorKey] = kw::Value(path);
  error.userInfo[kw::kPOSIXErrorCodeKey] = kw::Value(int64_t{err});
  return error;
}

// Closes its descriptor when dropped unless release() handed it on; a negative value means it
// holds none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens the regular file at a device path for reading, refusing everything else before a
// read could block (a pipe) or touch hardware (a device).
kw::Result<int> openRegularFile(std::string_view devicePath) {
  KW_ASSIGN_OR_RETURN(const int fd, kw::DeviceRoot::open(devicePath, O_RDONLY | O_NONBLOCK,
                                                         kw::DeviceRoot::Access::Read));
  FileDescriptor guard(fd);
  // fstat on the open descriptor examines the file actually opened, not whatever the name points
  // to afterwards.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return copyError(errno, devicePath, "cannot examine");
  // EINVAL stands for a folder, pipe or device; on both error returns the guard closes the
  // descriptor.
  if (!S_ISREG(st.st_mode)) return copyError(EINVAL, devicePath, "not a regular file:");
  // The caller now owns the descriptor and must close it.
  return guard.release();
}

}  // namespace

// The source is left with an empty name and -1, so its destructor neither closes nor unlinks what
// this object now owns.
StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : hostTemporary_(std::move(other.hostTemporary_)),
      destination_(std::move(other.destination_)),
      fd_(other.fd_),
      flushed_(other.flushed_) {
  other.hostTemporary_.clear();
  other.fd_ = -1;
}

StagedCopy& StagedCopy::operator=(StagedCopy&& other) noexcept {
  if (this != &other) {
    // An earlier copy held here is removed rather than leaked; the self-check keeps a self-move
    // from unlinking its own file.
    discard();
    hostTemporary_ = std::move(other.hostTemporary_);
    destination_ = std::move(other.destination_);
    fd_ = other.fd_;
    flushed_ = other.flushed_;
    other.hostTemporary_.clear();
    other.fd_ = -1;
  }
  return *this;
}

StagedCopy::~StagedCopy() {
  discard();
}

// After one call no descriptor or name is left, so later calls, including the destructor's, do
// nothing.
void StagedCopy::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!hostTemporary_.empty()) ::unlink(hostTemporary_.c_str());
  hostTemporary_.clear();
}

kw::Status StagedCopy::flush() {
  // An empty name means default-constructed, moved-from, committed or discarded.
  if (hostTemporary_.empty()) return copyError(ENOENT, destination_, "nothing staged for");
  // A copy with no descriptor (a link staged by preserveFileWhole) or one already flushed succeeds
  // without another fsync.
  if (fd_ < 0 || flushed_) return kw::Status();
  if (::fsync(fd_) != 0) return copyError(errno, destination_, "cannot copy to");
  flushed_ = true;
  return kw::Status();
}

kw::Status StagedCopy::commit() {
  if (hostTemporary_.empty()) return copyError(ENOENT, destination_, "nothing staged for");
  // The descriptor is closed before the rename; a failed close may mean lost writes, so the
  // temporary is discarded instead of put in place.
  if (fd_ >= 0) {
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
      int err = errno;
      discard();
      return copyError(err, destination_, "cannot copy to");
    }
  }
  kw::Result<std::filesystem::path> host = kw::DeviceRoot::hostPath(destination_, false);
  if (!host.ok()) {
    discard();
    return host.error();
  }
  // On failure discard() unlinks the temporary, so the destination keeps its old file.
  if (::rename(hostTemporary_.c_str(), host.value().c_str()) != 0) {
    int err = errno;
    discard();
    return copyError(err, destination_, "cannot put in place");
  }
  // Clearing the name first keeps the destructor from unlinking the file now at the destination.
  hostTemporary_.clear();
  notifyFileStep("commit", destination_);
  return kw::Status();
}

kw::Result<StagedCopy> stageCopy(std::string_view from, std::string_view to, StagedFlush flush) {
  KW_ASSIGN_OR_RETURN(const int source, openRegularFile(from));
  FileDescriptor in(source);
  KW_ASSIGN_OR_RETURN(const std::filesystem::path target, kw::DeviceRoot::hostPath(to, false));

  // For a destination ".../Georgia.ttf" this gives ".../.kernwell-Georgia.ttf.XXXXXX"; mkostemp
  // replaces the six X's in place with a unique suffix and creates the file.
  std::string temporary = (target.parent_path() / (std::string(kTemporaryCopyPrefix) +
                                                   target.filename().string() + ".XXXXXX"))
                              .string();
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return copyError(errno, to, "cannot write beside");
  // Removes the hidden file on failure, and closes the descriptor once committed.
  StagedCopy staged(temporary, std::string(to), out);

  struct stat st {};
  // The source's size tells copyFileContents how much to copy; on any failure `staged` goes out of
  // scope and unlinks the partial temporary.
  if (::fstat(in.get(), &st) != 0 || !kw::copyFileContents(in.get(), out, st.st_size) ||
      ::fchmod(out, kFontFilePermissions) != 0) {
    return copyError(errno, to, "cannot copy to");
  }
  if (flush == StagedFlush::Now) {
    // The bytes reach the disk before the rename can: a power loss right after the rename
    // must not leave an empty system font in place of the old one.
    KW_RETURN_IF_ERROR(staged.flush());
  } else {
    // The disk starts writing now; flush() then mostly waits for what is already under way.
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  // Reported only once the contents and permissions are in place.
  notifyFileStep("stage", to);
  // Returning moves the StagedCopy out, so the temporary outlives this function.
  return staged;
}

// Renames earlier made in that folder become durable only once it is fsynced.
kw::Status flushFolderOf(std::string_view devicePath) {
  KW_ASSIGN_OR_RETURN(const kw::DeviceRoot::Parent folder,
                      kw::DeviceRoot::openParent(devicePath, kw::DeviceRoot::Access::Write));
  if (::fsync(folder.fd) != 0) return copyError(errno, devicePath, "cannot flush");
  return kw::Status();
}

kw::Status copyFileWhole(std::string_view from, std::string_view to) {
  // The default StagedFlush::Now makes the bytes durable before the rename; the folder itself is
  // not flushed here.
  KW_ASSIGN_OR_RETURN(StagedCopy staged, stageCopy(from, to));
  return staged.commit();
}

kw::Status preserveFileWhole(std::string_view from, std::string_view to) {
  // Opened only so that a folder, pipe or device is refused before any link is made.
  KW_ASSIGN_OR_RETURN(const int source, openRegularFile(from));
  ::close(source);
  kw::Result<std::filesystem::path> sourceHost = kw::DeviceRoot::hostPath(from);
  kw::Result<std::filesystem::path> destination = kw::DeviceRoot::hostPath(to, false);
  // When either path cannot be resolved, the plain copy runs and reports its own error.
  if (!sourceHost.ok() || !destination.ok()) return copyFileWhole(from, to);
  std::string temporary =
      (destination.value().parent_path() /
       (std::string(kTemporaryCopyPrefix) + destination.value().filename().string() + ".link"))
          .string();
  ::unlink(temporary.c_str());
  // A second name costs no copying; across file systems (or where links are refused) the
  // bytes are copied instead.
  if (::link(sourceHost.value().c_str(), temporary.c_str()) != 0) return copyFileWhole(from, to);
  notifyFileStep("stage", to);
  // No descriptor is passed, so commit() skips the close and only renames the new name over the
  // destination; `from` keeps its own name.
  return StagedCopy(temporary, std::string(to)).commit();
}

kw::Status removeFontFile(std::string_view path) {
  kw::Status removed = kw::FileManager::removeItem(path);
  // The observer hears only of removals that succeeded.
  if (removed.ok()) notifyFileStep("remove", path);
  return removed;
}

bool isRegularFontFile(std::string_view path) {
  kw::Result<int> fd = openRegularFile(path);
  if (!fd.ok()) return false;
  ::close(fd.value());
  return true;
}

bool isWholeStockCopy(std::string_view path) {
  kw::Result<int> fd = openRegularFile(path);
  if (!fd.ok()) return false;
  FileDescriptor guard(fd.value());
  struct stat st {};
  // A zero-length file, such as a truncated one, does not count as a stock copy.
  return ::fstat(guard.get(), &st) == 0 && st.st_size > 0;
}

void removeLeftoverCopies(std::string_view folder) {
  kw::Result<std::vector<std::string>> entries =
      kw::FileManager::contentsOfDirectory(folder, kw::HiddenFiles::Include);
  if (!entries.ok()) return;
  std::string base(folder);
  // Ensures exactly one separator between the folder and each entry name.
  if (!base.ends_with('/')) base += '/';
  for (const std::string& entry : entries.value()) {
    if (entry.starts_with(kTemporaryCopyPrefix)) {
      kw::FileManager::removeItem(base + entry).ignore();  // tried again at the next start
    }
  }
}

bool haveSameContents(std::string_view a, std::string_view b) {
  kw::Result<int> first = openRegularFile(a);
  if (!first.ok()) return false;
  FileDescriptor in1(first.value());
  kw::Result<int> second = openRegularFile(b);
  if (!second.ok()) return false;
  FileDescriptor in2(second.value());
  struct stat st1 {
  }, st2{};
  if (::fstat(in1.get(), &st1) != 0 || ::fstat(in2.get(), &st2) != 0) return false;
  // Different sizes differ without reading; the same device and inode are the same file.
  if (st1.st_size != st2.st_size) return false;
  if (st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino) return true;
  std::vector<char> buffer1(1 << 16), buffer2(1 << 16);
  // Compares 64 KiB chunks at equal offsets; a 100 KiB file takes reads of 65536 and then 36864
  // bytes. An error, a short second read or an early end counts as different.
  for (off_t offset = 0; offset < st1.st_size;) {
    const ssize_t n1 = ::pread(in1.get(), buffer1.data(), buffer1.size(), offset);
    if (n1 <= 0) return false;
    const ssize_t n2 = ::pread(in2.get(), buffer2.data(), static_cast<size_t>(n1), offset);
    if (n2 != n1 || std::memcmp(buffer1.data(), buffer2.data(), static_cast<size_t>(n1)) != 0) {
      return false;
    }
    offset += n1;
  }
  return true;
}

std::optional<FileIdentity> identityOf(std::string_view devicePath) {
  kw::Result<kw::DeviceRoot::Parent> folder =
      kw::DeviceRoot::openParent(devicePath, kw::DeviceRoot::Access::Read);
  if (!folder.ok()) return std::nullopt;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW reports a link's own inode and size, not its target's; the identity holds
  // only inode and size.
  if (::fstatat(folder.value().fd, folder.value().name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)};
}

void notifyFileStep(std::string_view step, std::string_view path) {
  // An empty std::function means no observer is set, and nothing is called.
  if (stepObserver()) stepObserver()(step, path);
}

void setFileStepObserverForTesting(FileStepObserver observer) {
  stepObserver() = std::move(observer);
}

}  // namespace fontengine
