// CLSAnalyticsController: the application's usage-event sessions. It writes each event as one
// line into the log file of its priority in the current session fragment (the tree of
// CLSEventLogSessionRepository), and decides when maintenance runs: maintenance closes the
// current fragment by opening a new one, gzips closed fragments into "PACKAGED", uploads them
// to the settings' analytics URL through the settings client, prunes surplus log files and
// cleans the tree.
//
// Five serial queues: one per priority ("com.durodezazar.analytics.high-priority", "...medium-
// priority", "...low-priority") writes that priority's events, and the maintenance queue
// ("com.durodezazar.analytics.maintenance") runs fragment changes, the settings snapshot,
// maintenance and its timer. Public calls may come from any thread other than those queues;
// events of priority 0 and 1 are written before the call returns, priority 2 later. Maintenance
// passes never overlap: a trigger while one runs queues one more pass (at most one waits) and
// later triggers join that one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CLSEventLog/CLSAnalyticsIdentifierGenerator.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsMetadataController.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsViewControllerTrackingController.h"
#include "crashreporter/CLSEventLog/CLSEventLogFile.h"
#include "crashreporter/CLSEventLog/CLSEventLogSessionRepository.h"
#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSSettingsClient.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIApplication.h"

inline constexpr const char* kCLSAnalyticsControllerErrorDomain =
    "CLSAnalyticsControllerErrorDomain";
enum : int64_t {
  kCLSAnalyticsTransmissionRunning = -1,
  kCLSAnalyticsNoURL = -2,
  kCLSAnalyticsPruningRanOut = -3,
};

// While no settings are in force, or the settings name no positive
// "max_pending_send_file_count", at most this many closed log files are kept.
inline constexpr uint32_t kCLSAnalyticsUnsettledMaxLogFiles = 100;

