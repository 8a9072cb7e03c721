// File operations on device paths, over std::filesystem and POSIX, always inside the device
// root (DeviceRoot): every path is resolved there first, so links cannot lead outside it.
//
// Errors come back as kw::Error values in the domain "NSCocoaErrorDomain" with the platform's
// file error codes (FileErrorCode) and, in userInfo, "NSFilePath" (the device path),
// "NSLocalizedDescription" and, when a system call failed, "NSPOSIXErrorCode" (errno).
// Operations that only succeed or fail return a Status.
// Thread-safe as the file system is: no state is kept here.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/FileErrors.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileAttributes {
  FileType type = FileType::Other;
  uint64_t size = 0;  // bytes; for a link, the length of its target text
  Date modificationDate;
  mode_t posixPermissions = 0;  // the permission bits only (07777)
};

enum class HiddenFiles { Skip, Include };

// One entry of a folder listing: its name and the type of the entry itself (a link is not
// followed).
struct DirectoryEntry {
  std::string name;
  FileType type = FileType::Other;
};

class FileManager {
 public:
  // True when the item exists; a link counts when its target (inside the root) exists.
  static bool fileExists(std::string_view path);
  // True when the item exists and is a folder (following links).
  static bool isDirectory(std::string_view path);

  // Names of the entries of a folder, one level, sorted. Hidden entries (names beginning
  // with ".") are skipped unless asked for, as the platform's skip-hidden option does.
  static Result<std::vector<std::string>> contentsOfDirectory(
      std::string_view path, HiddenFiles hidden = HiddenFiles::Skip);
  // The same listing with each entry's type, read through one descriptor of the folder.
  static Result<std::vector<DirectoryEntry>> entriesOfDirectory(
      std::string_view path, HiddenFiles hidden = HiddenFiles::Skip);
  // Every item below a folder, as paths relative to it ("a", "a/b.ttf"), sorted, including
  // hidden ones. Links are listed, not descended into.
  static Result<std::vector<std::string>> subpathsOfDirectory(std::string_view path);

  // Creates the folder; with intermediates also its missing parents, and an existing folder
  // is then no error (as the platform does). Without intermediates an existing item fails.
  static Status createDirectory(std::string_view path, bool withIntermediateDirectories = true);
  // Copies a file, link or whole folder. Fails when the destination exists.
  static Status copyItem(std::string_view from, std::string_view to);
  // Test hook: runs in a copy between its look at each item to copy and its opening of it,
  // with the item's folder (AT_FDCWD for a host path) and name there, so that a test can
  // change the item in that gap. nullptr for none, as after every test.
  using CopyOpeningHook = void (*)(int folder, const char* name);
  static void setBeforeCopyOpensForTesting(CopyOpeningHook hook);
  // Moves (renames) an item; across file systems it copies and removes. Fails when the
  // destination exists.
  static Status moveItem(std::string_view from, std::string_view to);
  // Removes a file, a link (not its target) or a folder with everything in it.
  static Status removeItem(std::string_view path);
  // Removes the item at `path` unless it is of `type` (a link is a link, not what it names):
  // a folder, link or pipe where a file belongs, or a file where a folder belongs, gives way
  // to what is written next. Nothing at `path` is no error.
  static Status removeItemUnlessOfType(std::string_view path, FileType type);
  // Creates a symbolic link at `path` whose target text is `destination` (kept as given:
  // absolute targets are device paths).
  static Status createSymbolicLink(std::string_view path, std::string_view destination);
  // The target text of a symbolic link.
  static Result<std::string> destinationOfSymbolicLink(std::string_view path);
  // The device path with every link resolved inside the root (see DeviceRoot::resolve).
  static Result<std::string> resolvingSymlinksInPath(std::string_view path);

  static Status setPosixPermissions(std::string_view path, mode_t mode);
  static Status setModificationDate(std::string_view path, Date date);
  // Attributes of the item itself (a link is not followed, as the platform does).
  static Result<FileAttributes> attributesOfItem(std::string_view path);
  // True when the item itself (a link is a link) exists and is of `type`.
  static bool isItemOfType(std::string_view path, FileType type);

  // The whole content of a file (links followed).
  static Result<Data> contentsAtPath(std::string_view path);
  static Result<std::string> stringContentsAtPath(std::string_view path);
  // Writes the bytes to a temporary file in the same folder, flushes it to disk and renames
  // it over `path`, so readers see the old file whole or the new one whole, never a part.
  // The folder must exist. On failure the old file is untouched and no temporary remains.
  // A replaced file keeps its permission bits; a new file gets 0644.
  static Status writeAtomically(std::string_view path, const Data& bytes);
  static Status writeAtomically(std::string_view path, std::string_view text);
};

// A folder of the device root held open, whose entries are named relative to it: a pass over
// many files of a few folders resolves each folder's path once, instead of once for every
// file operation. Entries are plain names (no "/"). Move-only; not thread-safe.
class Folder {
 public:
  // Opens the folder at a device path (links resolved inside the root, as every path is).
  static Result<Folder> open(std::string_view devicePath);
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  const std::string& path() const { return path_; }
  // The device path of an entry.
  std::string pathOf(std::string_view name) const;
  // The entries, as FileManager::entriesOfDirectory lists them.
  Result<std::vector<DirectoryEntry>> entries(HiddenFiles hidden = HiddenFiles::Skip) const;
  // Attributes of the entry itself (a link is not followed).
  Result<FileAttributes> attributesOfEntry(std::string_view name) const;
  // Moves the entry into `to` under the same name; fails when one exists there.
  Status moveEntry(std::string_view name, const Folder& to) const;
  // Removes a file or a link (not its target); a folder with everything in it.
  Status removeEntry(std::string_view name) const;

 private:
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace kw
