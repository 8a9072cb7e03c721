/*
 * Maps the usage-event log onto a directory tree under rootDirectoryURL_: a version directory,
 * then state directories, session directories named timestamp_identifier, fragment directories
 * named the same way, and per-priority log files inside them. Each directory lookup creates every
 * directory along its path as it goes, replacing any non-directory that stands in the way. The
 * listings walk that tree, and removal prunes emptied directories upward. The clean-up methods
 * descend version, state, session and fragment in turn through cleanUpDirectoryURL, deleting
 * anything that is not a regular .log or .zip file and each directory left empty, but never the
 * open fragment.
 */
#include "crashreporter/CLSEventLog/CLSEventLogSessionRepository.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An error_code whose value is 0 still yields a failure, mapped to EIO; createDirectoryWithURL
// relies on this when no directory appears yet no error code was set.
kw::Error fsError(const std::error_code& code, const std::string& what, const CLSURL& url) {
  return kw::Error::make("NSPOSIXErrorDomain", code.value() ? code.value() : EIO,
                         what + " " + url.string() + ": " + code.message());
}

kw::Error repositoryError(const std::string& what, const CLSURL& url) {
  return kw::Error::make("NSCocoaErrorDomain", 4, what + " " + url.string());
}

// Any error is dropped; a missing or unreadable path gives a status for which exists() is false.
fs::file_status statusOf(const CLSURL& url) {
  std::error_code ignored;
  return fs::symlink_status(url, ignored);
}

// extension() keeps its dot, so "a.log" gives ".log", which matches "log"; "a.logs" and a name
// with no dot do not match.
bool hasExtension(const CLSURL& url, std::string_view extension) {
  const std::string ext = url.extension().string();
  return ext.size() == extension.size() + 1 && ext.substr(1) == extension;
}

// A name starting with a dot, such as ".tmp", counts as hidden.
bool isHidden(const CLSURL& url) {
  const std::string name = url.filename().string();
  return !name.empty() && name[0] == '.';
}

}  // namespace

CLSEventLogSessionRepository::CLSEventLogSessionRepository(CLSURL rootDirectoryURL)
    : rootDirectoryURL_(std::move(rootDirectoryURL)) {}

std::optional<std::string> CLSEventLogSessionRepository::activeEventLogFileNameForPriority(
    uint64_t priority) {
  // Only priorities 0, 1 and 2 have a file: 1 gives "1.log", and 3 gives nullopt.
  if (priority > 2) return std::nullopt;
  return std::to_string(priority) + ".log";
}

uint64_t CLSEventLogSessionRepository::priorityForEventLogFileWithName(const std::string& name) {
  auto match = [](const std::string& candidate) -> uint64_t {
    for (uint64_t p = 0; p <= 2; ++p) {
      // p stays within 0 to 2, so the optional always holds a name here.
      if (candidate == *activeEventLogFileNameForPriority(p)) return p;
    }
    return kCLSEventLogPriorityNone;
  };
  // An exact name wins; otherwise the last extension is stripped and the rest tried, so
  // "2.log.zip" yields 2, while "2.zip" and "x.log" yield kCLSEventLogPriorityNone.
  if (uint64_t p = match(name); p != kCLSEventLogPriorityNone) return p;
  const CLSURL path(name);
  if (!path.has_extension()) return kCLSEventLogPriorityNone;
  return match(path.stem().string());
}

std::string CLSEventLogSessionRepository::sessionDirectoryNameWithIdentifier(
    const std::string& identifier, uint64_t timestamp) {
  // Example: timestamp 42 and identifier "abc" give "42_abc".
  return std::to_string(timestamp) + "_" + identifier;
}

std::string CLSEventLogSessionRepository::sessionFragmentDirectoryNameWithIdentifier(
    const std::string& identifier, uint64_t timestamp) {
  // Same naming as for sessions: fragment timestamp 7 and identifier "f" give "7_f".
  return std::to_string(timestamp) + "_" + identifier;
}

CLSURL CLSEventLogSessionRepository::prepDirectoryForDirectoryURL(const CLSURL& directory) {
  // Normalizing and then dropping a trailing separator makes "a/b/" and "a/b" both give "a/b.prep"
  // rather than "a/b/.prep".
  CLSURL clean = directory.lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();
  return clean.parent_path() / (clean.filename().string() + ".prep");
}

