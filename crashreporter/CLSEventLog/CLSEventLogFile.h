// CLSEventLogFile: an append-only file of the usage-event log, kept open for writing at its
// end while the object lives. CLSEventLogEventFile appends whole event lines.
//
// Not thread-safe: each file is used on one serial queue. fileSize() is always the number of
// bytes on disk: an append that cannot be written whole is cut back off the file and
// reported, so the file ends on the last whole line it had.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "crashreporter/CLSEventLog/CLSEventLogEvent.h"
#include "platform/foundation/Error.h"

class CLSEventLogFile {
 public:
  // Opens the file for appending: a directory standing at the path is removed, a missing
  // file is created empty. nullptr when the size cannot be read or the file cannot be
  // opened (logged in debug mode).
  static std::shared_ptr<CLSEventLogFile> initWithURL(const std::filesystem::path& fileURL);
  static std::shared_ptr<CLSEventLogFile> initWithNameInDirectoryWithURL(
      const std::string& name, const std::filesystem::path& directoryURL);
  virtual ~CLSEventLogFile();
  CLSEventLogFile(const CLSEventLogFile&) = delete;
  CLSEventLogFile& operator=(const CLSEventLogFile&) = delete;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  uint64_t fileSize() const { return fileSize_; }

  // Writes `data` at the end. On failure (no open handle, a short or failed write) the part
  // already written is truncated away and the error returned; fileSize() is unchanged.
  kw::Status appendData(const kw::Data& data);
  // Truncates the file to nothing.
  kw::Status resetFile();
  // The whole file; the writing handle is closed around the read and reopened after.
  kw::Result<kw::Data> readFromFile();
  // Opening requires that no handle is open; a writing handle stands at the end of the file.
  kw::Status openFileHandleForWriting();
  kw::Status openFileHandleForReading();
  void closeFileHandle();

  // Tests: the next writes of this file go through `write` instead of the system call.
  using WriteFunction = long (*)(int fd, const void* bytes, unsigned long length);
  void setWriteFunctionForTesting(WriteFunction write) { write_ = write; }

 protected:
  explicit CLSEventLogFile(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}
  bool setUp();

 private:
  std::filesystem::path fileURL_;
  uint64_t fileSize_ = 0;
  int fd_ = -1;
  bool writing_ = false;
  WriteFunction write_ = nullptr;
};

class CLSEventLogEventFile : public CLSEventLogFile {
 public:
  static std::shared_ptr<CLSEventLogEventFile> initWithURL(const std::filesystem::path& fileURL);
  // Appends the event's line.
  kw::Status appendEvent(const CLSEventLogEvent& event);

 private:
  using CLSEventLogFile::CLSEventLogFile;
};
