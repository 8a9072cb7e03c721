#include "platform/device/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileErrors.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Singleton.h"

namespace kw {
namespace fs = std::filesystem;

namespace {

enum class Access { Read, Write };

// Turns a failed system call into the platform's file error for the device path.
Error posixError(int err, std::string_view path, Access access, std::string_view what) {
  return posixFileError(err, path, access == Access::Read ? FileAccess::Read : FileAccess::Write,
                        what);
}

Error posixError(const std::error_code& ec, std::string_view path, Access access,
                 std::string_view what) {
  return posixError(ec.value(), path, access, what);
}

// The host path of a device path, with the device path in the error when it cannot map.
Result<fs::path> host(std::string_view path, bool followLast = true) {
  return DeviceRoot::hostPath(path, followLast);
}

bool lexists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::SymbolicLink;
  return FileType::Other;
}

// The type of a listed entry (the entry itself, a link not followed), from the listing when
// the file system gives it, else from the folder's descriptor.
FileType entryType(int folder, const struct dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return FileType::Regular;
    case DT_DIR:
      return FileType::Directory;
    case DT_LNK:
      return FileType::SymbolicLink;
    case DT_UNKNOWN: {
      struct stat st {};
      if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileType::Other;
      return typeOf(st.st_mode);
    }
    default:
      return FileType::Other;
  }
}

// Creates a new hidden file beside `name` in the folder ("." + name + "." + six random
// letters), open for writing with no permissions for others yet; its name goes to `created`.
// -1 with errno on failure.
int createTemporary(int folder, const std::string& name, std::string& created) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    created = "." + name + ".";
    for (unsigned char byte : random) created += kLetters[byte % (sizeof kLetters - 1)];
    int fd = ::openat(folder, created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The replacement by host path, for a link in the last place: its target, resolved inside
// the root, is what gets replaced.
Status writeAtomicallyThroughLink(std::string_view path, const Data& bytes) {
  KW_ASSIGN_OR_RETURN(const fs::path target, host(path));
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return posixError(errno, path, Access::Write, "cannot write");

  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return posixError(err, path, Access::Write, "cannot write");
  };
  if (!writeAll(fd, bytes.data(), bytes.size())) return fail(errno);
  // A replaced file keeps its permissions (a private file stays private); a new one is 0644.
  struct stat old {};
  mode_t mode =
      ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0644;
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

  // Make the rename itself durable.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status();
}

}  // namespace

bool FileManager::fileExists(std::string_view path) {
  // A link whose target is missing opens nothing: it does not count.
  Result<int> fd = DeviceRoot::open(path, O_PATH, DeviceRoot::Access::Read);
  if (!fd) return false;
  ::close(fd.value());
  return true;
}

bool FileManager::isDirectory(std::string_view path) {
  Result<int> fd = DeviceRoot::open(path, O_PATH | O_DIRECTORY, DeviceRoot::Access::Read);
  if (!fd) return false;
  ::close(fd.value());
  return true;
}

namespace {

// The entries of the folder open at `fd`, which the listing takes over (and closes).
Result<std::vector<DirectoryEntry>> entriesOfOpenFolder(int fd, std::string_view path,
                                                        HiddenFiles hidden) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return posixError(err, path, Access::Read, "cannot list");
  }
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (hidden == HiddenFiles::Skip && name.starts_with('.')) continue;
    entries.push_back({std::string(name), entryType(::dirfd(dir), *entry)});
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return posixError(err, path, Access::Read, "cannot list");
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Result<std::vector<DirectoryEntry>> FileManager::entriesOfDirectory(std::string_view path,
                                                                    HiddenFiles hidden) {
  KW_ASSIGN_OR_RETURN(const int fd, DeviceRoot::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK,
                                                     DeviceRoot::Access::Read));
  return entriesOfOpenFolder(fd, path, hidden);
}