bool CLSEventLogSessionRepository::isPrepDirectoryURL(const CLSURL& directory) {
  // True only when the final component ends in ".prep", as prepDirectoryForDirectoryURL produces.
  return hasExtension(directory, "prep");
}

bool CLSEventLogSessionRepository::sameURL(const CLSURL& a, const CLSURL& b) {
  // The comparison is lexical: "a/./b/" equals "a/b", but links are not resolved and a relative
  // path never equals an absolute one.
  auto standard = [](const CLSURL& url) {
    CLSURL clean = url.lexically_normal();
    if (!clean.has_filename() && clean.has_parent_path()) clean = clean.parent_path();
    return clean;
  };
  return standard(a) == standard(b);
}

// Supporting operations.

bool CLSEventLogSessionRepository::isDirectoryURL(const CLSURL& url) {
  return fs::is_directory(statusOf(url));
}

kw::Status CLSEventLogSessionRepository::deleteItemAtURL(const CLSURL& url) {
  std::error_code code;
  fs::remove_all(url, code);  // removes a link itself, never what it points at
  // A path that is already gone counts as deleted.
  if (code && code != std::errc::no_such_file_or_directory) {
    return fsError(code, "delete", url);
  }
  return kw::Status::success();
}

kw::Status CLSEventLogSessionRepository::deleteItemAtPathIfNotOfType(const CLSURL& url,
                                                                     ItemType type) {
  // symlink_status reports a link as neither a directory nor a regular file, so any link at the
  // path is deleted here whatever type is asked for.
  const fs::file_status status = statusOf(url);
  if (!fs::exists(status)) return kw::Status::success();
  const bool isDirectory = fs::is_directory(status);
  const bool isFile = fs::is_regular_file(status);
  if ((type == kDirectory && isDirectory) || (type == kFile && isFile)) {
    return kw::Status::success();
  }
  return deleteItemAtURL(url);
}

kw::Status CLSEventLogSessionRepository::createDirectoryWithURL(const CLSURL& url) {
  KW_RETURN_IF_ERROR(deleteItemAtPathIfNotOfType(url, kDirectory));
  // An existing directory is kept with its contents; only a missing one is created, together with
  // any missing parents.
  if (isDirectoryURL(url)) return kw::Status::success();
  std::error_code code;
  fs::create_directories(url, code);
  // The second check catches a call that reported no error yet left no directory.
  if (code || !isDirectoryURL(url)) return fsError(code, "create directory", url);
  return kw::Status::success();
}

kw::Status CLSEventLogSessionRepository::createFileWithURL(const CLSURL& url) {
  KW_RETURN_IF_ERROR(deleteItemAtPathIfNotOfType(url, kFile));
  if (fs::is_regular_file(statusOf(url))) return kw::Status::success();
  // The "x" mode makes fopen fail rather than truncate if a file appeared after the check above.
  FILE* file = std::fopen(url.c_str(), "wxe");
  if (!file) {
    return fsError(std::error_code(errno, std::generic_category()), "create file", url);
  }
  std::fclose(file);
  return kw::Status::success();
}

kw::Result<std::vector<CLSURL>> CLSEventLogSessionRepository::contentsOfDirectoryURL(
    const CLSURL& url) {
  // Code 4 in the Cocoa domain marks a path that is not a directory, including one that does not
  // exist.
  if (!isDirectoryURL(url)) return repositoryError("not a directory:", url);
  std::error_code code;
  std::vector<CLSURL> items;
  // The loop stops at the first iteration error, which is then returned instead of a partial list.
  for (fs::directory_iterator it(url, code), end; !code && it != end; it.increment(code)) {
    items.push_back(it->path());
  }
  if (code) return fsError(code, "list", url);
  // Names begin with their timestamps: sorted, the oldest come first.
  std::sort(items.begin(), items.end());
  return items;
}

std::vector<CLSURL> CLSEventLogSessionRepository::arrayByFilteringNonDirectoriesFromURLs(
    const std::vector<CLSURL>& urls) {
  std::vector<CLSURL> directories;
  for (const auto& url : urls) {
    // Hidden entries, links and anything else that is not a real directory are dropped.
    if (!isHidden(url) && isDirectoryURL(url)) directories.push_back(url);
  }
  return directories;
}

// Lookups.

