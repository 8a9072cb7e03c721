/*
 * Collects analytics events into per-priority event log files (priorities 0 to 2) grouped in
 * session fragments, and records the current session in user defaults for the next launch. setUp
 * creates one serial queue per priority plus a maintenance queue, opens the first fragment,
 * registers lifecycle observers, and keeps pruning until settings arrive. Events pass through
 * logEvent to their priority's queue; writeEvent opens each file lazily with a metadata event
 * first and starts fragment maintenance when a file grows too large or a priority-0 event lands.
 * setSettings applies cached values on the maintenance queue. stateMutex_ guards the shared
 * fields, while each priority's file state is touched only on its own queue.
 */
#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "crashreporter/CLSConversion.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsEvent.h"
#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/runloop/Clock.h"

namespace fs = std::filesystem;

namespace {

// These are user-defaults keys. The view-controller flag is written by setSettings and read by the
// next setUp.
constexpr const char* kTrackViewControllersKey =
    "com.durodezazar.insights.enableviewcontrollertracking";
constexpr const char* kLastSessionIdentifierKey = "com.durodezazar.insights.lastsessionidentifier";
constexpr const char* kLastSessionTimestampKey = "com.durodezazar.insights.lastsessiontimestamp";
constexpr const char* kLastSessionMetadataKey = "com.durodezazar.insights.lastsessionmetadata";

// The index into this array is the event priority, so priority 0 uses the first queue.
const char* const kPriorityQueueLabels[3] = {
    "com.durodezazar.analytics.high-priority",
    "com.durodezazar.analytics.medium-priority",
    "com.durodezazar.analytics.low-priority",
};

// Each of these notifications is logged as an application lifecycle event.
const char* const kLifecycleNotifications[] = {
    kw::UIApplicationWillTerminateNotification,
    kw::UIApplicationDidReceiveMemoryWarningNotification,
    kw::UIApplicationDidEnterBackgroundNotification,
    kw::UIApplicationWillEnterForegroundNotification,
    kw::UIApplicationWillResignActiveNotification,
    kw::UIApplicationDidBecomeActiveNotification,
};

// The most closed log files kept for sending. Settings without a positive
// "max_pending_send_file_count" keep the limit used without settings: read as 0, the pruning
// would delete every closed file, packages whose upload just failed among them.
uint32_t pendingSendFileLimit(const CLSSettings& settings) {
  const int64_t limit =
      settings.analyticsDictionary()["max_pending_send_file_count"].integerValue(0);
  // For example, a setting of 0 or -5 uses kCLSAnalyticsUnsettledMaxLogFiles, 10 gives 10, and
  // anything above UINT32_MAX is clamped to it.
  if (limit <= 0) return kCLSAnalyticsUnsettledMaxLogFiles;
  return static_cast<uint32_t>(std::min<int64_t>(limit, UINT32_MAX));
}

}  // namespace

bool CLSAnalyticsController::deviceMeetsMinimumRequirements() {
  // Support is judged only by whether a class with this name can be found at run time.
  return kw::ClassRegistry::classNamed("NSJSONSerialization") != nullptr;
}

bool CLSAnalyticsController::supported() {
  return deviceMeetsMinimumRequirements() && !CLSApplicationIsExtension();
}

std::shared_ptr<CLSAnalyticsController> CLSAnalyticsController::initWithSettingsClient(
    std::shared_ptr<CLSSettingsClient> settingsClient, const std::string& sessionIdentifier,
    const fs::path& analyticsRootDirectory,
    std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
    std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator) {
  // setUp calls shared_from_this and weak_from_this, so the controller must already be owned by a
  // shared_ptr before setUp runs. Any setUp failure returns nullptr.
  std::shared_ptr<CLSAnalyticsController> controller(new CLSAnalyticsController());
  if (!controller->setUp(std::move(settingsClient), sessionIdentifier, analyticsRootDirectory,
                         std::move(identifierGenerator), std::move(timestampGenerator))) {
    return nullptr;
  }
  return controller;
}

