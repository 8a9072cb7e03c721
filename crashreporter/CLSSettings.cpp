/*
 * Loads, writes and reads the crash reporter's server settings cached as a property-list file.
 * initWithCachePath reads the file, parses it, and keeps it only when the root is a dictionary
 * whose "settings_version" is the number 2. writeSettings stamps "settings"/"valid_until" from
 * "cache_duration" and writes a binary property list over the old file in one step. The typed
 * accessors read nested groups through the header's dictionary helpers and supply a default
 * whenever a key is missing or has the wrong type. The always-send choice and the collect override
 * come from user defaults, not from the cache file.
 */
#include "crashreporter/CLSSettings.h"

#include <cmath>

#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUserDefaults.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/Clock.h"
#include "platform/text/URL.h"

namespace {

// Both keys live in the standard user defaults, so they survive a new settings download.
constexpr const char* kAlwaysSendKey = "DurodezazarAlwaysSendCrashReports";
constexpr const char* kShouldCollectKey = "DurodezazarShouldCollectCrashReports";
// Seconds, used whenever "cache_duration" is missing or not a positive number.
constexpr int64_t kDefaultCacheDuration = 3600;
// The latest date a property list carries: 2^31 - 1 seconds after 2001-01-01.
constexpr double kLatestPropertyListDate = 978307200.0 + 2147483647.0;

// Yields the text only when the value is a string that passes kw::isValidURL; a number or a
// malformed string gives nullopt.
std::optional<std::string> urlFrom(const kw::Value& value) {
  const std::string* text = value.asString();
  if (!text || !kw::isValidURL(*text)) return std::nullopt;
  return *text;
}

// An empty or non-string server value counts as absent, so "title": "" falls back to "Send Crash
// Report?" before the bundle lookup under stringsKey.
std::string promptText(const kw::Value& group, std::string_view key, std::string_view stringsKey,
                       std::string_view fallback) {
  const std::string* server = group[key].asString();
  std::string value = server && !server->empty() ? *server : std::string(fallback);
  return kw::MainBundle::localizedString(stringsKey, value, "Durodezazar");
}

// Keeps the low 32 bits of the integer read with default 0: -1 becomes 4294967295, and 2^32 + 5
// becomes 5.
uint32_t unsigned32(const kw::Value& value) {
  return static_cast<uint32_t>(value.integerValue(0));
}

// Takes the low 32 bits as signed and then widens them, so -1 becomes 0xFFFFFFFFFFFFFFFF and
// 0x80000000 becomes 0xFFFFFFFF80000000.
uint64_t signExtended32(const kw::Value& value) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value.integerValue(0))));
}

// Accepts the integer 2 or the real 2.0; the string "2" and every other type are refused.
bool isNumberTwo(const kw::Value& value) {
  if (const int64_t* i = value.asInteger()) return *i == 2;
  if (const double* d = value.asReal()) return *d == 2.0;
  return false;
}

// Seconds the cache stays valid: "cache_duration" when it is a positive number, else 3600.
double cacheDuration(const kw::Value& value) {
  // Booleans, dates, dictionaries and a missing value all take the default.
  if (!value.isInteger() && !value.isReal() && !value.isString()) return kDefaultCacheDuration;
  // The fallback -1 sends an unconvertible value into the < 1 check below; flooring turns 90.7
  // into 90 and 0.5 into 0, which then takes the default.
  double seconds = std::floor(value.doubleValue(-1));
  // NaN and infinities fall back as well, so they never reach the date.
  if (!std::isfinite(seconds) || seconds < 1) return kDefaultCacheDuration;
  return seconds;
}

}  // namespace

// Does no checking; callers must pass a dictionary, because dictionary() dereferences
// root_.asDictionary().
CLSSettings::CLSSettings(std::string cachePath, kw::Dictionary dictionary)
    : cachePath_(std::move(cachePath)), root_(std::move(dictionary)) {}

// Each failing step returns nullptr, so a caller cannot tell a missing file from one with the
// wrong version.
std::shared_ptr<CLSSettings> CLSSettings::initWithCachePath(const std::string& path) {
  auto bytes = kw::FileManager::contentsAtPath(path);
  if (!bytes.ok()) return nullptr;
  auto value = kw::readPropertyList(bytes.value());
  if (!value.ok() || !value.value().isDictionary()) return nullptr;
  if (!isNumberTwo(value.value()["settings_version"])) return nullptr;
  return std::make_shared<CLSSettings>(path, *value.value().asDictionary());
}

