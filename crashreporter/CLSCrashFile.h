// CLSCrashFile: one crash record read back after the restart, checked for completeness,
// symbolicated against the images of the current process and written out as the upload file
// (".cls", one Durodezazar.Session message).
//
// The record is read once, at construction, into `crashData`: the top-level keys of all its
// lines merged (a later line's key replaces an earlier one) plus "file_lines", the number of
// lines read. Every lookup checks the type of what it finds, so a record of the wrong shape
// gives missing values, never a crash. Paths are device paths. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CLSCrashReport.h"
#include "crashreporter/CLSThread.h"
#include "crashreporter/setup/CLSStackFrame.h"
#include "platform/foundation/Value.h"

class CLSCrashFile : public CLSCrashReport {
 public:
  // Lines read from a record at most: one more than a complete record has, so that a longer
  // record is seen as invalid.
  static constexpr int kMaxLines = 22;
  // Records larger than this are not read (they parse as having no lines): the pipeline
  // never submits a file over this size either.
  static constexpr uint64_t kMaxRecordSize = 1048576;

  // The merged dictionary of the record at `path`; "file_lines" is 0 when the file cannot be
  // opened or is too large.
  static kw::Dictionary parse(const std::string& path);

  explicit CLSCrashFile(const std::string& path);
  static std::shared_ptr<CLSCrashFile> initWithPath(const std::string& path) {
    return std::make_shared<CLSCrashFile>(path);
  }

  const kw::Dictionary& crashData() const { return crashData_; }
  // The record's path with its extension replaced by "clslog".
  const std::string& logFilePath() const { return logFilePath_; }

  // True when "file_lines" equals "schema"."expected_lines" (both numbers).
  bool isValid() const;

  // Lookups (nullopt when missing or of the wrong type).
  std::optional<std::string> mainExecutableUUID() const;  // lower-cased
  std::optional<std::string> deviceId() const;
  std::optional<std::string> advertisingId() const;
  std::optional<std::string> vendorId() const;
  std::optional<std::string> fontToken() const;
  std::optional<std::string> objcSelectorName() const;
  const kw::Array* sortedBinaryImageData() const;
  const kw::Array* exceptionBacktrace() const;
  // "executable"."architecture" as a Durodezazar.Architecture value (7, UNKNOWN, otherwise).
  int architecture() const;
  // The lower-cased "uuid" of every binary image, in record order; made once.
  const std::vector<std::string>& binaryImageUUIDs();

  // CLSCrashReport.
  std::string identifier() const override;     // without "-", lower-cased
  kw::Dictionary customKeys() const override;  // keys and values percent-unescaped
  std::optional<std::string> bundleVersion() const override;
  std::optional<std::string> bundleShortVersionString() const override;
  std::optional<kw::Date> crashedOnDate() const override;
  std::optional<std::string> OSVersion() const override;
  std::optional<std::string> OSBuildVersion() const override;

  const std::optional<std::string>& processingExecutableUUID() const {
    return processingExecutableUUID_;
  }
  void setProcessingExecutableUUID(std::optional<std::string> uuid) {
    processingExecutableUUID_ = std::move(uuid);
  }
  bool executablesMatch() const { return executablesMatch_; }

  // Symbolication against the current process. `uuidMap` maps an image UUID text to the
  // image's load address in this process (an integer).
  struct ImageMatch {
    std::string uuid;
    uint64_t baseAddress = 0;
  };
  // The first image, in record order, whose ["address", "address" + "size"] holds `address`.
  std::optional<ImageMatch> lookupUUIDForAddress(uint64_t address) const;
  void symbolicateFrame(CLSStackFrame& frame, const kw::Dictionary& uuidMap) const;
  void symbolicateWithUUIDMap(const kw::Dictionary& uuidMap);
  // A frame from a frame object of the record ("address", "file", "symbol", "line").
  static CLSStackFrame frameFromDictionary(const kw::Value& frame);

  const std::vector<std::shared_ptr<CLSThread>>& threads() const { return threads_; }
  const std::optional<std::vector<CLSStackFrame>>& exceptionFrames() const {
    return exceptionFrames_;
  }

  // Writes the upload file (see CLSCrashFileUpload.cpp). False when the record is invalid or
  // the file could not be written whole; a partly written file is removed.
  bool writeCLSFileToPath(const std::string& path) const;

 private:
  kw::Dictionary crashData_;
  std::string logFilePath_;
  std::optional<std::string> processingExecutableUUID_;
  bool executablesMatch_ = false;
  std::vector<std::shared_ptr<CLSThread>> threads_;
  std::optional<std::vector<CLSStackFrame>> exceptionFrames_;
  std::optional<std::vector<std::string>> binaryImageUUIDs_;
};

// Typed lookups in a record: the member `key` of the section `section` of `data`, when both
// exist and have the type asked for.
const kw::Dictionary* CLSRecordSection(const kw::Dictionary& data, std::string_view section);
std::optional<std::string> CLSRecordString(const kw::Dictionary& data, std::string_view section,
                                           std::string_view key);
std::optional<uint64_t> CLSRecordNumber(const kw::Dictionary& data, std::string_view section,
                                        std::string_view key);
std::optional<bool> CLSRecordBoolean(const kw::Dictionary& data, std::string_view section,
                                     std::string_view key);

// Replaces every "%XX" by its byte; nullopt when an escape is malformed or the result is not
// UTF-8 (as the platform's unescaping answers nil).
std::optional<std::string> CLSPercentUnescape(std::string_view text);