bool CLSAnalyticsController::setUp(
    std::shared_ptr<CLSSettingsClient> settingsClient, const std::string& sessionIdentifier,
    const fs::path& root, std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
    std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator) {
  rootURL_ = root;
  settingsClient_ = std::move(settingsClient);
  sessionIdentifier_ = sessionIdentifier;
  // Missing generators are replaced with default instances, so the generator pointers are never
  // null after setUp.
  identifierGenerator_ = identifierGenerator ? std::move(identifierGenerator)
                                             : std::make_shared<CLSAnalyticsIdentifierGenerator>();
  timestampGenerator_ = timestampGenerator ? std::move(timestampGenerator)
                                           : std::make_shared<CLSAnalyticsTimestampGenerator>();
  // The session timestamp is taken once here and is used in every directory and file path for this
  // session.
  sessionTimestamp_ = timestampGenerator_->generateAnalyticsTimestamp();
  repository_ = std::make_unique<CLSEventLogSessionRepository>(rootURL_);
  std::optional<std::string> instance;
  if (settingsClient_) {
    // An empty instance identifier is passed on as nullopt instead of an empty string.
    if (std::string text = settingsClient_->instanceIdentifier(); !text.empty()) instance = text;
  }
  metadataController_ = CLSAnalyticsMetadataController::initWithAppInfoDictionary(
      kw::MainBundle::infoDictionary(), instance);
  auto defaults = CLSUserDefaults::standardUserDefaults();
  auto tracker = CLSAnalyticsViewControllerTrackingController::sharedInstance();
  tracker->setDelegate(std::weak_ptr<CLSAnalyticsViewControllerTrackingDelegate>(
      std::static_pointer_cast<CLSAnalyticsViewControllerTrackingDelegate>(shared_from_this())));
  // Tracking starts from the flag saved by an earlier setSettings, because this launch's settings
  // are not known yet.
  if (defaults->boolForKey(kTrackViewControllersKey)) tracker->startTracking();
  // The priority queues must exist before the fragment is prepared, because preparing dispatches
  // work onto each of them.
  for (int p = 0; p < 3; ++p)
    priorityQueues_[p] = kw::DispatchQueue::serial(kPriorityQueueLabels[p]);
  maintenanceQueue_ = kw::DispatchQueue::serial("com.durodezazar.analytics.maintenance");

  if (kw::Status prepared = prepareNewSessionFragmentWithIdentifier(
          identifierGenerator_->generateSessionFragmentIdentifier(), sessionTimestamp_);
      !prepared.ok()) {
    CLSDebugLogFormat("[Durodezazar] Unable to prepare new session fragment {error: %@}",
                      prepared.error().description());
    return false;
  }

  // The last session's values count only when all three have their kinds.
  kw::Value lastIdentifier = defaults->objectForKey(kLastSessionIdentifierKey);
  kw::Value lastTimestamp = defaults->objectForKey(kLastSessionTimestampKey);
  kw::Value lastMetadata = defaults->objectForKey(kLastSessionMetadataKey);
  // The previous session's values are read before the current ones overwrite them below.
  // logPreviousSessionCrashedOnDate needs both the identifier and the metadata.
  if (lastIdentifier.isString() && lastTimestamp.isNumber() && lastMetadata.isData()) {
    lastSessionIdentifier_ = *lastIdentifier.asString();
    lastSessionTimestamp_ = static_cast<uint64_t>(lastTimestamp.integerValue());
    lastSessionMetadata_ = *lastMetadata.asData();
  }
  defaults->setObject(kw::Value(sessionIdentifier_), kLastSessionIdentifierKey);
  defaults->setObject(kw::Value(sessionTimestamp_), kLastSessionTimestampKey);
  if (metadataController_) {
    defaults->setObject(kw::Value(metadataController_->metadataJSONData()),
                        kLastSessionMetadataKey);
  } else {
    // Removing the old metadata keeps a stale entry from being paired with this session's
    // identifier.
    defaults->removeObjectForKey(kLastSessionMetadataKey);
  }
  defaults->synchronize();

  std::weak_ptr<CLSAnalyticsController> weak = weak_from_this();
  auto& center = kw::NotificationCenter::defaultCenter();
  for (const char* name : kLifecycleNotifications) {
    // Each observer captures only a weak pointer, so notifications never keep the controller
    // alive. The tokens are removed in the destructor.
    observers_.push_back(center.addObserver(std::string(name), nullptr,
                                            [weak](const kw::Notification& notification) {
                                              if (auto self = weak.lock()) {
                                                self->applicationLifecycleEvent(notification.name);
                                              }
                                            }));
  }

  // Without settings maintenance never runs, and every launch would leave one more session
  // behind: until settings arrive, keep the closed files within a fixed limit.
  maintenanceQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->stateMutex_);
      // Once settings have arrived, their own maintenance takes over, so this fallback pruning is
      // skipped.
      if (self->haveSettings_) return;
    }
    if (kw::Status pruned = self->pruneLogFilesDownTo(kCLSAnalyticsUnsettledMaxLogFiles);
        !pruned.ok()) {
      CLSDebugLogFormat("[Durodezazar] Unable to prune session fragment log files {%@}",
                        pruned.error().description());
    }
    if (kw::Status cleaned =
            self->repository_->cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
                self->currentSessionFragmentDirectoryURL());
        !cleaned.ok()) {
      CLSDebugLogFormat("[Durodezazar] Unable to clean up session repository {%@}",
                        cleaned.error().description());
    }
  });
  return true;
}