// Works on a copy, so the caller's document is left unchanged. For example, with now = 1,000,000
// and "cache_duration" 600, "valid_until" becomes 1,000,600.
bool CLSSettings::writeSettings(const kw::Dictionary& document, const std::string& path) {
  if (path.empty()) {
    CLSDebugLogFormat("[%@] Unable to construct settings", "Durodezazar");
    return false;
  }
  // The value is read from the whole document.
  kw::Value copy(document);
  const kw::Value& group = copy["settings"];
  // A "settings" entry that is not a dictionary is replaced by an empty one that holds only
  // "valid_until".
  kw::Dictionary settings = group.isDictionary() ? *group.asDictionary() : kw::Dictionary{};
  const double now = kw::Clock::current().wallNow().secondsSince1970;
  // Capped so that the expiry stays a date a property list can hold.
  double validUntil =
      std::min(now + cacheDuration(settings.count("cache_duration") ? settings["cache_duration"]
                                                                    : kw::Value()),
               kLatestPropertyListDate);
  // Stored as a date, which is the form isOutdated requires.
  settings["valid_until"] = kw::Value(kw::Date{validUntil});
  copy.at("settings") = kw::Value(std::move(settings));
  // Any encoding failure is checked together with the write below.
  auto bytes = kw::writePropertyList(copy, kw::PropertyListFormat::Binary);
  // The cache is a plain file of its own: a folder, link or pipe in its place would keep every
  // write from landing there (or send it through the link).
  kw::FileManager::removeItemUnlessOfType(path, kw::FileType::Regular).ignore();
  // Written over the old file in one step: until the new one is whole, the old one stays.
  const bool written = bytes.ok() && kw::FileManager::writeAtomically(path, bytes.value()).ok();
  if (!written) {
    CLSDebugLogFormat("[%@] Could not write settings out to %@: %@", "Durodezazar", path, copy);
    return false;
  }
  return true;
}

// Static because the choice is per user and lives in user defaults, not in the cache.
bool CLSSettings::userDesiresReportsAlwaysBeSent() {
  return CLSUserDefaults::standardUserDefaults()->boolForKey(kAlwaysSendKey);
}

void CLSSettings::setUserDesiresReportsAlwaysBeSent(bool always) {
  CLSDebugLogFormat(
      "[Durodezazar] [Settings] User has requested that reports %@ be sent. "
      "Recording.",
      always ? "always" : "not always");
  auto defaults = CLSUserDefaults::standardUserDefaults();
  // synchronize is called straight after the set so the choice is persisted at once.
  defaults->setBool(always, kAlwaysSendKey);
  defaults->synchronize();
}

// A missing or non-date "valid_until" counts as outdated. A value equal to now is outdated too,
// because only a strictly later date passes.
bool CLSSettings::isOutdated() const {
  const kw::Date* validUntil = settingsDictionary()["valid_until"].asDate();
  if (!validUntil) return true;
  return !(validUntil->secondsSince1970 > kw::Clock::current().wallNow().secondsSince1970);
}

// The user-defaults key can only veto: an absent key or a true value defers to the platform check
// and then to "collect_reports", which defaults to true.
bool CLSSettings::shouldCollectCrashReports() const {
  kw::Value own = CLSUserDefaults::standardUserDefaults()->objectForKey(kShouldCollectKey);
  if (!own.isNull() && !own.boolValue(true)) return false;
  if (!shouldCollectOnPlatform()) return false;
  return settingsDictionary()["collect_reports"].boolValue(true);
}

bool CLSSettings::shouldCollectProcesess() const {
  return settingsDictionary()["collect_procesess"].boolValue(false);
}

// Only the exact string "new" counts; any other status, or a non-string, gives false.
bool CLSSettings::appNeedsOnboarding() const {
  const std::string* status = appDictionary()["status"].asString();
  return status && *status == "new";
}

bool CLSSettings::requiresUpdate() const {
  return appDictionary()["update_required"].boolValue(false);
}

std::optional<std::string> CLSSettings::appURL() const {
  return urlFrom(appDictionary()["url"]);
}
std::optional<std::string> CLSSettings::reportsURL() const {
  return urlFrom(appDictionary()["reports_url"]);
}
std::optional<std::string> CLSSettings::settingsURL() const {
  return urlFrom(appDictionary()["settings_url"]);
}