Result<std::vector<std::string>> FileManager::contentsOfDirectory(std::string_view path,
                                                                  HiddenFiles hidden) {
  KW_ASSIGN_OR_RETURN(std::vector<DirectoryEntry> entries, entriesOfDirectory(path, hidden));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DirectoryEntry& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

Result<std::vector<std::string>> FileManager::subpathsOfDirectory(std::string_view path) {
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path));
  std::error_code ec;
  fs::recursive_directory_iterator it(p, ec);
  if (ec) return posixError(ec, path, Access::Read, "cannot list");
  std::vector<std::string> subpaths;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    subpaths.push_back(it->path().lexically_relative(p).string());
  }
  if (ec) return posixError(ec, path, Access::Read, "cannot list");
  std::sort(subpaths.begin(), subpaths.end());
  return subpaths;
}

Status FileManager::createDirectory(std::string_view path, bool withIntermediateDirectories) {
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path));
  std::error_code ec;
  if (withIntermediateDirectories) {
    fs::create_directories(p, ec);
    if (ec) return posixError(ec, path, Access::Write, "cannot create folder");
    if (!fs::is_directory(p, ec))
      return posixError(EEXIST, path, Access::Write, "cannot create folder");
    return Status();
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    return posixError(errno, path, Access::Write, "cannot create folder");
  }
  return Status();
}

namespace {

// Copies of one entry, named by its folder (AT_FDCWD with host paths works too) and its name
// there, to a new entry of another folder. Every descriptor is close-on-exec: a program started
// meanwhile (the web engine starts its processes at any time) holds none of them. Each returns
// 0 or the errno of the failure, and sets `created` once the new entry exists.

int copyEntry(int fromFolder, const char* fromName, int toFolder, const char* toName,
              bool& created);

// Opens the file `name` of `folder` for reading and examines it into `st`. The entry may have
// changed since it was looked at by name, so what was opened is judged: a folder, pipe, socket
// or device is refused (EISDIR, EINVAL), as by name. It is opened without waiting, since a pipe
// would wait for a writer that may never come; the file is then read waiting as usual. The
// descriptor, or -1 with errno.
int openFileToCopy(int folder, const char* name, struct stat& st) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    failure = errno;
  }
  if (failure == 0) return fd;
  ::close(fd);
  errno = failure;
  return -1;
}

// A file, with its permission bits.
int copyFile(int fromFolder, const char* fromName, int toFolder, const char* toName,
             bool& created) {
  struct stat st {};
  const int in = openFileToCopy(fromFolder, fromName, st);
  if (in < 0) return errno;
  const int out = ::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IWUSR);
  if (out < 0) {
    const int failure = errno;
    ::close(in);
    return failure;
  }
  created = true;
  int failure = 0;
  if (!copyFileContents(in, out, st.st_size) || ::fchmod(out, st.st_mode & 07777) != 0) {
    failure = errno;
  }
  ::close(in);
  if (::close(out) != 0 && failure == 0) failure = errno;
  return failure;
}

// A link as a link: its target is a device path and stays valid in the copy.
int copyLink(int fromFolder, const char* fromName, int toFolder, const char* toName,
             bool& created) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(fromFolder, fromName, target, sizeof target);
  if (length < 0) return errno;
  if (static_cast<size_t>(length) == sizeof target) return ENAMETOOLONG;
  target[length] = '\0';
  if (::symlinkat(target, toFolder, toName) != 0) return errno;
  created = true;
  return 0;
}

// Calls `each` with the folder open at `fd` and the name of each of its entries ("." and ".."
// aside); the listing takes `fd` over (and closes it). Stops at the first failure `each`
// answers; 0, that failure, or the errno of the listing's own.
template <typename Each>
int forEachEntry(int fd, Each each) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int failure = errno;
    ::close(fd);
    return failure;
  }
  int failure = 0;
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    failure = each(::dirfd(listing), entry->d_name);
    if (failure != 0) break;
    errno = 0;
  }
  if (failure == 0) failure = errno;  // the listing itself failed
  ::closedir(listing);
  return failure;
}