CLSAnalyticsController::~CLSAnalyticsController() {
  if (sessionFragmentMaintenanceTimerSource_) sessionFragmentMaintenanceTimerSource_->cancel();
  auto& center = kw::NotificationCenter::defaultCenter();
  // Unregistering stops any notification from reaching the destroyed controller. Their callbacks
  // would find the weak pointer expired anyway.
  for (auto token : observers_) center.removeObserver(token);
}

std::filesystem::path CLSAnalyticsController::currentSessionFragmentDirectoryURL() const {
  std::lock_guard lock(stateMutex_);
  // The path is returned as a copy under the lock, because the fragment can change on another
  // queue.
  return currentSessionFragmentDirectoryURL_;
}

void CLSAnalyticsController::syncOnMaintenanceQueue(const std::function<void()>& work) {
  // This blocks the caller until `work` has run on the maintenance queue.
  maintenanceQueue_->sync(work);
}

void CLSAnalyticsController::waitForPendingEventsForTesting() {
  // An empty synchronous block on each serial queue returns only after all work queued earlier
  // there has finished.
  for (const auto& queue : priorityQueues_) queue->sync([] {});
}

bool CLSAnalyticsController::hasMaintenanceTimer() const {
  bool has = false;
  // The timer is read on the maintenance queue, where scheduleSessionMaintenance replaces it.
  maintenanceQueue_->sync([&] {
    has = sessionFragmentMaintenanceTimerSource_ &&
          !sessionFragmentMaintenanceTimerSource_->isCancelled();
  });
  return has;
}

void CLSAnalyticsController::setSeamHookForTesting(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(stateMutex_);
  seamHook_ = std::move(hook);
}

void CLSAnalyticsController::seam(const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(stateMutex_);
    // The hook is copied under the lock and called after the lock is released, so a hook can call
    // methods that take stateMutex_ without deadlocking on it.
    hook = seamHook_;
  }
  if (hook) hook(name);
}

kw::Status CLSAnalyticsController::prepareNewSessionFragmentWithIdentifier(
    const std::string& identifier, uint64_t timestamp) {
  // The directory and all three file URLs are computed first, so any error returns before any
  // state has changed.
  auto directory = repository_->sessionFragmentDirectoryURLForStateName(
      kCLSEventLogStateActive, sessionIdentifier_, sessionTimestamp_, identifier, timestamp);
  KW_RETURN_IF_ERROR(directory);
  std::array<fs::path, 3> urls;
  for (uint64_t p = 0; p < 3; ++p) {
    auto url = repository_->eventLogFileURLForStateName(
        kCLSEventLogStateActive, sessionIdentifier_, sessionTimestamp_, identifier, timestamp, p);
    KW_RETURN_IF_ERROR(url);
    urls[p] = url.value();
  }
  {
    std::lock_guard lock(stateMutex_);
    // The timestamp is updated before the writers switch files, so the metadata event that
    // writeEvent puts at the start of each new file carries this fragment's timestamp.
    currentSessionFragmentIdentifier_ = identifier;
    currentSessionFragmentTimestamp_ = timestamp;
  }
  // Every writer moves to the new files before the old fragment stops counting as the open
  // one: a closed fragment is packaged and removed at once, so a writer still on it would put
  // events into a fragment already sent (sent again later) or one being removed. The writers'
  // queues never wait for this one, so waiting for them cannot deadlock.
  auto self = shared_from_this();
  auto group = kw::DispatchGroup::make();
  for (int p = 0; p < 3; ++p) {
    group->async(priorityQueues_[p], [self, p, url = urls[p]] {
      self->priorityCurrentFragmentEventFiles_[p].reset();
      self->priorityCurrentFragmentEventFileURLs_[p] = url;
    });
  }
  group->wait();
  std::lock_guard lock(stateMutex_);
  currentSessionFragmentDirectoryURL_ = directory.value();
  return kw::Status::success();
}

