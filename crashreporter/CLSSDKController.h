// CLSSDKController: owns the crash reporter's files on disk and the life of a report after
// the crash: the cached settings and their loading (retried every 600 seconds while they
// fail), onboarding the application with the server (configure, retried every 60 seconds),
// turning crash records into upload files, asking the user's permission when the settings
// want it, and submitting the upload files one at a time.
//
// A report moves, never copied, from the crash file directory to "processing", then as a
// ".cls" file to "prepared", to "sendable" (the outbox) once it may be sent, and is removed
// once the server acknowledged it. What cannot be converted, or what the server rejected,
// goes to "invalid" and is sent once more as an invalid session, then removed.
//
// The outbox chain and the invalid-file chain run the same steps: list their folder, pick the
// next file, check its size, submit it, acknowledge it, or retry later; a policy of each says
// what differs (the folder, which files go and how, what giving one up and a retry mean). At
// most one of each exists at a time: a start while one runs or waits for its retry joins it.
// A report the server acknowledged is noted (by name, in CLSUserDefaults) before its file is
// removed, so a failed removal or a process that dies in between never sends it again.
//
// Everything after beginStartupFlowAfterDelay runs on the controller's serial queue
// "com.durodezazar.submission", apart from the permission alert (main queue). Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSSettingsClient.h"
#include "platform/device/FileManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/uikit/UIAlertView.h"

class CLSCrashFile;
class CLSSDKController;

// What the controller tells the facade.
class CLSSDKControllerDelegate {
 public:
  virtual ~CLSSDKControllerDelegate() = default;
  // The outbox is empty (main queue).
  virtual void controllerCompletedSubmissions(CLSSDKController& controller) = 0;
  // A record is about to be written as an upload file (the controller's queue): the facade
  // symbolicates it here.
  virtual void controllerWillProcessFile(CLSSDKController& controller,
                                         const std::shared_ptr<CLSCrashFile>& file) = 0;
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
inline constexpr uint64_t kCLSSubmissionRetryFirstSeconds = 10;
inline constexpr uint64_t kCLSSubmissionRetryMaxSeconds = 300;
inline constexpr double kCLSInvalidRetrySeconds = 300;
// Files larger than this are replaced by a line giving their size before they travel on.
inline constexpr uint64_t kCLSMaxSubmissionFileSize = 1048576;
// The button index of an alert button that does not exist.
inline constexpr int64_t kCLSNoButton = -1337;
// CLSUserDefaults key of the reports the server acknowledged whose files are not gone yet.
inline constexpr const char* kCLSAcknowledgedReportsKey = "DurodezazarAcknowledgedReports";

class CLSSDKController : public std::enable_shared_from_this<CLSSDKController>,
                         public kw::UIAlertViewDelegate {
 public:
  CLSSDKController();
  ~CLSSDKController() override;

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

  // Creates processing, prepared, invalid and sendable (0755); one already there is taken as it
  // is. False at the first that cannot be created.
  bool setup();
  // Cached settings, then a load when due, then onboarding or report collection. Always true.
  bool beginStartupFlowAfterDelay(double delay);
  // Loads, caches and puts in force fresh settings, then runs `completion` on the queue.
  // Dropped (completion never run) while a failed load waits for its retry.
  void loadSettings(std::function<void()> completion);
  // Registers (POST) or updates (PUT) the application at the settings' app URL.
  void configure(bool asNewApp);
  // Collects reports when the settings allow it; otherwise the records stay where they are.
  void startReportCollection();
  // processExistingRecords(false) on the queue once `delay` seconds have passed.
  void startReportingAfterDelay(double delay);

  // One processing pass (on the queue): leftovers of processing go to invalid, records are
  // converted into prepared, the invalid chain starts, then permission is asked or the
  // outbox submitted. `skipPermission` submits without asking.
  void processExistingRecords(bool skipPermission);
  // Converts one record into its ".cls" file beside it; the path of that file, or nullopt
  // (the record stays for the caller to move).
  std::optional<std::string> processRecordFile(const std::string& path);
  // Asks the user (main queue) whether the prepared reports may be sent; one alert at a time.
  void displayPermissionAlert();
  // Moves prepared into the outbox and submits it; `always` records that the user never
  // wants to be asked again.
  void movePreparedToSendableAndSubmitSettingAlwaysFlag(bool always);
  // Removes everything in prepared and sendable.
  void ignoreReports();
  // Starts (or joins) the outbox chain.
  void submitFiles();
  // Starts (or joins) the invalid-file chain.
  void submitInvalidFiles();
  // A 4xx answer of the settings client ("CLSClientErrorDomain" -5).
  static bool isARejectedError(const kw::Error& error);

  // File operations (device paths); each logs its failure (debug mode).
  // Makes the folder and its missing parents, mode 0755; true for a folder already there.
  bool createDirectoryAtPath(const std::string& path);
  // Moves to <directory>/<last path component>; an existing target fails.
  bool moveItemAtPathToDirectory(const std::optional<std::string>& path,
                                 const std::optional<std::string>& directory);
  bool removeItemAtPath(const std::string& path);
  // Every entry, in listing order, stopping at the first failure; true for an empty folder.
  bool moveItemsFromDirectoryToDirectory(const std::string& from, const std::string& to);
  // Calls `block` with the full path and the extension of every entry (hidden ones too).
  void enumerateFilesInDirectory(
      const std::string& directory,
      const std::function<void(const std::string& path, const std::string& extension)>& block);
  // True when the file may be submitted as it is or was replaced by the line
  // "Original file size: <bytes>\n" (over kCLSMaxSubmissionFileSize). The line is written
  // under a temporary name and renamed over the file, so the file is never lost.
  bool ensureReasonableFileAtPath(const std::string& path);

  // UIAlertViewDelegate (the permission alert).
  void alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                     int64_t index) override;
  void alertViewCancel(const std::shared_ptr<kw::UIAlertView>&) override {}