// Copies every entry of the folder open at `from`, which the listing takes over, into the
// folder open at `to`; stops at the first failure.
int copyEntries(int from, int to) {
  return forEachEntry(from, [to](int folder, const char* name) {
    bool made = false;
    return copyEntry(folder, name, to, name, made);
  });
}

// A folder with everything in it, with the source's permission bits as the process's file mode
// mask lets them. The copy is its owner's to read, write and search while it is filled and gets
// those bits last, so that a folder its owner may not write is copied as well; it gets them
// also when the filling fails (the clean-up copes with a folder its owner may not write).
int copyFolder(int fromFolder, const char* fromName, int toFolder, const char* toName,
               bool& created) {
  const int from =
      ::openat(fromFolder, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) return errno;
  struct stat source {};
  if (::fstat(from, &source) != 0 ||
      ::mkdirat(toFolder, toName, (source.st_mode & 07777) | S_IRWXU) != 0) {
    const int failure = errno;
    ::close(from);
    return failure;
  }
  created = true;
  const int to = ::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  if (to < 0 || ::fstat(to, &made) != 0) {
    const int failure = errno;
    ::close(from);
    if (to >= 0) ::close(to);
    return failure;
  }
  int failure = copyEntries(from, to);
  // The bits the mask let through, less the owner's that only the filling needed.
  const mode_t filling = made.st_mode & 07777;
  const mode_t mode = filling & ~(S_IRWXU & ~source.st_mode);
  if (mode != filling && ::fchmod(to, mode) != 0 && failure == 0) failure = errno;
  ::close(to);
  return failure;
}

int removeTree(int folder, const char* name);

// Removes every entry of the folder open at `fd` (which stays open); stops at the first failure.
int removeEntries(int fd) {
  const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return errno;
  return forEachEntry(listed,
                      [](int folder, const char* name) { return removeTree(folder, name); });
}

// Removes the entry `name` of `folder` (AT_FDCWD with a host path works too) and, for a folder,
// everything in it. A folder its owner may not write goes whole as well (a copy gives its
// folders such modes once they are filled, and a rename takes them along): its owner gets
// write and search in it first, and it gets its mode back should it stay. 0 or the errno of
// the first failure.
int removeTree(int folder, const char* name) {
  if (::unlinkat(folder, name, 0) == 0) return 0;
  if (errno != EISDIR) return errno;
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int failure = errno;
    ::close(fd);
    return failure;
  }
  const mode_t mode = st.st_mode & 07777;
  const bool opened = (mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR);
  int failure = opened && ::fchmod(fd, mode | S_IWUSR | S_IXUSR) != 0 ? errno : 0;
  if (failure == 0) failure = removeEntries(fd);
  if (failure == 0 && ::unlinkat(folder, name, AT_REMOVEDIR) != 0) failure = errno;
  if (failure != 0 && opened) ::fchmod(fd, mode);
  ::close(fd);
  return failure;
}

// What setBeforeCopyOpensForTesting() installed.
std::atomic<FileManager::CopyOpeningHook> gBeforeCopyOpens{nullptr};

[[maybe_unused]] const bool gBeforeCopyOpensReset =
    registerTestReset([] { gBeforeCopyOpens = nullptr; });