// Settings.

std::shared_ptr<CLSSettings> CLSAnalyticsController::settings() const {
  // The shared pointer is returned as a copy, so callers keep the settings alive even if
  // setSettings replaces them.
  std::lock_guard lock(stateMutex_);
  return settings_;
}

bool CLSAnalyticsController::analyticsFeatureSwitchEnabled() const {
  if (!CLSContextIsInitialized()) return false;
  std::lock_guard lock(stateMutex_);
  // Before any settings arrive, collection is on as long as the context is initialized. After
  // that, the settings decide.
  return !haveSettings_ || settingsShouldCollectAnalytics_;
}

void CLSAnalyticsController::setSettings(std::shared_ptr<CLSSettings> settings) {
  {
    std::lock_guard lock(stateMutex_);
    // settings_ changes at once, but the cached per-field values only change later on the
    // maintenance queue, so readers of those fields see the old settings until that block has run.
    settings_ = settings;
  }
  auto defaults = CLSUserDefaults::standardUserDefaults();
  // The tracking flag is saved for the next launch's setUp. Null settings save false.
  defaults->setBool(settings && settings->shouldTrackViewControllers(), kTrackViewControllersKey);
  defaults->synchronize();
  auto self = shared_from_this();
  maintenanceQueue_->async([self, settings] {
    {
      std::lock_guard lock(self->stateMutex_);
      // Null settings clear haveSettings_, which switches collection back on and zeroes the
      // limits, so the file size check in writeEvent stops.
      self->haveSettings_ = settings != nullptr;
      self->settingsShouldCollectAnalytics_ = settings && settings->shouldCollectAnalytics();
      self->settingsAnalyticsURL_ = settings ? settings->analyticsURL() : std::nullopt;
      self->settingsShouldTrackViewControllers_ =
          settings && settings->shouldTrackViewControllers();
      self->settingsShouldFlushOnBackground_ =
          settings && settings->shouldFlushAnalyticsOnBackground();
      self->settingsMaxByteSizePerFile_ = settings ? settings->maxByteSizePerFile() : 0;
      self->settingsFlushIntervalSecs_ = settings ? settings->flushIntervalSecs() : 0;
      self->settingsMaxPendingSendFileCount_ = settings ? pendingSendFileLimit(*settings) : 0;
    }
    // Rescheduling happens after the new interval is cached, because scheduleSessionMaintenance
    // reads it.
    self->scheduleSessionMaintenance();
    self->handleDisabledFeatureSwitch();
  });
  bool runDueMaintenance = false;
  if (settings && settings->shouldCollectAnalytics()) {
    bool first = false;
    {
      std::lock_guard lock(stateMutex_);
      // Only the first enabling settings log the session directory.
      first = !loggedAnalyticsEnabled_;
      loggedAnalyticsEnabled_ = true;
    }
    if (first) {
      auto session = repository_->sessionDirectoryURLForStateName(
          kCLSEventLogStateActive, sessionIdentifier_, sessionTimestamp_);
      if (session.ok()) {
        CLSDebugLogFormat("[Durodezazar] Logging events to session directory %@",
                          session.value().string());
      }
    }
  }
  {
    std::lock_guard lock(stateMutex_);
    // The deferred flag is read and cleared under one lock, so a priority-0 event that came before
    // settings triggers maintenance only once. That maintenance runs on the calling thread.
    runDueMaintenance = performSessionMaintenanceAfterSettingsArrive_;
    performSessionMaintenanceAfterSettingsArrive_ = false;
  }
  if (runDueMaintenance) maintainSessionFragmentsIgnoringError();
}

