// CLSEventLogSessionRepository: the usage-event log tree under one root folder, and what
// names, creates, lists, moves, removes and cleans up its pieces:
//
//   <root>/v1/<state>/<session>/<fragment>/<priority>.log
//
// state "ACTIVE" (being written) or "PACKAGED" (compressed, waiting for upload); session and
// fragment "<timestamp>_<identifier>" (milliseconds since 1970, UUID text); log files "0.log",
// "1.log", "2.log" per priority, packaged as "0.log.zip" ... A fragment being packaged is
// "<fragment>.prep" under "PACKAGED"; without "prep" a packaged fragment is complete.
//
// Lookups create what they return. Nothing here follows a symbolic link: a link in the tree
// counts as a file, is removed as the link itself, and nothing outside the root is touched.
// Not thread-safe: one queue uses it (the controller's maintenance queue, and the logging
// queues only for the lookups of their own fragment).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

using CLSURL = std::filesystem::path;

inline constexpr uint64_t kCLSEventLogPriorityNone = ~0ULL;
inline constexpr const char* kCLSEventLogStateActive = "ACTIVE";
inline constexpr const char* kCLSEventLogStatePackaged = "PACKAGED";

class CLSEventLogSessionRepository {
 public:
  explicit CLSEventLogSessionRepository(CLSURL rootDirectoryURL);
  static CLSEventLogSessionRepository initWithRootDirectoryPath(const std::string& path) {
    return CLSEventLogSessionRepository(CLSURL(path));
  }
  const CLSURL& rootDirectoryURL() const { return rootDirectoryURL_; }

  // Names.
  static std::optional<std::string> activeEventLogFileNameForPriority(uint64_t priority);
  // 0, 1 or 2 for "0.log", "1.log", "2.log", also once their last extension is removed
  // ("1.log.zip"); kCLSEventLogPriorityNone for any other name.
  static uint64_t priorityForEventLogFileWithName(const std::string& name);
  static std::string sessionDirectoryNameWithIdentifier(const std::string& identifier,
                                                        uint64_t timestamp);
  static std::string sessionFragmentDirectoryNameWithIdentifier(const std::string& identifier,
                                                                uint64_t timestamp);
  static CLSURL prepDirectoryForDirectoryURL(const CLSURL& directory);
  static bool isPrepDirectoryURL(const CLSURL& directory);
  static CLSURL stateDirectoryURLForSessionDirectoryURL(const CLSURL& url) {
    return url.parent_path();
  }
  static CLSURL sessionDirectoryURLForSessionFragmentDirectoryURL(const CLSURL& url) {
    return url.parent_path();
  }
  static CLSURL sessionFragmentDirectoryURLForLogFileURL(const CLSURL& url) {
    return url.parent_path();
  }
  static std::string versionDirectoryName() { return "v1"; }
  // Equal as standardized paths.
  static bool sameURL(const CLSURL& a, const CLSURL& b);

  // Lookups that create what they return.
  kw::Result<CLSURL> statesDirectoryURL();
  kw::Result<CLSURL> stateDirectoryURLForStateName(const std::string& state);
  kw::Result<CLSURL> sessionDirectoryURLForStateName(const std::string& state,
                                                     const std::string& sessionIdentifier,
                                                     uint64_t sessionTimestamp);
  kw::Result<CLSURL> sessionFragmentDirectoryURLForStateName(const std::string& state,
                                                             const std::string& sessionIdentifier,
                                                             uint64_t sessionTimestamp,
                                                             const std::string& fragmentIdentifier,
                                                             uint64_t fragmentTimestamp);
  // The prep directory under `state` for an active fragment directory (created).
  kw::Result<CLSURL> prepSessionFragmentDirectoryURLForStateName(const std::string& state,
                                                                 const CLSURL& fragmentDirectory);
  // The name only: the file is made on first write. Its fragment directory is created.
  kw::Result<CLSURL> eventLogFileURLForStateName(const std::string& state,
                                                 const std::string& sessionIdentifier,
                                                 uint64_t sessionTimestamp,
                                                 const std::string& fragmentIdentifier,
                                                 uint64_t fragmentTimestamp, uint64_t priority);

  // Listings (directories only, hidden items skipped, in listing order).
  kw::Result<std::vector<CLSURL>> sessionDirectoryURLsForStateName(const std::string& state);
  kw::Result<std::vector<CLSURL>> sessionFragmentDirectoryURLsForSessionDirectory(
      const CLSURL& sessionDirectory);
  // The items with the extension "log" or "zip" (hidden items skipped).
  kw::Result<std::vector<CLSURL>> logFileURLsForSessionFragmentDirectory(const CLSURL& fragment);
  // Every log file of every fragment of "ACTIVE", then of "PACKAGED".
  kw::Result<std::vector<CLSURL>> logFileURLsForAllStates();

  // Removal: an emptied fragment goes too, then an emptied session and state directory.
  kw::Status removeLogFile(const CLSURL& logFile);
  kw::Status removeSessionFragmentDirectory(const CLSURL& fragment);
  // "<x>.prep" becomes "<x>" (an item of that name is deleted first).
  kw::Result<CLSURL> removePrepStatusFromSessionFragmentDirectoryURL(const CLSURL& prep);
  kw::Status purgePrepSessionFragmentDirectoriesForStateName(const std::string& state);

  // Clean-up, depth first from "v1": strays beside the two states go, fragments keep only
  // their "log" and "zip" files, emptied directories go; the open fragment is left alone.
  kw::Status cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
      const std::optional<CLSURL>& openFragment);

  // Supporting operations.
  enum ItemType { kFile = 0, kDirectory = 1 };
  kw::Status createDirectoryWithURL(const CLSURL& url);
  kw::Status createFileWithURL(const CLSURL& url);
  kw::Status deleteItemAtPathIfNotOfType(const CLSURL& url, ItemType type);
  kw::Status deleteItemAtURL(const CLSURL& url);
  static bool isDirectoryURL(const CLSURL& url);  // a real directory, not a link to one
  kw::Result<std::vector<CLSURL>> contentsOfDirectoryURL(const CLSURL& url);
  static std::vector<CLSURL> arrayByFilteringNonDirectoriesFromURLs(
      const std::vector<CLSURL>& urls);

 private:
  using CleanUpBlock = std::function<kw::Status(const CLSURL& child, bool& shouldDelete)>;
  kw::Status cleanUpDirectoryURL(const CLSURL& url, bool& shouldDelete, const CleanUpBlock& block);
  kw::Status cleanUpStateDirectoryURL(const CLSURL& url, const std::optional<CLSURL>& open,
                                      bool& shouldDelete);
  kw::Status cleanUpSessionDirectoryURL(const CLSURL& url, const std::optional<CLSURL>& open,
                                        bool& shouldDelete);
  kw::Status cleanUpSessionFragmentDirectoryURL(const CLSURL& url, bool& shouldDelete);
  kw::Status removeIfEmptyUpToStates(CLSURL directory, int levels);

  CLSURL rootDirectoryURL_;
};
