/*
 * Wraps one log file in a POSIX descriptor held in fd_, with writing_ telling whether that
 * descriptor is the append handle. initWithURL constructs the object and runs setUp, which clears
 * the path, creates the file when absent and opens it for writing at its end; only a fully set-up
 * file is handed out. appendData and resetFile need the writing handle, while readFromFile swaps
 * it for a read handle and back. fileSize_ comes from the disk on opening and then moves only on a
 * complete append or a reset.
 */
#include "crashreporter/CLSEventLog/CLSEventLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "crashreporter/CLSLogging.h"

namespace fs = std::filesystem;

namespace {

// Wraps a POSIX errno value in an error whose message is `what` followed by the system text for
// that code.
kw::Error posixError(int code, const std::string& what) {
  kw::Error error = kw::Error::make("NSPOSIXErrorDomain", code, what + ": " + std::strerror(code));
  return error;
}

}  // namespace

std::shared_ptr<CLSEventLogFile> CLSEventLogFile::initWithURL(const fs::path& fileURL) {
  std::shared_ptr<CLSEventLogFile> file(new CLSEventLogFile(fileURL));
  // When setUp fails the object is dropped here, and its destructor closes any descriptor it had
  // opened.
  return file->setUp() ? file : nullptr;
}

std::shared_ptr<CLSEventLogFile> CLSEventLogFile::initWithNameInDirectoryWithURL(
    const std::string& name, const fs::path& directoryURL) {
  return initWithURL(directoryURL / name);
}

std::shared_ptr<CLSEventLogEventFile> CLSEventLogEventFile::initWithURL(const fs::path& fileURL) {
  std::shared_ptr<CLSEventLogEventFile> file(new CLSEventLogEventFile(fileURL));
  return file->setUp() ? file : nullptr;
}

CLSEventLogFile::~CLSEventLogFile() {
  closeFileHandle();
}

bool CLSEventLogFile::setUp() {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(fileURL_, code);
  // symlink_status does not follow links, so only a real directory at the path is removed; a link
  // left there makes the O_NOFOLLOW open below fail, and setUp returns false.
  if (fs::is_directory(status)) {
    fs::remove_all(fileURL_, code);
    if (code) {
      CLSDebugLogFormat(
          "[Durodezazar] CLSEventLogFile: Unable to delete blocking directory %@ [error: %@]",
          fileURL_.string(), code.message());
    }
  }
  struct stat info {};
  // lstat fails when nothing is at the path, and O_CREAT then makes an empty file with mode 0644;
  // an error while creating it is not checked here, because the second lstat catches it.
  if (::lstat(fileURL_.c_str(), &info) != 0) {
    // Nothing there: an empty file.
    const int fd = ::open(fileURL_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
  }
  if (::lstat(fileURL_.c_str(), &info) != 0) {
    CLSDebugLogFormat(
        "[Durodezazar] CLSEventLogFile: Unable to get attributes for item at path %@ [error: %@]",
        fileURL_.string(), std::strerror(errno));
    return false;
  }
  // Provisional size; openFileHandleForWriting replaces it with the offset of the end it seeks to.
  fileSize_ = static_cast<uint64_t>(info.st_size);
  if (kw::Status opened = openFileHandleForWriting(); !opened.ok()) {
    CLSDebugLogFormat(
        "[Durodezazar] CLSEventLogFile: Unable to get open file for writing at path %@ "
        "[error: %@]",
        fileURL_.string(), opened.error().localizedDescription());
    return false;
  }
  return true;
}

kw::Status CLSEventLogFile::openFileHandleForWriting() {
  // Code 1 in this domain means a handle, for reading or writing, is already open; callers must
  // closeFileHandle first.
  if (fd_ >= 0) return kw::Error::make("CLSEventLogFileErrorDomain", 1, "a handle is open");
  // Never through a symbolic link: the log lives inside the analytics tree only.
  const int fd = ::open(fileURL_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return posixError(errno, "open " + fileURL_.string());
  // Seeking to the end gives both the append position and the current size in one call.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    const int saved = errno;
    ::close(fd);
    return posixError(saved, "seek " + fileURL_.string());
  }
  fd_ = fd;
  writing_ = true;
  fileSize_ = static_cast<uint64_t>(end);
  return kw::Status::success();
}

kw::Status CLSEventLogFile::openFileHandleForReading() {
  if (fd_ >= 0) return kw::Error::make("CLSEventLogFileErrorDomain", 1, "a handle is open");
  const int fd = ::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return posixError(errno, "open " + fileURL_.string());
  fd_ = fd;
  writing_ = false;
  return kw::Status::success();
}

void CLSEventLogFile::closeFileHandle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writing_ = false;
}