int copyEntry(int fromFolder, const char* fromName, int toFolder, const char* toName,
              bool& created) {
  struct stat st {};
  if (::fstatat(fromFolder, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (const FileManager::CopyOpeningHook hook = gBeforeCopyOpens) hook(fromFolder, fromName);
  if (S_ISREG(st.st_mode)) return copyFile(fromFolder, fromName, toFolder, toName, created);
  if (S_ISDIR(st.st_mode)) return copyFolder(fromFolder, fromName, toFolder, toName, created);
  if (S_ISLNK(st.st_mode)) return copyLink(fromFolder, fromName, toFolder, toName, created);
  return EINVAL;  // a pipe, socket or device is no item to copy
}

}  // namespace

void FileManager::setBeforeCopyOpensForTesting(CopyOpeningHook hook) {
  gBeforeCopyOpens = hook;
}

Status FileManager::copyItem(std::string_view from, std::string_view to) {
  KW_ASSIGN_OR_RETURN(const fs::path source, host(from, false));
  KW_ASSIGN_OR_RETURN(const fs::path destination, host(to, false));
  if (!lexists(source)) return posixError(ENOENT, from, Access::Read, "cannot copy");
  if (lexists(destination)) {
    return posixError(EEXIST, to, Access::Write, "cannot copy onto existing item");
  }
  // A folder copied into itself would grow while it is walked.
  fs::path within = destination.lexically_relative(source);
  if (!within.empty() && *within.begin() != "..") {
    return posixError(EINVAL, to, Access::Write, "cannot copy a folder into itself:");
  }
  bool created = false;
  const int failure = copyEntry(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), created);
  if (failure != 0) {
    // What the copy made goes; an item someone else put there meanwhile stays.
    if (created) removeTree(AT_FDCWD, destination.c_str());
    return posixError(failure, to, Access::Write, "cannot copy to");
  }
  return Status();
}

namespace {

// An item named by its folder (resolved in the root by the kernel, as open() does) and its
// own name there, so that the *at calls below cost no walk of the path per component. Paths
// whose last component is "." or ".." keep the resolved host path.
bool namesAnEntry(const DeviceRoot::Parent& parent) {
  return parent.name != "." && parent.name != "..";
}

bool entryExists(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves the entry `fromName` of `fromFolder` to `toName` of `toFolder` (AT_FDCWD with host
// paths works too), never onto an existing item; `from` and `to` are the device paths, for
// errors and for the copy that crosses file systems.
Status moveEntry(int fromFolder, const char* fromName, int toFolder, const char* toName,
                 std::string_view from, std::string_view to) {
  // The kernel refuses an existing destination itself: one call, and no item that appears
  // meanwhile is replaced.
  int moved = ::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE);
  // A file system without that flag answers EINVAL: a checked rename is all it offers.
  if (moved != 0 && errno == EINVAL) {
    if (entryExists(toFolder, toName)) {
      return posixError(EEXIST, to, Access::Write, "cannot move onto existing item");
    }
    moved = ::renameat(fromFolder, fromName, toFolder, toName);
  }
  if (moved == 0) return Status();
  const int failure = errno;
  if (failure == ENOENT && !entryExists(fromFolder, fromName)) {
    return posixError(ENOENT, from, Access::Read, "cannot move");
  }
  if (failure == EEXIST || failure == ENOTEMPTY) {
    return posixError(EEXIST, to, Access::Write, "cannot move onto existing item");
  }
  if (failure != EXDEV) return posixError(failure, to, Access::Write, "cannot move to");
  KW_RETURN_IF_ERROR(FileManager::copyItem(from, to));
  // The source goes whole, as the rename would have taken it: folders in it that their owner
  // may not write included.
  if (const int removal = removeTree(fromFolder, fromName); removal != 0) {
    return posixError(removal, from, Access::Write, "cannot remove");
  }
  return Status();
}

}  // namespace

Status FileManager::moveItem(std::string_view from, std::string_view to) {
  KW_ASSIGN_OR_RETURN(const DeviceRoot::Parent source,
                      DeviceRoot::openParent(from, DeviceRoot::Access::Read));
  KW_ASSIGN_OR_RETURN(const DeviceRoot::Parent destination,
                      DeviceRoot::openParent(to, DeviceRoot::Access::Write));
  if (namesAnEntry(source) && namesAnEntry(destination)) {
    return moveEntry(source.fd, source.name.c_str(), destination.fd, destination.name.c_str(), from,
                     to);
  }
  KW_ASSIGN_OR_RETURN(const fs::path sourcePath, host(from, false));
  KW_ASSIGN_OR_RETURN(const fs::path destinationPath, host(to, false));
  return moveEntry(AT_FDCWD, sourcePath.c_str(), AT_FDCWD, destinationPath.c_str(), from, to);
}

namespace {

// Removes the entry `name` of the folder open at `folder` when it is a file or a link (one
// unlink); nullopt for a folder, which the caller removes by its path.
std::optional<Status> removeNonFolderEntry(int folder, const char* name, std::string_view path) {
  if (::unlinkat(folder, name, 0) == 0) return Status();
  if (errno != EISDIR) return posixError(errno, path, Access::Write, "cannot remove");
  return std::nullopt;
}

}  // namespace

Status FileManager::removeItem(std::string_view path) {
  Result<DeviceRoot::Parent> parent = DeviceRoot::openParent(path, DeviceRoot::Access::Write);
  if (parent && namesAnEntry(parent.value())) {
    if (auto removed = removeNonFolderEntry(parent.value().fd, parent.value().name.c_str(), path)) {
      return *removed;
    }
  }
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path, false));
  if (p == DeviceRoot::path()) {
    return posixError(EPERM, path, Access::Write, "refusing to remove the device root");
  }
  if (!lexists(p)) return posixError(ENOENT, path, Access::Write, "cannot remove");
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return posixError(ec, path, Access::Write, "cannot remove");
  return Status();
}

