/*
 * Serves the application's Info.plist, its .strings tables and its resource files from one host
 * folder, guarded by a single process-wide mutex. Info.plist and each table are read at most once
 * and kept until setBundlePath swaps the folder and drops them. The *Locked helpers expect that
 * mutex to be held by the caller. Texts and resources are looked up in one language order: the
 * profile's languages, then "en", then "Base".
 */
#include "platform/device/MainBundle.h"

#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/device/DeviceProfile.h"
#include "platform/device/PropertyListFile.h"
#include "platform/foundation/HostFile.h"
#include "platform/foundation/PropertyList.h"

namespace kw {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultTable = "Localizable";

struct BundleState {
  std::mutex mutex;
  fs::path path;  // empty until the application names its folder
  std::optional<Dictionary> info;
  // Tables by "<language>/<table>"; a table that could not be read is kept empty.
  std::map<std::string, Dictionary, std::less<>> tables;
};

BundleState& state() {
  // Allocated once and never deleted, so it stays usable by calls made while static objects are
  // destroyed at exit.
  static BundleState* s = new BundleState;
  return *s;
}

fs::path bundlePathLocked(BundleState& s) {
  return s.path;
}

const Dictionary& infoLocked(BundleState& s) {
  if (!s.info) {
    // The empty dictionary is put in place before reading, so a missing or unparsable Info.plist
    // is tried once and then reads as empty until the path changes.
    s.info.emplace();
    if (auto bytes = readHostFile(bundlePathLocked(s) / "Info.plist")) {
      Result<Value> parsed = readPropertyList(*bytes);
      // A root that is not a dictionary also leaves it empty.
      if (parsed.ok() && parsed.value().isDictionary()) s.info = *parsed.value().asDictionary();
    }
  }
  return *s.info;
}

const Dictionary& tableLocked(BundleState& s, const std::string& language, std::string_view table) {
  // Keys look like "fr/Localizable". An unreadable or damaged file is cached as an empty table, so
  // it is not read again on each lookup.
  std::string id = language + "/" + std::string(table);
  auto it = s.tables.find(id);
  if (it != s.tables.end()) return it->second;
  Dictionary strings;
  fs::path file = bundlePathLocked(s) / (language + ".lproj") / (std::string(table) + ".strings");
  if (auto bytes = readHostFile(file)) {
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    Result<Dictionary> parsed = parseStringsFile(text);
    if (parsed.ok()) strings = std::move(parsed.value());
  }
  return s.tables.emplace(std::move(id), std::move(strings)).first->second;
}

// The preferred languages of the device, then English and the base localisation.
std::vector<std::string> lookupLanguages() {
  std::vector<std::string> languages = DeviceProfile::current().preferredLanguages;
  // A fallback already listed is not added twice: ["fr","en"] becomes ["fr","en","Base"].
  for (const char* fallback : {"en", "Base"}) {
    bool present = false;
    for (const auto& language : languages) present = present || language == fallback;
    if (!present) languages.emplace_back(fallback);
  }
  return languages;
}

bool isPlainName(std::string_view name) {
  // Rejects any name that could leave its folder. The empty string passes, so callers that need a
  // real name check for emptiness themselves.
  return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

fs::path MainBundle::bundlePath() {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  return bundlePathLocked(s);
}

void MainBundle::setBundlePath(const fs::path& path) {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  s.path = path;
  s.info.reset();
  s.tables.clear();
}

Dictionary MainBundle::infoDictionary() {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  return infoLocked(s);
}

std::string MainBundle::setting(const char* key, std::string_view fallback) {
  // An environment variable set to "" counts as unset and falls through to Info.plist.
  if (const char* fromEnvironment = std::getenv(key); fromEnvironment && *fromEnvironment) {
    return fromEnvironment;
  }
  const Value fromBundle = objectForInfoDictionaryKey(key);
  if (fromBundle.isString() && !fromBundle.asString()->empty()) return *fromBundle.asString();
  return std::string(fallback);
}

Value MainBundle::objectForInfoDictionaryKey(std::string_view key) {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  const Dictionary& info = infoLocked(s);
  auto it = info.find(key);
  return it == info.end() ? Value() : it->second;
}

std::string MainBundle::bundleIdentifier() {
  return objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
}

std::string MainBundle::localizedString(std::string_view key, std::string_view value,
                                        std::string_view table) {
  // Read before the bundle mutex is taken, so the device profile is consulted without holding it.
  std::vector<std::string> languages = lookupLanguages();
  std::string_view tableName = table.empty() ? kDefaultTable : table;
  if (isPlainName(tableName)) {
    BundleState& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& language : languages) {
      // A language such as "../x" would lead outside the bundle, so it is skipped rather than
      // read.
      if (!isPlainName(language)) continue;
      const Dictionary& strings = tableLocked(s, language, tableName);
      auto it = strings.find(key);
      // A non-string entry is passed over, and the next language is tried.
      if (it != strings.end() && it->second.isString()) return *it->second.asString();
    }
  }
  return std::string(value.empty() ? key : value);
}

std::optional<fs::path> MainBundle::pathForResource(std::string_view name, std::string_view type,
                                                    std::string_view directory) {
  std::string fileName(name);
  if (!type.empty()) fileName += "." + std::string(type);
  if (fileName.empty() || !isPlainName(fileName)) return std::nullopt;
  // Any "..", even inside a longer name, rejects the lookup.
  if (directory.find("..") != std::string_view::npos) return std::nullopt;

  fs::path base = bundlePath();
  if (base.empty()) return std::nullopt;
  std::vector<fs::path> folders;
  for (const auto& language : lookupLanguages()) {
    if (isPlainName(language)) folders.push_back(base / (language + ".lproj"));
  }
  folders.push_back(base);
  std::error_code ec;
  for (const auto& folder : folders) {
    // relative_path drops a leading "/", so the subfolder stays under the folder. With the error
    // code, an unreadable candidate counts as absent instead of throwing.
    fs::path candidate = folder / fs::path(directory).relative_path() / fileName;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kw