class CLSAnalyticsController : public CLSAnalyticsViewControllerTrackingDelegate,
                               public std::enable_shared_from_this<CLSAnalyticsController> {
 public:
  using ErrorCompletion = std::function<void(const kw::Status&)>;

  // The platform's JSON serialization class exists.
  static bool deviceMeetsMinimumRequirements();
  // That, and the process is no application extension.
  static bool supported();

  // Makes the controller for the tree under `analyticsRootDirectory` (a host path) and
  // prepares the first fragment of the session; nullptr when that fails (debug log).
  static std::shared_ptr<CLSAnalyticsController> initWithSettingsClient(
      std::shared_ptr<CLSSettingsClient> settingsClient, const std::string& sessionIdentifier,
      const std::filesystem::path& analyticsRootDirectory,
      std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
      std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator);
  ~CLSAnalyticsController() override;
  CLSAnalyticsController(const CLSAnalyticsController&) = delete;
  CLSAnalyticsController& operator=(const CLSAnalyticsController&) = delete;

  void setSettings(std::shared_ptr<CLSSettings> settings);
  std::shared_ptr<CLSSettings> settings() const;

  // "app_installed", only when this launch made the install identifier.
  void logAppInstalled();
  void logAppLaunched();
  // "app_crashed" at `date` in a new fragment of the previous session (maintenance queue).
  void logPreviousSessionCrashedOnDate(std::optional<kw::Date> date);
  void applicationLifecycleEvent(const std::string& notificationName);
  void viewControllerTrackingControllerDidDetectAppearanceOfViewController(
      CLSAnalyticsViewControllerTrackingController& tracker,
      kw::UIViewController& viewController) override;
  void viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
      CLSAnalyticsViewControllerTrackingController& tracker,
      kw::UIViewController& viewController) override;
  void logEvent(const std::shared_ptr<CLSEventLogEvent>& event);
  // Off while crash capture is not initialised; on before settings arrive; then
  // "collect_analytics".
  bool analyticsFeatureSwitchEnabled() const;

  // Maintenance. `completion` runs on the maintenance queue. When the settings flush on
  // background, a background task of the application is begun before the call returns and
  // ended after `completion` ran, so a termination right after waits for the pass.
  void maintainSessionFragments(ErrorCompletion completion);
  void maintainSessionFragmentsIgnoringError();
  void openNewSessionFragment(ErrorCompletion completion);
  void packageClosedSessionFragments(ErrorCompletion completion);
  void transmitPackagedSessionFragments(ErrorCompletion completion);
  void pruneSessionFragmentLogFiles(ErrorCompletion completion);
  void cleanUpRepository(ErrorCompletion completion);
  void scheduleSessionMaintenance();
  void cancelSessionMaintenance();
  // Seconds until the first timed pass: interval minus the time since the last maintenance,
  // never below zero.
  double initialMaintenanceTimeWithFlushInterval(uint32_t interval);
  kw::Date lastMaintenanceDate();
  void saveLastMaintenanceDate(kw::Date date);
  // Log files grouped by priority (0, 1, 2), each group sorted by path; other names ignored.
  static std::array<std::vector<std::filesystem::path>, 3>
  mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(
      const std::vector<std::filesystem::path>& logFiles);

  const std::filesystem::path& analyticsRootDirectoryURL() const { return rootURL_; }
  const std::shared_ptr<CLSSettingsClient>& settingsClient() const { return settingsClient_; }
  const std::string& sessionIdentifier() const { return sessionIdentifier_; }
  uint64_t sessionTimestamp() const { return sessionTimestamp_; }
  const std::shared_ptr<kw::DispatchQueue>& maintenanceQueue() const { return maintenanceQueue_; }
  std::filesystem::path currentSessionFragmentDirectoryURL() const;
  // Tests: whether a maintenance timer exists; runs `work` on the maintenance queue and waits.
  bool hasMaintenanceTimer() const;
  void syncOnMaintenanceQueue(const std::function<void()>& work);
  // Tests: waits until every event logged so far is written.
  void waitForPendingEventsForTesting();
  // Tests: called on the maintenance queue at the named seams of packaging and transmission
  // ("packaging" with a log and its package open, "prep written", "prep renamed",
  // "acknowledged").
  void setSeamHookForTesting(std::function<void(const std::string&)> hook);

 private:
  CLSAnalyticsController() = default;
  bool setUp(std::shared_ptr<CLSSettingsClient> settingsClient,
             const std::string& sessionIdentifier, const std::filesystem::path& root,
             std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
             std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator);
  kw::Status prepareNewSessionFragmentWithIdentifier(const std::string& identifier,
                                                     uint64_t timestamp);
  void writeEvent(const std::shared_ptr<CLSEventLogEvent>& event);
  void handleDisabledFeatureSwitch();
  bool isOpenSessionFragmentDirectoryURL(const std::filesystem::path& url) const;
  kw::Result<std::vector<std::filesystem::path>> sessionFragmentDirectoryURLsForStateName(
      const std::string& state);
  void purgePackagedPrepSessionFragmentDirectories();
  kw::Status packageLogsFromActiveSessionFragmentDirectoryURL(const std::filesystem::path& active,
                                                              const std::filesystem::path& prep);
  void transmitNextPackagedSessionFragment(ErrorCompletion completion);
  void transmitLogsForSessionFragmentDirectory(const std::filesystem::path& fragment,
                                               ErrorCompletion completion);
  kw::Result<std::vector<std::filesystem::path>> nonCurrentLogFileURLsForAllStates();
  kw::Status pruneLogFilesDownTo(uint32_t limit);
  void runMaintenancePass(std::vector<ErrorCompletion> completions);
  void seam(const std::string& name);
  // Fragments the server acknowledged but that may still be on disk (read and written under
  // acknowledgedMutex_: an upload's answer notes its fragment on the queue it arrives on).
  std::vector<std::string> acknowledgedFragments() const;
  void setAcknowledgedFragments(const std::vector<std::string>& names);
  void noteAcknowledgedFragment(const std::string& key, bool noted);
  // Begins the background task of one maintenance request when the settings flush on
  // background; returns what ends it (nullptr when none was begun).
  std::function<void()> beginMaintenanceBackgroundTask();
  static std::string fragmentKey(const std::filesystem::path& fragment);

  // Fixed at creation.
  std::filesystem::path rootURL_;
  std::shared_ptr<CLSSettingsClient> settingsClient_;
  std::string sessionIdentifier_;
  uint64_t sessionTimestamp_ = 0;
  std::unique_ptr<CLSEventLogSessionRepository> repository_;
  std::shared_ptr<CLSAnalyticsMetadataController> metadataController_;
  std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator_;
  std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator_;
  std::array<std::shared_ptr<kw::DispatchQueue>, 3> priorityQueues_;
  std::shared_ptr<kw::DispatchQueue> maintenanceQueue_;
  std::vector<kw::ObserverToken> observers_;
  // Last session, read at creation.
  std::optional<std::string> lastSessionIdentifier_;
  uint64_t lastSessionTimestamp_ = 0;
  std::optional<kw::Data> lastSessionMetadata_;

  // Settings and the snapshot of their values (guarded by stateMutex_).
  mutable std::mutex stateMutex_;
  std::shared_ptr<CLSSettings> settings_;
  bool haveSettings_ = false;
  bool settingsShouldCollectAnalytics_ = false;
  std::optional<std::string> settingsAnalyticsURL_;
  bool settingsShouldTrackViewControllers_ = false;
  bool settingsShouldFlushOnBackground_ = false;
  uint64_t settingsMaxByteSizePerFile_ = 0;
  uint32_t settingsFlushIntervalSecs_ = 0;
  uint32_t settingsMaxPendingSendFileCount_ = 0;
  bool performSessionMaintenanceAfterSettingsArrive_ = false;
  bool loggedAnalyticsEnabled_ = false;
  // Current fragment (written on the maintenance queue and at creation).
  std::string currentSessionFragmentIdentifier_;
  uint64_t currentSessionFragmentTimestamp_ = 0;
  std::filesystem::path currentSessionFragmentDirectoryURL_;
  // Maintenance passes: the running one and the one waiting behind it.
  bool maintenanceRunning_ = false;
  std::optional<std::vector<ErrorCompletion>> maintenanceWaiting_;
  std::function<void(const std::string&)> seamHook_;
  std::mutex acknowledgedMutex_;  // taken alone, never with stateMutex_

  // Per priority, touched only on that priority's queue.
  std::array<std::optional<std::filesystem::path>, 3> priorityCurrentFragmentEventFileURLs_;
  std::array<std::shared_ptr<CLSEventLogEventFile>, 3> priorityCurrentFragmentEventFiles_;

  // Maintenance queue only.
  std::shared_ptr<kw::DispatchTimer> sessionFragmentMaintenanceTimerSource_;
  std::optional<std::vector<std::filesystem::path>> sessionFragmentsToTransmit_;
};