kw::Result<CLSURL> CLSEventLogSessionRepository::statesDirectoryURL() {
  std::error_code code;
  // Only the root is made with create_directories; the version directory goes through
  // createDirectoryWithURL, which also replaces a file standing in its place.
  if (!isDirectoryURL(rootDirectoryURL_)) {
    fs::create_directories(rootDirectoryURL_, code);
    if (code) return fsError(code, "create directory", rootDirectoryURL_);
  }
  CLSURL url = rootDirectoryURL_ / versionDirectoryName();
  KW_RETURN_IF_ERROR(createDirectoryWithURL(url));
  return url;
}

kw::Result<CLSURL> CLSEventLogSessionRepository::stateDirectoryURLForStateName(
    const std::string& state) {
  auto states = statesDirectoryURL();
  KW_RETURN_IF_ERROR(states);
  // The state name is used as given, as one path component under the version directory.
  CLSURL url = states.value() / state;
  KW_RETURN_IF_ERROR(createDirectoryWithURL(url));
  return url;
}

kw::Result<CLSURL> CLSEventLogSessionRepository::sessionDirectoryURLForStateName(
    const std::string& state, const std::string& sessionIdentifier, uint64_t sessionTimestamp) {
  auto stateURL = stateDirectoryURLForStateName(state);
  KW_RETURN_IF_ERROR(stateURL);
  CLSURL url =
      stateURL.value() / sessionDirectoryNameWithIdentifier(sessionIdentifier, sessionTimestamp);
  KW_RETURN_IF_ERROR(createDirectoryWithURL(url));
  return url;
}

kw::Result<CLSURL> CLSEventLogSessionRepository::sessionFragmentDirectoryURLForStateName(
    const std::string& state, const std::string& sessionIdentifier, uint64_t sessionTimestamp,
    const std::string& fragmentIdentifier, uint64_t fragmentTimestamp) {
  auto session = sessionDirectoryURLForStateName(state, sessionIdentifier, sessionTimestamp);
  KW_RETURN_IF_ERROR(session);
  CLSURL url = session.value() /
               sessionFragmentDirectoryNameWithIdentifier(fragmentIdentifier, fragmentTimestamp);
  KW_RETURN_IF_ERROR(createDirectoryWithURL(url));
  return url;
}

kw::Result<CLSURL> CLSEventLogSessionRepository::prepSessionFragmentDirectoryURLForStateName(
    const std::string& state, const CLSURL& fragmentDirectory) {
  CLSURL clean = fragmentDirectory.lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();
  // At least three components are needed, the fragment, its session and one above, so "x/42_s/7_f"
  // qualifies and "42_s/7_f" does not.
  if (std::distance(clean.begin(), clean.end()) < 3) {
    return repositoryError("too short a fragment path:", fragmentDirectory);
  }
  auto stateURL = stateDirectoryURLForStateName(state);
  KW_RETURN_IF_ERROR(stateURL);
  // Only the session and fragment names are kept and re-rooted under `state`: "old/42_s/7_f" with
  // state "p" becomes <version>/p/42_s/7_f.prep, with the session directory created first.
  const CLSURL session = stateURL.value() / clean.parent_path().filename();
  KW_RETURN_IF_ERROR(createDirectoryWithURL(session));
  CLSURL prep = prepDirectoryForDirectoryURL(session / clean.filename());
  KW_RETURN_IF_ERROR(createDirectoryWithURL(prep));
  return prep;
}

kw::Result<CLSURL> CLSEventLogSessionRepository::eventLogFileURLForStateName(
    const std::string& state, const std::string& sessionIdentifier, uint64_t sessionTimestamp,
    const std::string& fragmentIdentifier, uint64_t fragmentTimestamp, uint64_t priority) {
  auto name = activeEventLogFileNameForPriority(priority);
  // Checked before anything is created, so an unknown priority leaves the tree untouched.
  if (!name) return kw::Error::make("NSCocoaErrorDomain", 4, "no log file for this priority");
  auto fragment = sessionFragmentDirectoryURLForStateName(
      state, sessionIdentifier, sessionTimestamp, fragmentIdentifier, fragmentTimestamp);
  KW_RETURN_IF_ERROR(fragment);
  // The directories exist after this call, but the log file itself is not created.
  return fragment.value() / *name;
}

// Listings.

kw::Result<std::vector<CLSURL>> CLSEventLogSessionRepository::sessionDirectoryURLsForStateName(
    const std::string& state) {
  auto stateURL = stateDirectoryURLForStateName(state);
  KW_RETURN_IF_ERROR(stateURL);
  auto items = contentsOfDirectoryURL(stateURL.value());
  KW_RETURN_IF_ERROR(items);
  // Because the state directory is created on lookup, listing a state that never existed returns
  // an empty list.
  return arrayByFilteringNonDirectoriesFromURLs(items.value());
}