bool FileManager::isItemOfType(std::string_view path, FileType type) {
  Result<FileAttributes> attributes = attributesOfItem(path);
  return attributes.ok() && attributes.value().type == type;
}

Status FileManager::removeItemUnlessOfType(std::string_view path, FileType type) {
  Result<FileAttributes> attributes = attributesOfItem(path);
  if (!attributes.ok() || attributes.value().type == type) return Status();
  return removeItem(path);
}

Status FileManager::createSymbolicLink(std::string_view path, std::string_view destination) {
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path, false));
  if (::symlink(std::string(destination).c_str(), p.c_str()) != 0) {
    return posixError(errno, path, Access::Write, "cannot create link");
  }
  return Status();
}

Result<std::string> FileManager::destinationOfSymbolicLink(std::string_view path) {
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path, false));
  std::error_code ec;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) return posixError(ec, path, Access::Read, "cannot read link");
  return target.string();
}

Result<std::string> FileManager::resolvingSymlinksInPath(std::string_view path) {
  return DeviceRoot::resolve(path, true);
}

Status FileManager::setPosixPermissions(std::string_view path, mode_t mode) {
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path));
  if (::chmod(p.c_str(), mode & 07777) != 0) {
    return posixError(errno, path, Access::Write, "cannot set permissions of");
  }
  return Status();
}

Status FileManager::setModificationDate(std::string_view path, Date date) {
  KW_ASSIGN_OR_RETURN(const fs::path p, host(path));
  // Converting a date beyond time_t's range (or not a number) is undefined; refuse it.
  constexpr double kTimeLimit = 0x1p62;
  if (!(std::fabs(date.secondsSince1970) < kTimeLimit)) {
    return posixError(EINVAL, path, Access::Write, "cannot set date of");
  }
  double whole = 0;
  double fraction = std::modf(date.secondsSince1970, &whole);
  if (fraction < 0) {
    fraction += 1;
    whole -= 1;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(whole);
  times[1].tv_nsec = static_cast<long>(fraction * 1e9);
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) {
    return posixError(errno, path, Access::Write, "cannot set date of");
  }
  return Status();
}

namespace {

// Attributes of the entry `name` of the folder open at `folder` (not following a link).
Result<FileAttributes> attributesOfEntry(int folder, const char* name, std::string_view path) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return posixError(errno, path, Access::Read, "cannot examine");
  }
  FileAttributes attributes;
  attributes.type = typeOf(st.st_mode);
  attributes.size = static_cast<uint64_t>(st.st_size);
  attributes.modificationDate.secondsSince1970 =
      static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  attributes.posixPermissions = st.st_mode & 07777;
  return attributes;
}

}  // namespace

