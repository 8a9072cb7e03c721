/*
 * Builds the device profile: field tables tie each override key to a member pointer, so
 * toDictionary, applying and the environment reader walk the same keys. current() starts from
 * defaults, applies the root's property-list file and then KERNWELL_DEVICE_ environment variables.
 * It caches that result per device root under one mutex. A profile forced by setCurrent takes
 * precedence over it. Free helpers derive a language code, a locale's region and user-agent texts
 * from profile facts.
 */
#include "platform/device/DeviceProfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/device/DeviceRoot.h"
#include "platform/device/PropertyListFile.h"
#include "platform/foundation/Singleton.h"
#include "platform/text/Ascii.h"

namespace kw {
namespace {

// Every overridable fact: its key, and how to read it from and write it to a profile.
struct TextField {
  const char* key;
  // Pointer to member: profile.*member reads or writes that field of any profile.
  std::string DeviceProfile::*member;
};
struct NumberField {
  const char* key;
  double DeviceProfile::*member;
};

// Adding a row makes the key readable from the file and environment, written by toDictionary and
// applied by applying, with no other change.
constexpr TextField kTextFields[] = {
    {"Name", &DeviceProfile::name},
    {"Model", &DeviceProfile::model},
    {"Machine", &DeviceProfile::machine},
    {"HardwareModel", &DeviceProfile::hardwareModel},
    {"SystemName", &DeviceProfile::systemName},
    {"SystemVersion", &DeviceProfile::systemVersion},
    {"SystemBuild", &DeviceProfile::systemBuild},
    {"Locale", &DeviceProfile::localeIdentifier},
    {"RadioAccessTechnology", &DeviceProfile::radioAccessTechnology},
    {"AudioOutputs", &DeviceProfile::audioOutputs},
};
// These keys go through numberFrom, so a text such as "390" also works.
constexpr NumberField kNumberFields[] = {
    {"ScreenWidth", &DeviceProfile::screenWidth},
    {"ScreenHeight", &DeviceProfile::screenHeight},
    {"ScreenScale", &DeviceProfile::screenScale},
    {"StatusBarHeight", &DeviceProfile::statusBarHeight},
};
// These four keys have their own value types and are handled one by one rather than through the
// tables.
constexpr const char* kLanguagesKey = "PreferredLanguages";
constexpr const char* kPaymentsKey = "CanMakePayments";
constexpr const char* kSendTextKey = "CanSendText";
constexpr const char* kCalendarKey = "CalendarAccess";

std::vector<std::string> splitLanguages(const std::string& text) {
  std::vector<std::string> languages;
  std::stringstream stream(text);
  std::string item;
  // Empty items are dropped: "en,,fr," gives {"en","fr"}; an empty text gives no languages.
  while (std::getline(stream, item, ',')) {
    if (!item.empty()) languages.push_back(item);
  }
  return languages;
}

// Screen facts are divided and rounded by layout: only finite numbers are taken.
std::optional<double> numberFrom(const Value& value) {
  std::optional<double> number;
  if (value.isInteger() || value.isReal()) number = value.doubleValue();
  if (const std::string* text = value.asString()) {
    char* end = nullptr;
    double parsed = std::strtod(text->c_str(), &end);
    // A text counts only when strtod consumes all of it: "390" gives 390, while "390pt" and ""
    // give nothing.
    if (end != text->c_str() && *end == '\0') number = parsed;
  }
  // inf, nan or an overflowing "1e999" are rejected here, whether given as a number or as text.
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

// A switch: a boolean, a number (non-zero is on) or one of the usual texts.
std::optional<bool> switchFrom(const Value& value) {
  if (const bool* flag = value.asBoolean()) return *flag;
  // 2 or -0.5 counts as on; only 0 is off.
  if (value.isInteger() || value.isReal()) return value.doubleValue() != 0;
  if (const std::string* text = value.asString()) {
    // Matching is exact: "yes" or "True" give nullopt, so applying keeps the previous value.
    if (*text == "1" || *text == "true" || *text == "YES") return true;
    if (*text == "0" || *text == "false" || *text == "NO") return false;
  }
  return std::nullopt;
}

Dictionary environmentOverrides() {
  Dictionary overrides;
  auto take = [&](const char* key) {
    // For example, key "SystemVersion" is read from KERNWELL_DEVICE_SystemVersion; an unset or
    // empty variable leaves the key out.
    std::string name = std::string("KERNWELL_DEVICE_") + key;
    if (const char* value = std::getenv(name.c_str()); value && *value) {
      // applying accepts text for every key, so numbers, switches and comma-separated languages
      // given here are parsed there.
      overrides[key] = Value(value);
    }
  };
  for (const auto& field : kTextFields) take(field.key);
  for (const auto& field : kNumberFields) take(field.key);
  take(kLanguagesKey);
  take(kPaymentsKey);
  take(kSendTextKey);
  take(kCalendarKey);
  return overrides;
}

DeviceProfile loadRunProfile() {
  DeviceProfile profile;
  // A missing or unreadable file, or one whose top level is not a dictionary, just leaves the
  // defaults.
  Result<Value> file = readPropertyListFile(DeviceProfile::kOverridePath);
  if (file.ok()) {
    if (const Dictionary* overrides = file.value().asDictionary()) {
      profile = profile.applying(*overrides);
    }
  }
  // The environment is applied last, so it wins over the file for the same key.
  return profile.applying(environmentOverrides());
}

struct ProfileState {
  std::mutex mutex;
  // forced wins over loaded; loaded is valid only while the device root equals loadedRoot.
  std::optional<DeviceProfile> forced;
  std::optional<DeviceProfile> loaded;
  std::filesystem::path loadedRoot;
};

ProfileState& state() {
  // Never destroyed: threads that outlive main may still ask for the profile at exit.
  static auto* s = new ProfileState();
  return *s;
}

}  // namespace

UserInterfaceIdiom DeviceProfile::userInterfaceIdiom() const {
  // A case-sensitive prefix test: "iPad mini" gives Pad, "ipad" gives Phone.
  return model.starts_with("iPad") ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
}

int DeviceProfile::systemMajorVersion() const {
  int major = 0;
  const char* end = systemVersion.data() + systemVersion.size();
  // from_chars stops at the first non-digit: "15.4" gives 15, while "" or "beta" fail and give 0.
  if (std::from_chars(systemVersion.data(), end, major).ec != std::errc()) return 0;
  return major;
}

std::optional<std::string> DeviceProfile::sysctlString(std::string_view sysctlName) const {
  if (sysctlName == "hw.machine") return machine;
  if (sysctlName == "hw.model") return hardwareModel;
  if (sysctlName == "kern.osversion") return systemBuild;
  return std::nullopt;
}

Dictionary DeviceProfile::toDictionary() const {
  Dictionary d;
  // Texts and numbers come straight from the tables; the remaining keys are written by hand below.
  for (const auto& field : kTextFields) d[field.key] = Value(this->*field.member);
  for (const auto& field : kNumberFields) d[field.key] = Value(this->*field.member);
  Array languages;
  for (const auto& language : preferredLanguages) languages.emplace_back(language);
  // Languages are written as an array and switches as booleans, forms that applying accepts back.
  d[kLanguagesKey] = Value(std::move(languages));
  d[kPaymentsKey] = Value(canMakePayments);
  d[kSendTextKey] = Value(canSendText);
  d[kCalendarKey] = Value(calendarAccessGranted);
  return d;
}

DeviceProfile DeviceProfile::applying(const Dictionary& overrides) const {
  // Works on a copy, so the receiver is unchanged; absent keys and values of the wrong type keep
  // the copied value.
  DeviceProfile profile = *this;
  for (const auto& field : kTextFields) {
    auto it = overrides.find(field.key);
    if (it == overrides.end()) continue;
    // A non-text value, such as a number for "Name", is ignored.
    if (const std::string* text = it->second.asString()) profile.*field.member = *text;
  }
  for (const auto& field : kNumberFields) {
    auto it = overrides.find(field.key);
    if (it == overrides.end()) continue;
    if (auto number = numberFrom(it->second)) profile.*field.member = *number;
  }
  if (auto it = overrides.find(kLanguagesKey); it != overrides.end()) {
    if (const std::string* text = it->second.asString()) {
      // A text is split on commas; an array keeps only its text items, so ["en", 3] gives {"en"}
      // and an array with no texts empties the list.
      profile.preferredLanguages = splitLanguages(*text);
    } else if (const Array* list = it->second.asArray()) {
      std::vector<std::string> languages;
      for (const Value& item : *list) {
        if (const std::string* language = item.asString()) languages.push_back(*language);
      }
      profile.preferredLanguages = std::move(languages);
    }
  }
  if (auto it = overrides.find(kPaymentsKey); it != overrides.end()) {
    if (auto on = switchFrom(it->second)) profile.canMakePayments = *on;
  }
  if (auto it = overrides.find(kSendTextKey); it != overrides.end()) {
    if (auto on = switchFrom(it->second)) profile.canSendText = *on;
  }
  if (auto it = overrides.find(kCalendarKey); it != overrides.end()) {
    if (auto on = switchFrom(it->second)) profile.calendarAccessGranted = *on;
  }
  return profile;
}

DeviceProfile DeviceProfile::current() {
  ProfileState& s = state();
  std::lock_guard lock(s.mutex);
  // A forced profile skips the file and the environment entirely.
  if (s.forced) return *s.forced;
  std::filesystem::path root = DeviceRoot::path();
  // The override file lives in the root, so a root changed by DeviceRoot::setPath forces a reload;
  // DeviceRoot::path takes its own lock while this one is held.
  if (!s.loaded || s.loadedRoot != root) {
    // The file is read with the mutex held, so concurrent first callers wait and the load happens
    // once.
    s.loaded = loadRunProfile();
    s.loadedRoot = root;
  }
  return *s.loaded;
}

namespace {
// registerTestReset is handed a callback that clears any forced profile.
[[maybe_unused]] const bool gForcedReset =
    registerTestReset([] { DeviceProfile::setCurrent(std::nullopt); });
}  // namespace

void DeviceProfile::setCurrent(std::optional<DeviceProfile> profile) {
  ProfileState& s = state();
  std::lock_guard lock(s.mutex);
  s.forced = std::move(profile);
  // Dropping the cache makes the next unforced current() reread the file and environment.
  s.loaded.reset();
}

std::string primaryLanguageCode(const std::vector<std::string>& preferredLanguages) {
  // Only the first language is used: {"PT-BR","en"} gives "pt-br".
  if (preferredLanguages.empty()) return "en";
  return ascii::lowercased(preferredLanguages.front());
}

std::string regionCodeOfLocale(std::string_view localeIdentifier) {
  // Keywords ("@currency=EUR") are not part of the region.
  std::string_view rest = localeIdentifier.substr(0, localeIdentifier.find('@'));
  // The first subtag is the language; a four-letter subtag is a script.
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("_-");
    const std::string_view subtag = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // exchange returns the old value, so only the first subtag, the language, is skipped.
    if (std::exchange(first, false)) continue;
    const bool letters =
        subtag.size() == 2 && std::all_of(subtag.begin(), subtag.end(), ascii::isAlpha);
    const bool digits =
        subtag.size() == 3 && std::all_of(subtag.begin(), subtag.end(), ascii::isDigit);
    // Trace "zh_Hans_CN": "zh" is skipped, "Hans" has four letters and fails both tests, and "CN"
    // gives "cn".
    if (letters || digits) return ascii::lowercased(subtag);
  }
  return "";
}

std::string libraryUserAgent(std::string_view product, std::string_view version,
                             std::string_view deviceModel, std::string_view systemName,
                             std::string_view systemVersion, std::string_view language,
                             std::string_view region) {
  std::string agent;
  // Each part is inserted as given, with no escaping.
  agent.append(product).append("/").append(version).append(" (").append(deviceModel);
  agent.append("; U; CPU ").append(systemName).append(" ").append(systemVersion);
  // An empty region still leaves the hyphen: language "en" with region "" ends in "en-)".
  agent.append(" like Mac OS X; ").append(language).append("-").append(region).append(")");
  return agent;
}

std::string webViewUserAgent(const DeviceProfile& profile) {
  std::string version = profile.systemVersion;
  // Dots become underscores: "8.4" gives "8_4".
  std::replace(version.begin(), version.end(), '.', '_');
  bool pad = profile.model.starts_with("iPad");
  // iPad is tested first; any model starting with neither "iPad" nor "iPod" is treated as an
  // iPhone.
  std::string device = pad                                 ? "iPad; CPU OS "
                       : profile.model.starts_with("iPod") ? "iPod touch; CPU iPhone OS "
                                                           : "iPhone; CPU iPhone OS ";
  // Only the device and system version vary; the engine and build tokens are fixed.
  return "Mozilla/5.0 (" + device + version +
         " like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";
}

}  // namespace kw