kw::Result<std::vector<CLSURL>>
CLSEventLogSessionRepository::sessionFragmentDirectoryURLsForSessionDirectory(
    const CLSURL& sessionDirectory) {
  auto items = contentsOfDirectoryURL(sessionDirectory);
  KW_RETURN_IF_ERROR(items);
  return arrayByFilteringNonDirectoriesFromURLs(items.value());
}

kw::Result<std::vector<CLSURL>>
CLSEventLogSessionRepository::logFileURLsForSessionFragmentDirectory(const CLSURL& fragment) {
  auto items = contentsOfDirectoryURL(fragment);
  KW_RETURN_IF_ERROR(items);
  std::vector<CLSURL> logs;
  for (const auto& item : items.value()) {
    if (isHidden(item)) continue;
    // Both .log and .zip files are listed, in the sorted order of the directory.
    if (!hasExtension(item, "log") && !hasExtension(item, "zip")) continue;
    // Only plain files: a link would carry something from outside the tree into an upload.
    if (!fs::is_regular_file(statusOf(item))) continue;
    logs.push_back(item);
  }
  return logs;
}

kw::Result<std::vector<CLSURL>> CLSEventLogSessionRepository::logFileURLsForAllStates() {
  std::vector<CLSURL> logs;
  // Active sessions are collected before packaged ones, and the first failure anywhere discards
  // everything gathered so far.
  for (const char* state : {kCLSEventLogStateActive, kCLSEventLogStatePackaged}) {
    auto sessions = sessionDirectoryURLsForStateName(state);
    KW_RETURN_IF_ERROR(sessions);
    for (const auto& session : sessions.value()) {
      auto fragments = sessionFragmentDirectoryURLsForSessionDirectory(session);
      KW_RETURN_IF_ERROR(fragments);
      for (const auto& fragment : fragments.value()) {
        auto files = logFileURLsForSessionFragmentDirectory(fragment);
        KW_RETURN_IF_ERROR(files);
        logs.insert(logs.end(), files.value().begin(), files.value().end());
      }
    }
  }
  return logs;
}

// Removal.

kw::Status CLSEventLogSessionRepository::removeIfEmptyUpToStates(CLSURL directory, int levels) {
  for (int i = 0; i < levels; ++i) {
    std::error_code code;
    // Climbing stops at the first level that is missing, not a directory, not empty or not
    // checkable; none of these is reported as an error.
    if (!isDirectoryURL(directory) || !fs::is_empty(directory, code) || code) break;
    fs::remove(directory, code);
    if (code) return fsError(code, "delete", directory);
    // Each removed level moves the check to its parent, for at most `levels` steps.
    directory = directory.parent_path();
  }
  return kw::Status::success();
}

kw::Status CLSEventLogSessionRepository::removeLogFile(const CLSURL& logFile) {
  std::error_code code;
  // Removing a file that is already missing reports no error, so the fragment check still runs.
  fs::remove(logFile, code);
  if (code) return fsError(code, "delete", logFile);
  const CLSURL fragment = sessionFragmentDirectoryURLForLogFileURL(logFile);
  // The fragment goes only when it is left empty; one still holding other files stays.
  if (isDirectoryURL(fragment) && fs::is_empty(fragment, code) && !code) {
    return removeSessionFragmentDirectory(fragment);
  }
  return kw::Status::success();
}

kw::Status CLSEventLogSessionRepository::removeSessionFragmentDirectory(const CLSURL& fragment) {
  KW_RETURN_IF_ERROR(deleteItemAtURL(fragment));
  // The session, then the state directory, when emptied; "v1" stays.
  return removeIfEmptyUpToStates(sessionDirectoryURLForSessionFragmentDirectoryURL(fragment), 2);
}

kw::Result<CLSURL> CLSEventLogSessionRepository::removePrepStatusFromSessionFragmentDirectoryURL(
    const CLSURL& prep) {
  // Code 4 for a path without the .prep extension.
  if (!isPrepDirectoryURL(prep)) return repositoryError("not a prep directory:", prep);
  CLSURL target = prep;
  // replace_extension() with no argument strips the extension: "7_f.prep" becomes "7_f".
  target.replace_extension();
  // Any item already bearing the final name is deleted first, because rename cannot replace a
  // non-empty directory.
  KW_RETURN_IF_ERROR(deleteItemAtURL(target));
  std::error_code code;
  fs::rename(prep, target, code);
  if (code) return fsError(code, "rename", prep);
  return target;
}

