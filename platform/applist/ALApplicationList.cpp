/*
 * Each public query rebuilds the application list from scratch. installedApplications scans the
 * system folder and then every container folder of the user folder. For each bundle,
 * readApplication reads the Info.plist through readInfoDictionary. Later repeats of an identifier
 * are then dropped. applicationsFilteredUsingPredicate parses its predicate before any scan and
 * returns an empty list at once when the predicate is not understood. No list is cached between
 * calls.
 */
#include "platform/applist/ALApplicationList.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/text/Ascii.h"

namespace kw {
namespace {

// Info.plist files larger than this are not application descriptions.
constexpr uint64_t kMaxInfoPlistBytes = 8 * 1024 * 1024;

// One listed bundle; isSystem records which folder it was found in and is what the predicate
// filter compares against.
struct InstalledApplication {
  std::string bundleIdentifier;
  std::string displayName;
  bool isSystem = false;
};

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Symlinks are resolved first so the type and size checks apply to the file that is actually read.
// A missing, oversized, unparsable or non-dictionary Info.plist all give nullopt, and the bundle
// is left out.
std::optional<Dictionary> readInfoDictionary(const std::string& bundlePath) {
  // Only a regular file of sensible size: a pipe named Info.plist must not block the list.
  Result<std::string> infoPath = FileManager::resolvingSymlinksInPath(bundlePath + "/Info.plist");
  if (!infoPath.ok()) return std::nullopt;
  Result<FileAttributes> attributes = FileManager::attributesOfItem(infoPath.value());
  if (!attributes.ok() || attributes.value().type != FileType::Regular ||
      attributes.value().size > kMaxInfoPlistBytes) {
    return std::nullopt;
  }
  Result<Data> bytes = FileManager::contentsAtPath(infoPath.value());
  if (!bytes.ok()) return std::nullopt;
  Result<Value> plist = readPropertyList(bytes.value());
  if (!plist.ok() || !plist.value().isDictionary()) return std::nullopt;
  return *plist.value().asDictionary();
}

std::optional<InstalledApplication> readApplication(const std::string& folder,
                                                    const std::string& bundleName, bool isSystem) {
  const std::string bundlePath = folder + bundleName;
  if (!FileManager::isDirectory(bundlePath)) return std::nullopt;
  std::optional<Dictionary> info = readInfoDictionary(bundlePath);
  if (!info) return std::nullopt;
  // Wrapping the dictionary in a Value allows key lookups with asString; a null result is treated
  // as a missing or non-text entry.
  const Value plist(std::move(*info));
  const std::string* identifier = plist["CFBundleIdentifier"].asString();
  if (!identifier || identifier->empty()) return std::nullopt;
  // The fallback name drops the last four characters, the ".app" that appendBundlesIn already
  // required, so "Weather.app" gives "Weather".
  std::string name = bundleName.substr(0, bundleName.size() - 4);
  // An empty CFBundleDisplayName is skipped, so it falls through to CFBundleName and then to the
  // folder name.
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    if (const std::string* text = plist[key].asString(); text && !text->empty()) {
      name = *text;
      break;
    }
  }
  return InstalledApplication{*identifier, name, isSystem};
}

// The "*.app" folders directly inside `folder`.
void appendBundlesIn(const std::string& folder, bool isSystem,
                     std::vector<InstalledApplication>& out) {
  Result<std::vector<std::string>> entries = FileManager::contentsOfDirectory(folder);
  if (!entries.ok()) return;
  for (const std::string& entry : entries.value()) {
    // Entries of four characters or fewer are rejected, so a bare ".app" never yields an empty
    // fallback name.
    if (entry.size() <= 4 || !endsWith(entry, ".app")) continue;
    if (auto application = readApplication(folder, entry, isSystem)) {
      out.push_back(std::move(*application));
    }
  }
}

std::vector<InstalledApplication> installedApplications() {
  std::vector<InstalledApplication> all;
  // The system folder is scanned first so that, in the duplicate pass below, a system application
  // beats a user one with the same identifier.
  appendBundlesIn(ALApplicationList::kSystemApplicationsFolder, true, all);
  const std::string containers = ALApplicationList::kUserApplicationsFolder;
  Result<std::vector<std::string>> entries = FileManager::contentsOfDirectory(containers);
  if (entries.ok()) {
    for (const std::string& container : entries.value()) {
      // A trailing "/" is added because readApplication joins the folder and bundle name directly.
      appendBundlesIn(containers + container + "/", false, all);
    }
  }
  // First one found wins.
  std::set<std::string> seen;
  std::vector<InstalledApplication> unique;
  for (InstalledApplication& application : all) {
    // insert reports false for an identifier already seen, so later copies are dropped while the
    // order of discovery is kept.
    if (seen.insert(application.bundleIdentifier).second) unique.push_back(std::move(application));
  }
  return unique;
}

// "isSystemApplication = TRUE" and its spellings: the wanted value, or nullopt.
std::optional<bool> parseSystemPredicate(std::string_view predicate) {
  // Spaces are removed and letters upper-cased, so "isSystemApplication == yes" becomes
  // "ISSYSTEMAPPLICATION==YES" before matching.
  std::string compact;
  for (char c : predicate) {
    if (!ascii::isSpace(c)) compact += ascii::toUpper(c);
  }
  const std::string_view kKey = "ISSYSTEMAPPLICATION";
  std::string_view rest(compact);
  if (!rest.starts_with(kKey)) return std::nullopt;
  rest.remove_prefix(kKey.size());
  // "==" must be tested before "=". Tested the other way round, "==YES" would leave "=YES", which
  // matches no value.
  if (rest.starts_with("==")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with("=")) {
    rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  if (rest == "TRUE" || rest == "YES" || rest == "1") return true;
  if (rest == "FALSE" || rest == "NO" || rest == "0") return false;
  return std::nullopt;
}

}  // namespace

constinit Singleton<ALApplicationList> ALApplicationList::shared_({
    .make = [] { return std::make_shared<ALApplicationList>(); },
});

std::vector<std::string> ALApplicationList::applicationsFilteredUsingPredicate(
    std::string_view predicate) const {
  std::vector<std::string> identifiers;
  std::optional<bool> wantSystem = parseSystemPredicate(predicate);
  if (!wantSystem) return identifiers;
  for (const InstalledApplication& application : installedApplications()) {
    if (application.isSystem == *wantSystem) identifiers.push_back(application.bundleIdentifier);
  }
  // The list is sorted because scanning yields folder order, not identifier order.
  std::sort(identifiers.begin(), identifiers.end());
  return identifiers;
}

std::map<std::string, std::string> ALApplicationList::applications() const {
  std::map<std::string, std::string> names;
  for (const InstalledApplication& application : installedApplications()) {
    names.emplace(application.bundleIdentifier, application.displayName);
  }
  return names;
}

}  // namespace kw