void CLSAnalyticsController::handleDisabledFeatureSwitch() {
  if (analyticsFeatureSwitchEnabled()) return;
  std::error_code code;
  // symlink_status does not follow a link, so a link at the root is not a directory and is left in
  // place.
  if (!fs::is_directory(fs::symlink_status(rootURL_, code))) return;
  for (int p = 0; p < 3; ++p) {
    // Each priority's file is closed on its own queue before the directory is removed. Clearing
    // the URL makes later writeEvent calls fail to open a file until a new fragment is prepared.
    priorityQueues_[p]->sync([this, p] {
      priorityCurrentFragmentEventFiles_[p].reset();
      priorityCurrentFragmentEventFileURLs_[p].reset();
    });
  }
  fs::remove_all(rootURL_, code);  // links inside are removed as links
  if (code) {
    CLSDebugLogFormat("[Durodezazar] Unable to purge analytics directory {error = %@}",
                      code.message());
  }
  std::lock_guard lock(stateMutex_);
  // Deferred maintenance is dropped, because the files it would handle have been removed.
  performSessionMaintenanceAfterSettingsArrive_ = false;
}

// Events.

void CLSAnalyticsController::logAppInstalled() {
  // Only a new install logs this event.
  if (!CLSIsNewInstall()) return;
  logEvent(CLSAnalyticsEvent::initApplicationInstalledEventWithTimestamp(
      timestampGenerator_->generateAnalyticsTimestamp(),
      identifierGenerator_->generateEventIdentifier()));
}

void CLSAnalyticsController::logAppLaunched() {
  logEvent(CLSAnalyticsEvent::initApplicationLaunchedEventWithTimestamp(
      timestampGenerator_->generateAnalyticsTimestamp(),
      identifierGenerator_->generateEventIdentifier()));
}

void CLSAnalyticsController::applicationLifecycleEvent(const std::string& notificationName) {
  bool flushOnBackground = false;
  {
    std::lock_guard lock(stateMutex_);
    // The flush setting is read under the lock and passed into the event.
    flushOnBackground = settingsShouldFlushOnBackground_;
  }
  logEvent(CLSAnalyticsEvent::initWithApplicationNotificationName(
      notificationName, timestampGenerator_->generateAnalyticsTimestamp(),
      identifierGenerator_->generateEventIdentifier(), flushOnBackground));
}

void CLSAnalyticsController::viewControllerTrackingControllerDidDetectAppearanceOfViewController(
    CLSAnalyticsViewControllerTrackingController&, kw::UIViewController& viewController) {
  {
    std::lock_guard lock(stateMutex_);
    // View-controller events are dropped unless the cached settings ask for them. Before settings
    // arrive, this cached value is false.
    if (!settingsShouldTrackViewControllers_) return;
  }
  logEvent(CLSAnalyticsEvent::initWithAppearedEventForViewController(
      viewController, timestampGenerator_->generateAnalyticsTimestamp(),
      identifierGenerator_->generateEventIdentifier()));
}

void CLSAnalyticsController::viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
    CLSAnalyticsViewControllerTrackingController&, kw::UIViewController& viewController) {
  {
    std::lock_guard lock(stateMutex_);
    if (!settingsShouldTrackViewControllers_) return;
  }
  logEvent(CLSAnalyticsEvent::initWithDisappearedEventForViewController(
      viewController, timestampGenerator_->generateAnalyticsTimestamp(),
      identifierGenerator_->generateEventIdentifier()));
}

