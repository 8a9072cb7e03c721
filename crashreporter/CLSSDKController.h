// CLSSDKController: owns the crash reporter's files on disk and the life of a report after
// the crash. This part holds its directories, its settings endpoint and the settings road of
// start-up: the cached settings, loading them (retried every 600 seconds while they fail),
// onboarding the application with the server (configure, retried every 60 seconds) and the
// hourly reload. Turning records into upload files and sending them starts at
// startReportCollection, which for now only decides whether collection is on.
//
// Everything after beginStartupFlowAfterDelay runs on the controller's serial queue
// "com.durodezazar.submission". Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSSettingsClient.h"
#include "platform/dispatch/Dispatch.h"

class CLSSDKController;

// What the controller tells the facade.
class CLSSDKControllerDelegate {
 public:
  virtual ~CLSSDKControllerDelegate() = default;
  virtual void controllerCompletedSubmissions(CLSSDKController& controller) = 0;
  virtual void controllerCollectProcesses(CLSSDKController& controller, bool collect) = 0;
  // Optional: fresh settings are in force.
  virtual void controllerDidLoadSettings(const std::shared_ptr<CLSSettings>& settings) {
    (void)settings;
  }
};

// The settings endpoint when neither the Info.plist nor the environment names one. Under
// ".localhost", which resolves to this machine without a name query.
inline constexpr const char* kCLSDefaultSettingsEndpoint = "https://settings.durodezazar.localhost";
inline constexpr double kCLSSettingsRetrySeconds = 600;
inline constexpr double kCLSConfigureRetrySeconds = 60;

class CLSSDKController : public std::enable_shared_from_this<CLSSDKController> {
 public:
  CLSSDKController();

  // Directories (device paths) under the caches directory.
  static std::string rootPath();  // <caches>/com.durodezazar.data
  std::string cachePath() const;  // <root>/<bundle identifier, "/" as "_">
  std::string crashFileDirectory() const { return cachePath(); }
  std::string processingDirectory() const;  // <crash files>/processing
  std::string preparedDirectory() const;    // <crash files>/prepared
  std::string sendableDirectory() const;    // <crash files>/sendable
  std::string invalidDirectory() const;     // <crash files>/invalid
  std::string crashMarkerFilePath() const;  // <crash files>/crash_marker
  std::string analyticsDirectory() const;   // <cache path>/analytics
  // Info.plist "DurodezazarAPIEndpoint", else the environment variable of that name, else
  // kCLSDefaultSettingsEndpoint.
  static std::string settingsEndpoint();
  // <cache path>/<SHA-1 of the endpoint>/settings.plist
  std::string settingsCachePath() const;
  bool hostCanCacheSettings() const { return true; }

  // Creates processing, prepared, invalid and sendable (0755); false at the first failure.
  bool setup();
  // Cached settings, then a load when due, then onboarding or report collection. Always true.
  bool beginStartupFlowAfterDelay(double delay);
  // Loads, caches and puts in force fresh settings, then runs `completion` on the queue.
  // Dropped (completion never run) while a failed load waits for its retry.
  void loadSettings(std::function<void()> completion);
  // Registers (POST) or updates (PUT) the application at the settings' app URL.
  void configure(bool asNewApp);
  // Collects reports when the settings allow it.
  void startReportCollection();
  void startReportingAfterDelay(double delay);

  void setSettingsClient(std::shared_ptr<CLSSettingsClient> client);
  std::shared_ptr<CLSSettingsClient> settingsClient() const;
  void setDelegate(std::weak_ptr<CLSSDKControllerDelegate> delegate);

  // The settings in force, or nullptr.
  std::shared_ptr<CLSSettings> settings() const;
  const std::shared_ptr<kw::DispatchQueue>& queue() const { return queue_; }
  // Where report processing begins once its delay passed (set by the report pipeline; tests).
  void setReportProcessingHook(std::function<void()> hook);

 private:
  bool shouldLoadSettings() const;
  void onboardOrStartReportCollection();
  void didLoadSettings(const std::optional<kw::Dictionary>& document,
                       const std::optional<kw::Error>& error, std::function<void()> completion);
  void scheduleSettingsRetry(std::function<void()> completion);
  std::shared_ptr<CLSSDKControllerDelegate> delegate() const;

  std::shared_ptr<kw::DispatchQueue> queue_;
  uint64_t retryInterval_ = 10;
  // Touched on the queue only.
  bool retrying_ = false;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<CLSSettings> settings_;
  double delay_ = 0;
  std::function<void()> reportProcessingHook_;
  std::shared_ptr<CLSSettingsClient> settingsClient_;
  std::weak_ptr<CLSSDKControllerDelegate> delegate_;
};