std::optional<std::string> CLSSettings::iconHash() const {
  const std::string* hash = iconDictionary()["hash"].asString();
  if (!hash) return std::nullopt;
  return *hash;
}

// Width and height pass through float, so 16777217 reads back as 16777216. A present but
// non-numeric side gives 0 through doubleValue(0).
std::pair<double, double> CLSSettings::iconSize() const {
  const kw::Value& width = iconDictionary()["width"];
  const kw::Value& height = iconDictionary()["height"];
  if (width.isNull() || height.isNull()) return {0, 0};
  return {static_cast<float>(width.doubleValue(0)), static_cast<float>(height.doubleValue(0))};
}

bool CLSSettings::iconPrerendered() const {
  return iconDictionary()["prerendered"].boolValue(false);
}

std::string CLSSettings::interactivePromptTitle() const {
  return promptText(promptDictionary(), "title", "DurodezazarCrashSubmissionPromptTitle",
                    "Send Crash Report?");
}
std::string CLSSettings::interactivePromptMessage() const {
  return promptText(promptDictionary(), "message", "DurodezazarCrashSubmissionPromptMessage",
                    "Looks like we crashed! Please help us fix the problem by sending a crash "
                    "report.");
}
std::string CLSSettings::interactivePromptSendTitle() const {
  return promptText(promptDictionary(), "send_button_title", "DurodezazarCrashSubmissionSendTitle",
                    "Send");
}
std::string CLSSettings::interactivePromptAlwaysSendTitle() const {
  return promptText(promptDictionary(), "always_send_button_title",
                    "DurodezazarCrashSubmissionAlwaysSendTitle", "Always Send");
}
std::string CLSSettings::interactivePromptCancelTitle() const {
  return promptText(promptDictionary(), "cancel_button_title",
                    "DurodezazarCrashSubmissionCancelTitle", "Don't Send");
}

bool CLSSettings::shouldIncludeInteractiveCancelOption() const {
  return promptDictionary()["show_cancel_button"].boolValue(false);
}
bool CLSSettings::shouldIncludeInteractiveAlwaysSendOption() const {
  return promptDictionary()["show_always_send_button"].boolValue(false);
}

// Asks only when the server turns prompting on and the user has not already picked always send.
bool CLSSettings::shouldRequestPermissionToSubmit() const {
  return featuresDictionary()["prompt_enabled"].boolValue(false) &&
         !userDesiresReportsAlwaysBeSent();
}

bool CLSSettings::shouldCollectAnalytics() const {
  return featuresDictionary()["collect_analytics"].boolValue(false);
}

// Goes through signExtended32, so a negative or over-31-bit server value becomes a very large
// size.
uint64_t CLSSettings::logBufferSize() const {
  return signExtended32(sessionDictionary()["log_buffer_size"]);
}
uint32_t CLSSettings::maxCustomKeyValuePairs() const {
  return unsigned32(sessionDictionary()["max_custom_key_value_pairs"]);
}
std::optional<std::string> CLSSettings::analyticsURL() const {
  return urlFrom(analyticsDictionary()["url"]);
}
bool CLSSettings::shouldTrackViewControllers() const {
  return analyticsDictionary()["track_view_controllers"].boolValue(false);
}
bool CLSSettings::shouldFlushAnalyticsOnBackground() const {
  return analyticsDictionary()["flush_on_background"].boolValue(false);
}
uint32_t CLSSettings::flushIntervalSecs() const {
  return unsigned32(analyticsDictionary()["flush_interval_secs"]);
}
uint32_t CLSSettings::maxFileCountPerSend() const {
  return unsigned32(analyticsDictionary()["max_file_count_per_send"]);
}
uint64_t CLSSettings::maxByteSizePerFile() const {
  return signExtended32(analyticsDictionary()["max_byte_size_per_file"]);
}
uint32_t CLSSettings::maxPendingSendFileCount() const {
  return unsigned32(analyticsDictionary()["max_pending_send_file_count"]);
}
std::optional<std::string> CLSSettings::betaUpdateEndpoint() const {
  return urlFrom(betaDictionary()["update_endpoint"]);
}
uint32_t CLSSettings::betaUpdateSuspendDurationSecs() const {
  // Only a missing key gives 3600; any present value, even 0, goes through unsigned32.
  const kw::Value& value = betaDictionary()["update_suspend_duration"];
  if (value.isNull()) return 3600;
  return unsigned32(value);
}
