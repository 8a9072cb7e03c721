// How the font engine writes font files: never in place. A copy is written to a hidden file
// beside its destination ("." + "kernwell-" + name + a random suffix) and renamed over the
// destination only once it is whole, so a kill at any moment leaves either the old file or
// the new one, never part of a font. A system font folder may therefore hold such a hidden
// file after a kill; removeLeftoverCopies clears them at the next start.
//
// Only regular files are copied: a folder, a pipe, a device or a link that cannot be resolved
// inside the device root is refused without being opened for reading. Copies get the
// permissions of system font files (0644): readable by everyone, writable by the owner only.
//
// Thread-safe as the file system is; the step observer is meant for tests only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace fontengine {

inline constexpr std::string_view kTemporaryCopyPrefix = ".kernwell-";

// A copy written beside its destination and not yet in place. Dropping it removes the
// hidden file.
class StagedCopy {
 public:
  StagedCopy() = default;
  // `fd`, when given, is the copy's open descriptor, kept for flush() and closed by commit().
  StagedCopy(std::string hostTemporary, std::string destination, int fd = -1)
      : hostTemporary_(std::move(hostTemporary)), destination_(std::move(destination)), fd_(fd) {}
  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy& operator=(StagedCopy&& other) noexcept;
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy();

  // Makes the copy's bytes durable (once; nothing to do when staged flushed). Many copies
  // flushed one after the other, before any of them is renamed, reach the disk as one batch.
  kw::Status flush();
  // Renames the copy to its destination, replacing what is there. Nothing is left beside it
  // either way. The rename is durable once the destination's folder is flushed
  // (flushFolderOf).
  kw::Status commit();
  const std::string& destination() const { return destination_; }

 private:
  void discard();

  std::string hostTemporary_;
  std::string destination_;  // device path
  int fd_ = -1;              // the copy's descriptor, open until committed
  bool flushed_ = false;
};

enum class StagedFlush { Now, Later };

// Copies the regular file at device path `from` into a hidden file beside device path `to`.
// With StagedFlush::Later the bytes are only on their way to the disk: flush() before
// commit(), so that a power loss right after the rename cannot leave an empty file.
kw::Result<StagedCopy> stageCopy(std::string_view from, std::string_view to,
                                 StagedFlush flush = StagedFlush::Now);

// Flushes the folder that holds the item at a device path, so that renames in it survive a
// power loss.
kw::Status flushFolderOf(std::string_view devicePath);

// Stages and commits in one: `to` holds the old file or the whole copy, never a part.
kw::Status copyFileWhole(std::string_view from, std::string_view to);

// Keeps the regular file at `from` whole at `to` (replacing what is there): as a second
// name of the same file when both lie on one file system, else as a copy. Meant for the
// backup of a system file about to be replaced: the font engine never writes into a system
// file, it removes it and renames a whole new file in its place, so the backup keeps the old
// bytes under the only name left to them.
kw::Status preserveFileWhole(std::string_view from, std::string_view to);

// Removes a file (a link itself, never its target).
kw::Status removeFontFile(std::string_view path);

// True when the item at the device path is a regular file once links inside the device root
// are resolved (a link that leads out of it, a pipe, a device or a folder is not).
bool isRegularFontFile(std::string_view path);

// True when the item at the device path is such a regular file and holds at least one byte:
// a stock copy that can be put back.
bool isWholeStockCopy(std::string_view path);

// Removes the hidden copies that an interrupted run left in a folder.
void removeLeftoverCopies(std::string_view folder);

// True when the two device paths are regular files holding the same bytes.
bool haveSameContents(std::string_view a, std::string_view b);

// Which file a name stands for, the name itself not followed when it is a link: the file that
// a rename put in its place has another identity, whatever it holds.
struct FileIdentity {
  uint64_t inode = 0;
  uint64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the item at a device path; nullopt when there is none.
std::optional<FileIdentity> identityOf(std::string_view devicePath);

// Called after each step that changes a font folder or the state file: "stage" (a whole copy
// lies beside its destination), "commit" (it replaced the destination), "remove" and "record"
// (the state file was written). For tests that stop a run between steps; empty by default.
using FileStepObserver = std::function<void(std::string_view step, std::string_view path)>;
void setFileStepObserverForTesting(FileStepObserver observer);
void notifyFileStep(std::string_view step, std::string_view path);

}  // namespace fontengine