void CLSAnalyticsController::logEvent(const std::shared_ptr<CLSEventLogEvent>& event) {
  // Null events, disabled collection and priorities above 2 are dropped, so the queue index below
  // is always in range.
  if (!event || !analyticsFeatureSwitchEnabled() || event->priority() > 2) return;
  auto self = shared_from_this();
  const auto& queue = priorityQueues_[event->priority()];
  // Priority 2 is written asynchronously and captures a shared pointer to keep the controller
  // alive. Priorities 0 and 1 block the caller until they are written, which makes capturing by
  // reference safe.
  if (event->priority() == 2) {
    queue->async([self, event] { self->writeEvent(event); });
  } else {
    queue->sync([&] { writeEvent(event); });
  }
}

void CLSAnalyticsController::writeEvent(const std::shared_ptr<CLSEventLogEvent>& event) {
  const uint64_t p = event->priority();
  auto& file = priorityCurrentFragmentEventFiles_[p];
  if (!file) {
    const auto& url = priorityCurrentFragmentEventFileURLs_[p];
    std::shared_ptr<CLSEventLogEventFile> opened;
    // The status starts as an error, so a file opened without a metadata controller is reported
    // and discarded.
    kw::Status wrote = kw::Error::make(kCLSAnalyticsControllerErrorDomain, 0, "no metadata");
    // A null URL, left by handleDisabledFeatureSwitch, opens nothing, and the event is dropped.
    if (url) opened = CLSEventLogEventFile::initWithURL(*url);
    if (opened && metadataController_) {
      uint64_t fragmentTimestamp = 0;
      {
        std::lock_guard lock(stateMutex_);
        fragmentTimestamp = currentSessionFragmentTimestamp_;
      }
      // Every new file begins with a metadata event carrying the current fragment's timestamp.
      wrote = opened->appendEvent(
          CLSAnalyticsMetadataEvent(p, fragmentTimestamp, metadataController_->metadataJSONData()));
    }
    if (!opened || !wrote.ok()) {
      CLSDebugLogFormat(
          "[Durodezazar] Unable to create a new log file for priority %zd {error: %@}",
          static_cast<long>(p), wrote.ok() ? std::string("(none)") : wrote.error().description());
      return;
    }
    file = opened;
  }
  // A line that cannot be written whole is cut off again and the event dropped.
  if (!file->appendEvent(*event).ok()) return;

  uint64_t maxBytes = 0;
  bool haveSettings = false;
  {
    std::lock_guard lock(stateMutex_);
    maxBytes = settingsMaxByteSizePerFile_;
    haveSettings = haveSettings_;
  }
  // A max size of 0 means no limit. For example, with a limit of 1000 bytes a file of 1200 bytes
  // starts maintenance, and the priority-0 check below is skipped.
  if (maxBytes != 0 && file->fileSize() > maxBytes) {
    maintainSessionFragmentsIgnoringError();
    return;
  }
  // A priority-0 event starts maintenance at once when settings exist. Otherwise the flag defers
  // it until setSettings consumes it.
  if (p == 0) {
    if (haveSettings) {
      maintainSessionFragmentsIgnoringError();
    } else {
      std::lock_guard lock(stateMutex_);
      performSessionMaintenanceAfterSettingsArrive_ = true;
    }
  }
}