  void setSettingsClient(std::shared_ptr<CLSSettingsClient> client);
  std::shared_ptr<CLSSettingsClient> settingsClient() const;
  // The file name (no extension) of this run's record and user log. Processing never moves
  // them: the record is written there at the moment of a crash, and a pass still running in
  // the dying process must leave it for the next launch.
  void setRunningSessionFileName(std::string name);
  void setDelegate(std::weak_ptr<CLSSDKControllerDelegate> delegate);

  // The settings in force, or nullptr.
  std::shared_ptr<CLSSettings> settings() const;
  const std::shared_ptr<kw::DispatchQueue>& queue() const { return queue_; }
  // The delay before the next outbox retry (seconds).
  uint64_t retryInterval() const;
  // The permission alert while it is shown.
  std::shared_ptr<kw::UIAlertView> permissionAlert() const;

  // Test seams. `hook` runs between the size line's temporary file and its rename; a
  // removal filter answering false makes removeItemAtPath fail for that path.
  void setSizeGuardRenameHook(std::function<void()> hook);
  void setRemovalFilterForTesting(std::function<bool(const std::string& path)> filter);

 private:
  bool shouldLoadSettings() const;
  void onboardOrStartReportCollection();
  void didLoadSettings(const kw::Result<kw::Dictionary>& document,
                       std::function<void()> completion);
  void scheduleSettingsRetry(std::function<void()> completion);
  std::shared_ptr<CLSSDKControllerDelegate> delegate() const;
  double delay() const;

  // The submission chains (on the queue). Each policy is owned by the controller.
  enum class Chain { Idle, Running };
  class SubmissionPolicy;
  class OutboxPolicy;
  class InvalidFilePolicy;
  void startChain(SubmissionPolicy& chain);
  // The next file the chain sends (acknowledged leftovers removed on the way): none once the
  // folder holds no more, the failure when it cannot be listed.
  kw::Result<std::optional<std::string>> nextFile(const SubmissionPolicy& chain);
  void submitNextFile(SubmissionPolicy& chain);
  void didSubmitFile(SubmissionPolicy& chain, const std::string& path, const kw::Status& submitted);
  // Notes the file as acknowledged, removes it and goes on; a failed removal ends the chain.
  void acknowledge(SubmissionPolicy& chain, const std::string& path);
  void retryLater(SubmissionPolicy& chain, bool reloadSettings);
  // The processing pass over its folders held open.
  void collectRecords(const kw::Folder& crashFiles, const kw::Folder& processing,
                      const kw::Folder& prepared, const kw::Folder& invalid);
  // processRecordFile for the record `name` of `folder`: the name of its ".cls" file.
  std::optional<std::string> processRecordEntry(const kw::Folder& folder, const std::string& name,
                                                bool hasLog);
  bool ensureReasonableEntry(const kw::Folder& folder, const std::string& name);
  // File operations within held folders, logged as their path forms are.
  bool moveEntry(const kw::Folder& from, const std::string& name, const kw::Folder& to);
  bool removeEntry(const kw::Folder& folder, const std::string& name);
  bool removeChecked(const std::string& path, const std::function<kw::Status()>& remove);
  static std::optional<kw::Folder> openFolder(const std::string& path);
  // Every entry's name, hidden ones too, sorted; none when the folder cannot be read.
  static std::vector<std::string> entryNames(const kw::Folder& folder);
  // The acknowledged-report note.
  static std::string noteName(const std::string& path);
  bool isNoted(const std::string& path) const;
  void note(const std::string& path, bool noted);
  // Removes an acknowledged file; true when it is gone (the note then dropped).
  bool removeAcknowledged(const std::string& path);

  std::shared_ptr<kw::DispatchQueue> queue_;
  // Touched on the queue only (the policies' chain states too).
  bool retrying_ = false;
  std::unique_ptr<SubmissionPolicy> outbox_;
  std::unique_ptr<SubmissionPolicy> invalidFiles_;
  mutable std::mutex mutex_;  // guards the fields below
  uint64_t retryInterval_ = kCLSSubmissionRetryFirstSeconds;
  std::shared_ptr<CLSSettings> settings_;
  double delay_ = 0;
  std::string runningSessionFileName_;
  int64_t sendButtonIndex_ = kCLSNoButton;
  int64_t alwaysSendButtonIndex_ = kCLSNoButton;
  std::shared_ptr<kw::UIAlertView> crashReportSubmissionAlert_;
  bool alertPending_ = false;  // an alert is being built or shown
  std::function<void()> sizeGuardRenameHook_;
  std::function<bool(const std::string&)> removalFilter_;
  std::shared_ptr<CLSSettingsClient> settingsClient_;
  std::weak_ptr<CLSSDKControllerDelegate> delegate_;
};