kw::Status CLSEventLogSessionRepository::purgePrepSessionFragmentDirectoriesForStateName(
    const std::string& state) {
  auto sessions = sessionDirectoryURLsForStateName(state);
  KW_RETURN_IF_ERROR(sessions);
  for (const auto& session : sessions.value()) {
    auto fragments = sessionFragmentDirectoryURLsForSessionDirectory(session);
    KW_RETURN_IF_ERROR(fragments);
    for (const auto& fragment : fragments.value()) {
      // Only .prep fragments are deleted; the session directories holding them stay even when
      // emptied.
      if (isPrepDirectoryURL(fragment)) KW_RETURN_IF_ERROR(deleteItemAtURL(fragment));
    }
  }
  return kw::Status::success();
}

// Clean-up.

kw::Status CLSEventLogSessionRepository::cleanUpDirectoryURL(const CLSURL& url, bool& shouldDelete,
                                                             const CleanUpBlock& block) {
  // Starts true and drops to false once any child is kept, so a path that is not a directory, or
  // an empty directory, is reported deletable.
  shouldDelete = true;
  if (!isDirectoryURL(url)) return kw::Status::success();
  auto children = contentsOfDirectoryURL(url);
  KW_RETURN_IF_ERROR(children);
  for (const auto& child : children.value()) {
    bool childShouldDelete = false;
    // The block decides for each child; deletions already done stay done when a later child fails.
    KW_RETURN_IF_ERROR(block(child, childShouldDelete));
    if (childShouldDelete) {
      // The directory itself is never deleted here; its caller's block deletes it through the
      // flag.
      KW_RETURN_IF_ERROR(deleteItemAtURL(child));
    } else {
      shouldDelete = false;
    }
  }
  return kw::Status::success();
}

kw::Status CLSEventLogSessionRepository::cleanUpSessionFragmentDirectoryURL(const CLSURL& url,
                                                                            bool& shouldDelete) {
  return cleanUpDirectoryURL(url, shouldDelete, [](const CLSURL& child, bool& deleteChild) {
    // Only regular .log and .zip files are kept; anything else, subdirectories and links included,
    // is deleted, and a fragment left without logs is reported deletable.
    const bool logFile = (hasExtension(child, "log") || hasExtension(child, "zip")) &&
                         fs::is_regular_file(statusOf(child));
    deleteChild = !logFile;
    return kw::Status::success();
  });
}

kw::Status CLSEventLogSessionRepository::cleanUpSessionDirectoryURL(
    const CLSURL& url, const std::optional<CLSURL>& open, bool& shouldDelete) {
  return cleanUpDirectoryURL(url, shouldDelete, [&](const CLSURL& child, bool& deleteChild) {
    // The open fragment is kept untouched, which also keeps its session and state from being
    // reported deletable.
    if (open && sameURL(child, *open)) {
      deleteChild = false;
      return kw::Status::success();
    }
    return cleanUpSessionFragmentDirectoryURL(child, deleteChild);
  });
}

kw::Status CLSEventLogSessionRepository::cleanUpStateDirectoryURL(const CLSURL& url,
                                                                  const std::optional<CLSURL>& open,
                                                                  bool& shouldDelete) {
  // Each session under the state is cleaned against the same open fragment.
  return cleanUpDirectoryURL(url, shouldDelete, [&](const CLSURL& child, bool& deleteChild) {
    return cleanUpSessionDirectoryURL(child, open, deleteChild);
  });
}

kw::Status
CLSEventLogSessionRepository::cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
    const std::optional<CLSURL>& openFragment) {
  auto states = statesDirectoryURL();
  KW_RETURN_IF_ERROR(states);
  bool versionEmpty = false;  // "v1" itself is never deleted
  return cleanUpDirectoryURL(
      states.value(), versionEmpty, [&](const CLSURL& child, bool& deleteChild) {
        const std::string name = child.filename().string();
        // Any entry other than the two state directories, files included, is deleted outright.
        if (name != kCLSEventLogStateActive && name != kCLSEventLogStatePackaged) {
          deleteChild = true;
          return kw::Status::success();
        }
        // A state directory whose sessions were all deleted is then deleted itself by the outer
        // cleanUpDirectoryURL.
        return cleanUpStateDirectoryURL(child, openFragment, deleteChild);
      });
}