Result<FileAttributes> FileManager::attributesOfItem(std::string_view path) {
  KW_ASSIGN_OR_RETURN(const DeviceRoot::Parent parent,
                      DeviceRoot::openParent(path, DeviceRoot::Access::Read));
  return attributesOfEntry(parent.fd, parent.name.c_str(), path);
}

Result<Data> FileManager::contentsAtPath(std::string_view path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; regular
  // files read the same either way.
  KW_ASSIGN_OR_RETURN(const int fd,
                      DeviceRoot::open(path, O_RDONLY | O_NONBLOCK, DeviceRoot::Access::Read));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    if (S_ISDIR(st.st_mode)) {
      err = EISDIR;
    } else if (st.st_mode != 0) {
      err = EINVAL;  // a FIFO, socket or device is no file to read whole
    }
    ::close(fd);
    return posixError(err, path, Access::Read, "cannot read");
  }
  // Read straight into the result, one byte more than the file holds: a read that leaves
  // room is at the end of the file, and a file that grows meanwhile is read to its end.
  Data bytes(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const size_t room = bytes.size() - filled;
    ssize_t n = ::read(fd, bytes.data() + filled, room);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return posixError(err, path, Access::Read, "cannot read");
    }
    filled += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < room) break;
  }
  bytes.resize(filled);
  ::close(fd);
  return bytes;
}

Result<std::string> FileManager::stringContentsAtPath(std::string_view path) {
  KW_ASSIGN_OR_RETURN(const Data bytes, contentsAtPath(path));
  return std::string(bytes.begin(), bytes.end());
}

Status FileManager::writeAtomically(std::string_view path, const Data& bytes) {
  KW_ASSIGN_OR_RETURN(const DeviceRoot::Parent parent,
                      DeviceRoot::openParent(path, DeviceRoot::Access::Write));
  const int folder = parent.fd;
  const std::string& name = parent.name;
  struct stat old {};
  const bool replaces = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (replaces && S_ISLNK(old.st_mode)) return writeAtomicallyThroughLink(path, bytes);
  // A replaced file keeps its permissions (a private file stays private); a new one is 0644.
  const mode_t mode = replaces && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0644;

  std::string temporary;
  int fd = createTemporary(folder, name, temporary);
  if (fd < 0) return posixError(errno, path, Access::Write, "cannot write");
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, temporary.c_str(), 0);
    return posixError(err, path, Access::Write, "cannot write");
  };
  if (!writeAll(fd, bytes.data(), bytes.size())) return fail(errno);
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  ::fsync(folder);
  return Status();
}

Status FileManager::writeAtomically(std::string_view path, std::string_view text) {
  return writeAtomically(path, Data(text.begin(), text.end()));
}

Result<Folder> Folder::open(std::string_view devicePath) {
  KW_ASSIGN_OR_RETURN(
      const int fd,
      DeviceRoot::open(devicePath, O_RDONLY | O_DIRECTORY | O_NONBLOCK, DeviceRoot::Access::Read));
  return Folder(fd, std::string(devicePath));
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Folder::pathOf(std::string_view name) const {
  return path_ + (path_.ends_with('/') ? "" : "/") + std::string(name);
}

Result<std::vector<DirectoryEntry>> Folder::entries(HiddenFiles hidden) const {
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return posixError(errno, path_, Access::Read, "cannot list");
  return entriesOfOpenFolder(fd, path_, hidden);
}

Result<FileAttributes> Folder::attributesOfEntry(std::string_view name) const {
  return kw::attributesOfEntry(fd_, std::string(name).c_str(), pathOf(name));
}

Status Folder::moveEntry(std::string_view name, const Folder& to) const {
  const std::string entry(name);
  return kw::moveEntry(fd_, entry.c_str(), to.fd_, entry.c_str(), pathOf(name), to.pathOf(name));
}

Status Folder::removeEntry(std::string_view name) const {
  if (auto removed = removeNonFolderEntry(fd_, std::string(name).c_str(), pathOf(name))) {
    return *removed;
  }
  return FileManager::removeItem(pathOf(name));
}

}  // namespace kw
