// CLSSettings: the crash reporter's server settings as cached in a property-list file, read
// through typed accessors that supply the defaults. Immutable once built; thread-safe.
//
// Only settings that read back from their cache are used: writeSettings writes the file
// atomically over the old one (a failed write leaves the old file), and a file whose
// "settings_version" is not the number 2 is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class CLSSettings {
 public:
  // The settings cached at `path`; nullptr when the file is missing, unreadable, not a
  // dictionary, or its "settings_version" is not the number 2.
  static std::shared_ptr<CLSSettings> initWithCachePath(const std::string& path);
  CLSSettings(std::string cachePath, kw::Dictionary dictionary);

  // Caches `document` at `path` with "settings"/"valid_until" = now + "cache_duration"
  // (3600 when absent, 0, negative or not a number; capped so the date stays writable).
  static bool writeSettings(const kw::Dictionary& document, const std::string& path);

  static bool userDesiresReportsAlwaysBeSent();
  static void setUserDesiresReportsAlwaysBeSent(bool always);

  const std::string& cachePath() const { return cachePath_; }
  const kw::Dictionary& dictionary() const { return *root_.asDictionary(); }

  const kw::Value& appDictionary() const { return root_["app"]; }
  const kw::Value& promptDictionary() const { return root_["prompt"]; }
  const kw::Value& iconDictionary() const { return appDictionary()["icon"]; }
  const kw::Value& settingsDictionary() const { return root_["settings"]; }
  const kw::Value& sessionDictionary() const { return root_["session"]; }
  const kw::Value& featuresDictionary() const { return root_["features"]; }
  const kw::Value& analyticsDictionary() const { return root_["analytics"]; }
  const kw::Value& betaDictionary() const { return root_["beta"]; }

  // YES unless "valid_until" is a date later than now.
  bool isOutdated() const;
  bool shouldCollectCrashReports() const;
  bool shouldCollectOnPlatform() const { return true; }
  bool shouldCollectProcesess() const;
  bool appNeedsOnboarding() const;
  bool requiresUpdate() const;
  std::optional<std::string> appURL() const;
  std::optional<std::string> reportsURL() const;
  std::optional<std::string> settingsURL() const;
  std::optional<std::string> iconHash() const;
  // Zero unless both width and height are present.
  std::pair<double, double> iconSize() const;
  bool iconPrerendered() const;
  std::string interactivePromptTitle() const;
  std::string interactivePromptMessage() const;
  std::string interactivePromptSendTitle() const;
  std::string interactivePromptAlwaysSendTitle() const;
  std::string interactivePromptCancelTitle() const;
  bool shouldIncludeInteractiveCancelOption() const;
  bool shouldIncludeInteractiveAlwaysSendOption() const;
  bool shouldRequestPermissionToSubmit() const;
  bool shouldSubmitSynchronously() const { return false; }
  bool shouldCollectAnalytics() const;
  uint64_t logBufferSize() const;
  uint32_t maxCustomKeyValuePairs() const;
  std::optional<std::string> analyticsURL() const;
  bool shouldTrackViewControllers() const;
  bool shouldFlushAnalyticsOnBackground() const;
  uint32_t flushIntervalSecs() const;
  uint32_t maxFileCountPerSend() const;
  uint64_t maxByteSizePerFile() const;
  uint32_t maxPendingSendFileCount() const;
  std::optional<std::string> betaUpdateEndpoint() const;
  uint32_t betaUpdateSuspendDurationSecs() const;

 private:
  std::string cachePath_;
  kw::Value root_;  // always a dictionary
};