kw::Status CLSEventLogFile::appendData(const kw::Data& data) {
  if (fd_ < 0 || !writing_) {
    return kw::Error::make("CLSEventLogFileErrorDomain", 2, "no handle open for writing");
  }
  size_t written = 0;
  int failure = 0;
  while (written < data.size()) {
    const long n = write_ ? write_(fd_, data.data() + written, data.size() - written)
                          : ::write(fd_, data.data() + written, data.size() - written);
    // An interrupted write is retried with the same remaining length.
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it is reported as ENOSPC.
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Example: with fileSize_ 100, a 60-byte line written whole makes fileSize_ 160.
  if (failure == 0) {
    fileSize_ += data.size();
    return kw::Status::success();
  }
  // Cut the partial line back off, so the file still ends on a whole line.
  if (written > 0) {
    // fileSize_ still holds the size before this append: with 100 bytes on disk and 40 of 60
    // written, the file is cut back to 100 and the offset is then moved back there too.
    if (::ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0) {
      CLSDebugLogFormat("[Durodezazar] CLSEventLogFile: Unable to cut back %@", fileURL_.string());
    }
  }
  ::lseek(fd_, static_cast<off_t>(fileSize_), SEEK_SET);
  return posixError(failure, "write " + fileURL_.string());
}

kw::Status CLSEventLogFile::resetFile() {
  if (fd_ < 0 || !writing_) {
    return kw::Error::make("CLSEventLogFileErrorDomain", 2, "no handle open for writing");
  }
  // Truncating keeps the same descriptor; the seek after it moves the write offset back to the
  // start.
  if (::ftruncate(fd_, 0) != 0) return posixError(errno, "truncate " + fileURL_.string());
  ::lseek(fd_, 0, SEEK_SET);
  fileSize_ = 0;
  return kw::Status::success();
}

kw::Result<kw::Data> CLSEventLogFile::readFromFile() {
  // The writing handle is closed first because openFileHandleForReading refuses while any handle
  // is open.
  closeFileHandle();
  kw::Data data;
  kw::Status readStatus = openFileHandleForReading();
  if (readStatus.ok()) {
    char buffer[8192];
    for (;;) {
      // Reads in 8 KiB chunks until end of file, retrying when interrupted.
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        readStatus = posixError(errno, "read " + fileURL_.string());
        break;
      }
      if (n == 0) break;
      data.insert(data.end(), buffer, buffer + n);
    }
    closeFileHandle();
  }
  // The writing handle is restored whether or not the read worked, so later appends can still go
  // ahead.
  kw::Status reopened = openFileHandleForWriting();
  if (!readStatus.ok()) {
    if (!reopened.ok()) {
      CLSDebugLogFormat(
          "[Durodezazar] CLSEventLogFile: Unable to reopen file for writing at path %@ "
          "[error: %@]",
          fileURL_.string(), reopened.error().localizedDescription());
    }
    // A read error takes precedence; a failed reopen alongside it is only logged.
    return std::move(readStatus).error();
  }
  // After a good read, a failed reopen is returned in place of the data.
  KW_RETURN_IF_ERROR(reopened);
  return data;
}

kw::Status CLSEventLogEventFile::appendEvent(const CLSEventLogEvent& event) {
  return appendData(event.eventData());
}