void CLSAnalyticsController::logPreviousSessionCrashedOnDate(std::optional<kw::Date> date) {
  auto self = shared_from_this();
  maintenanceQueue_->async([self, date] {
    // Nothing is logged without a date, or without the previous session's identifier and metadata
    // from setUp.
    if (!date || !self->lastSessionIdentifier_ || !self->lastSessionMetadata_) return;
    // Seconds become whole milliseconds rounded down. For example, 1.2345 s gives 1234, and zero
    // or negative values give 0.
    const double millis = std::floor(date->secondsSince1970 * 1000.0);
    const uint64_t crashTime = millis <= 0 ? 0 : static_cast<uint64_t>(millis);
    auto crash = CLSAnalyticsEvent::initApplicationCrashedEventWithTimestamp(
        crashTime, self->identifierGenerator_->generateEventIdentifier());
    CLSAnalyticsMetadataEvent metadata(crash->priority(), crashTime, *self->lastSessionMetadata_);
    // The crash goes into a new fragment of the previous session, using its identifier and
    // timestamp, with the crash time as the fragment's timestamp.
    auto url = self->repository_->eventLogFileURLForStateName(
        kCLSEventLogStateActive, *self->lastSessionIdentifier_, self->lastSessionTimestamp_,
        self->identifierGenerator_->generateSessionFragmentIdentifier(), crashTime,
        crash->priority());
    std::shared_ptr<CLSEventLogEventFile> file;
    if (url.ok()) file = CLSEventLogEventFile::initWithURL(url.value());
    if (!file) {
      CLSDebugLogFormat(
          "[Durodezazar] Unable to create a new session fragment to contain crash event "
          "{error: %@}",
          url.ok() ? std::string("(none)") : url.error().description());
      return;
    }
    if (kw::Status wrote = file->appendEvent(metadata); !wrote.ok()) {
      CLSDebugLogFormat("[Durodezazar] Unable to log metadata event {error: %@}",
                        wrote.error().description());
    } else if (kw::Status crashed = file->appendEvent(*crash); !crashed.ok()) {
      CLSDebugLogFormat("[Durodezazar] Unable to log crash event {error: %@}",
                        crashed.error().description());
    } else {
      // Both events were written. Any failure falls through so that the partial file is deleted.
      return;
    }
    const fs::path path = file->fileURL();
    // The file object is released before its path is removed, so it no longer holds the file.
    file.reset();
    std::error_code ignored;
    fs::remove(path, ignored);
  });
}

// The maintenance timer.

void CLSAnalyticsController::cancelSessionMaintenance() {
  if (sessionFragmentMaintenanceTimerSource_) sessionFragmentMaintenanceTimerSource_->cancel();
  // Resetting after cancel means a later hasMaintenanceTimer sees no timer at all.
  sessionFragmentMaintenanceTimerSource_.reset();
}

double CLSAnalyticsController::initialMaintenanceTimeWithFlushInterval(uint32_t interval) {
  const double since =
      kw::Clock::current().wallNow().secondsSince1970 - lastMaintenanceDate().secondsSince1970;
  // The first fire comes at the time left in the interval since the last maintenance. For example,
  // with a 600 s interval and maintenance 100 s ago it is 500 s, and after 900 s it is 0.
  return std::max(0.0, static_cast<double>(interval) - since);
}

void CLSAnalyticsController::scheduleSessionMaintenance() {
  // Cancelling first keeps at most one timer running.
  cancelSessionMaintenance();
  uint32_t interval = 0;
  {
    std::lock_guard lock(stateMutex_);
    interval = settingsFlushIntervalSecs_;
  }
  // With collection disabled or no interval, no timer is created and the old one stays cancelled.
  if (!analyticsFeatureSwitchEnabled() || interval == 0) return;
  const double first = initialMaintenanceTimeWithFlushInterval(interval);
  std::weak_ptr<CLSAnalyticsController> weak = weak_from_this();
  // The handler does not keep the controller alive.
  sessionFragmentMaintenanceTimerSource_ = kw::DispatchTimer::make(
      maintenanceQueue_, kw::Clock::seconds(first), kw::Clock::seconds(interval), true, [weak] {
        if (auto self = weak.lock()) self->maintainSessionFragmentsIgnoringError();
      });
  if (!sessionFragmentMaintenanceTimerSource_) {
    CLSDebugLogFormat("[Durodezazar] Unable to create _sessionFragmentMaintenanceTimerSource");
    return;
  }
  sessionFragmentMaintenanceTimerSource_->start();
}

kw::Date CLSAnalyticsController::lastMaintenanceDate() {
  auto defaults = CLSUserDefaults::standardUserDefaults();
  kw::Value stored = defaults->objectForKey("com.durodezazar.insights.lastmaintenancedate");
  if (const kw::Date* date = stored.asDate()) return *date;
  // When no date is stored, now is saved, so the first timer waits a full interval.
  const kw::Date now = kw::Clock::current().wallNow();
  saveLastMaintenanceDate(now);
  return now;
}

void CLSAnalyticsController::saveLastMaintenanceDate(kw::Date date) {
  auto defaults = CLSUserDefaults::standardUserDefaults();
  defaults->setObject(kw::Value(date), "com.durodezazar.insights.lastmaintenancedate");
  defaults->synchronize();
}
