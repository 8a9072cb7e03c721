/*
 * Runs the crash reporter's work after launch on one serial queue. It loads settings or reuses
 * cached ones, configures the app when the server asks, and then moves crash records from the
 * crash-file folder through processing into prepared and sendable, or into invalid, before
 * uploading them. Two submission chains share the same steps; a SubmissionPolicy supplies each
 * chain's folder, upload call and retry delay, and its response to success, rejection or an empty
 * folder. Each upload is noted in user defaults before its file is removed, so a file whose
 * removal fails is not sent again. Fields under mutex_ are shared with other threads, while chain
 * state and retrying_ take no lock and are changed by work running on queue_.
 */
#include "crashreporter/CLSSDKController.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/text/Digest.h"

namespace {

// User-defaults key holding the instance identifier of the build that last fetched settings; when
// a different build starts, settings are loaded again.
constexpr const char* kInstanceIdentifierKey = "durodezazar_build_instance_identifier";
// Looked up first in the main bundle's info dictionary, then as an environment variable.
constexpr const char* kEndpointKey = "DurodezazarAPIEndpoint";

// Everything before the last "/", or empty when there is none: "a/b/c.cls" gives "a/b".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a name ("" for none; a leading dot does not start one).
std::string extensionOf(const std::string& path) {
  // "x.clsrecord" gives "clsrecord"; ".hidden" and "README" give "".
  const std::string name = lastComponent(path);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The server rejected the file, or it cannot be read: it can never be sent as it is.
bool isUnsendable(const kw::Error& error) {
  return CLSSDKController::isARejectedError(error) ||
         (error.domain == kCLSClientErrorDomain && error.code == kCLSClientFileUnreadable);
}

// The folder of the settings cache, which holds nothing else: an item of another kind in its
// place is removed first, or settings could never be cached again.
kw::Status makeSettingsCacheFolder(const std::string& path) {
  // A failed removal is ignored, and the creation call below decides the result.
  kw::FileManager::removeItemUnlessOfType(path, kw::FileType::Directory).ignore();
  return kw::FileManager::createDirectory(path, true);
}

std::string replaceExtension(const std::string& path, const std::string& extension) {
  const std::string name = lastComponent(path);
  size_t dot = name.find_last_of('.');
  std::string stem = path;
  // Cuts the old extension off the full path and keeps the folder, so "p/a.clsrecord" becomes
  // "p/a.clslog"; a name with no extension, or whose only dot is its first character, has the new
  // one appended.
  if (dot != std::string::npos && dot != 0) stem.resize(path.size() - (name.size() - dot));
  return stem + "." + extension;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The policies of the submission chains

// What differs between the two chains; the steps they share are the controller's.
class CLSSDKController::SubmissionPolicy {
 public:
  // Copying is deleted because each chain's state lives in its policy object and callbacks hold
  // pointers to it.
  virtual ~SubmissionPolicy() = default;
  SubmissionPolicy(const SubmissionPolicy&) = delete;
  SubmissionPolicy& operator=(const SubmissionPolicy&) = delete;

  // The folder the chain empties.
  virtual std::string folder(const CLSSDKController& controller) const = 0;
  // Whether a visible, not yet acknowledged entry of the folder is a file the chain sends.
  virtual bool sends(const std::string& path) const = 0;
  virtual void submit(CLSSettingsClient& client, const std::string& path,
                      const std::optional<std::string>& url,
                      CLSSettingsClient::ErrorCompletion completion) const = 0;
  // The server took the file (it is acknowledged next).
  virtual void submitted(CLSSDKController& controller) const = 0;
  // The file can never be sent as it is: the server rejected it or it cannot be read.
  virtual void giveUp(CLSSDKController& controller, const std::string& path) = 0;
  // The folder holds nothing more to send (the chain is idle again).
  virtual void completed(CLSSDKController& controller) const = 0;
  // The folder cannot be listed (the chain is idle again).
  virtual void folderUnreadable(CLSSDKController& controller) const { completed(controller); }
  // Seconds before a retry, asked when it is scheduled; then told that they have passed.
  virtual double retryDelay(const CLSSDKController& controller) const = 0;
  // Does nothing by default; only the outbox grows its delay here.
  virtual void retryDelayPassed(CLSSDKController&) const {}
  // Whether a submission that failed for another reason than its file waits for fresh
  // settings, instead of the same file being sent again after the delay.
  virtual bool retryReloadsSettings() const = 0;

  // Format for the debug log line written when each file's upload starts.
  const char* const submittingMessage;
  const char* const retryMessage;  // one %lld: the delay
  // Idle until startChain runs; Running while files are being sent or a retry waits; Idle again
  // when the folder is empty or unreadable, no client is set, a removal fails or a retry goes to
  // reload settings.
  Chain state = Chain::Idle;

 protected:
  SubmissionPolicy(const char* submitting, const char* retry)
      : submittingMessage(submitting), retryMessage(retry) {}
};

// The outbox: upload files the user let go, retried on a doubling ladder; a file the server
// rejects moves to the invalid files.
class CLSSDKController::OutboxPolicy final : public SubmissionPolicy {
 public:
  OutboxPolicy()
      : SubmissionPolicy("[Durodezazar] Submitting files",
                         "[Durodezazar] Submission retry scheduled (%lld)") {}

  std::string folder(const CLSSDKController& controller) const override {
    return controller.sendableDirectory();
  }
  // Only regular upload files are sent; anything else would block the outbox.
  bool sends(const std::string& path) const override {
    // Type is checked as well as the name, so a folder named "x.cls" is skipped instead of sent.
    return extensionOf(path) == "cls" && kw::FileManager::isItemOfType(path, kw::FileType::Regular);
  }
  void submit(CLSSettingsClient& client, const std::string& path,
              const std::optional<std::string>& url,
              CLSSettingsClient::ErrorCompletion completion) const override {
    client.submitCLSFileAtPath(path, url, std::move(completion));
  }
  void submitted(CLSSDKController& controller) const override {
    {
      // A success resets the ladder to its first rung, so the next failure waits the shortest
      // delay.
      std::lock_guard lock(controller.mutex_);
      controller.retryInterval_ = kCLSSubmissionRetryFirstSeconds;
    }
    CLSDebugLogFormat("[Durodezazar] Submitted file successfully");
  }
  void giveUp(CLSSDKController& controller, const std::string& path) override {
    CLSDebugLogFormat("[Durodezazar] Submission rejected");
    // A rejected file goes to the invalid folder, where it gets its one submission as an invalid
    // session; the chain then continues with the next file.
    controller.moveItemAtPathToDirectory(path, controller.invalidDirectory());
    controller.submitNextFile(*this);
  }
  void completed(CLSSDKController& controller) const override {
    CLSDebugLogFormat("[Durodezazar] No sendable files, submission process complete");
    // The controller is kept alive until the main-queue block has told the delegate.
    auto self = controller.shared_from_this();
    kw::DispatchQueue::main()->async([self] {
      if (auto d = self->delegate()) d->controllerCompletedSubmissions(*self);
    });
  }
  // The outbox only logs here; unlike the default, it does not report completion to the delegate.
  void folderUnreadable(CLSSDKController&) const override {
    CLSDebugLogFormat("[Durodezazar] Unable to get sendable files");
  }
  double retryDelay(const CLSSDKController& controller) const override {
    // Gives the current rung, which doubles only once the wait has passed: first F, then 2F, then
    // 4F, up to the maximum.
    return static_cast<double>(controller.retryInterval());
  }
  void retryDelayPassed(CLSSDKController& controller) const override {
    std::lock_guard lock(controller.mutex_);
    // std::min keeps the ladder at kCLSSubmissionRetryMaxSeconds once doubling would pass it.
    controller.retryInterval_ =
        std::min(controller.retryInterval_ * 2, kCLSSubmissionRetryMaxSeconds);
  }
  // A failed upload waits for fresh settings, which also supply the reports URL used for the
  // upload.
  bool retryReloadsSettings() const override { return true; }
};

// The invalid files: records that could not be converted and files the server rejected, each
// sent once as an invalid session, then removed, even when the server rejects it again.
class CLSSDKController::InvalidFilePolicy final : public SubmissionPolicy {
 public:
  InvalidFilePolicy()
      : SubmissionPolicy("[Durodezazar] Submitting alternate files",
                         "[Durodezazar] Alternate submission retry scheduled (%lld)") {}

  std::string folder(const CLSSDKController& controller) const override {
    return controller.invalidDirectory();
  }
  // Every visible, unacknowledged entry is sent, records and their logs alike.
  bool sends(const std::string&) const override { return true; }
  void submit(CLSSettingsClient& client, const std::string& path,
              const std::optional<std::string>& url,
              CLSSettingsClient::ErrorCompletion completion) const override {
    client.submitInvalidRecordAtPath(path, url, std::move(completion));
  }
  void submitted(CLSSDKController&) const override {
    CLSDebugLogFormat("[Durodezazar] Submitted alternate file successfully");
  }
  void giveUp(CLSSDKController& controller, const std::string& path) override {
    CLSDebugLogFormat("[Durodezazar] Alternate file rejected by server, giving up");
    // Acknowledged as though it had been sent, so the file is removed and never tried again.
    controller.acknowledge(*this, path);
  }
  void completed(CLSSDKController&) const override {
    CLSDebugLogFormat("[Durodezazar] Alternate file submission complete");
  }
  // A fixed delay instead of a ladder; the retry sends the same file again.
  double retryDelay(const CLSSDKController&) const override { return kCLSInvalidRetrySeconds; }
  bool retryReloadsSettings() const override { return false; }
};

// ---------------------------------------------------------------------------------------------

CLSSDKController::CLSSDKController()
    : queue_(kw::DispatchQueue::serial("com.durodezazar.submission")),
      outbox_(std::make_unique<OutboxPolicy>()),
      invalidFiles_(std::make_unique<InvalidFilePolicy>()) {}

CLSSDKController::~CLSSDKController() = default;

// Data for each app lives one level below this folder, under its bundle identifier.
std::string CLSSDKController::rootPath() {
  return kw::cachesDirectory() + "/com.durodezazar.data";
}

std::string CLSSDKController::cachePath() const {
  return rootPath() + "/" + CLSApplicationBundleIdentifier();
}

std::string CLSSDKController::processingDirectory() const {
  return crashFileDirectory() + "/processing";
}
std::string CLSSDKController::preparedDirectory() const {
  return crashFileDirectory() + "/prepared";
}
std::string CLSSDKController::sendableDirectory() const {
  return crashFileDirectory() + "/sendable";
}
std::string CLSSDKController::invalidDirectory() const {
  return crashFileDirectory() + "/invalid";
}
std::string CLSSDKController::crashMarkerFilePath() const {
  return crashFileDirectory() + "/crash_marker";
}
std::string CLSSDKController::analyticsDirectory() const {
  return cachePath() + "/analytics";
}

// A string in the info dictionary takes precedence over the environment, and an entry that is not
// a string falls through; the built-in default applies last.
std::string CLSSDKController::settingsEndpoint() {
  kw::Value fromInfo = kw::MainBundle::objectForInfoDictionaryKey(kEndpointKey);
  if (const std::string* endpoint = fromInfo.asString()) return *endpoint;
  if (const char* fromEnvironment = std::getenv(kEndpointKey)) return fromEnvironment;
  return kCLSDefaultSettingsEndpoint;
}

std::string CLSSDKController::settingsCachePath() const {
  // The cache folder is named by the SHA-1 of the endpoint, so settings fetched from one endpoint
  // are never read for another.
  return cachePath() + "/" + kw::digestHex(kw::DigestAlgorithm::SHA1, settingsEndpoint()) +
         "/settings.plist";
}

// Stops at the first folder that cannot be created; folders later in the list are not tried.
bool CLSSDKController::setup() {
  for (const std::string& directory :
       {processingDirectory(), preparedDirectory(), invalidDirectory(), sendableDirectory()}) {
    if (!createDirectoryAtPath(directory)) return false;
  }
  return true;
}

void CLSSDKController::setRunningSessionFileName(std::string name) {
  std::lock_guard lock(mutex_);
  runningSessionFileName_ = std::move(name);
}

void CLSSDKController::setSettingsClient(std::shared_ptr<CLSSettingsClient> client) {
  std::lock_guard lock(mutex_);
  settingsClient_ = std::move(client);
}

std::shared_ptr<CLSSettingsClient> CLSSDKController::settingsClient() const {
  std::lock_guard lock(mutex_);
  return settingsClient_;
}

void CLSSDKController::setDelegate(std::weak_ptr<CLSSDKControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CLSSDKControllerDelegate> CLSSDKController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<CLSSettings> CLSSDKController::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

double CLSSDKController::delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}

uint64_t CLSSDKController::retryInterval() const {
  std::lock_guard lock(mutex_);
  return retryInterval_;
}

std::shared_ptr<kw::UIAlertView> CLSSDKController::permissionAlert() const {
  std::lock_guard lock(mutex_);
  return crashReportSubmissionAlert_;
}

void CLSSDKController::setSizeGuardRenameHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  sizeGuardRenameHook_ = std::move(hook);
}

void CLSSDKController::setRemovalFilterForTesting(std::function<bool(const std::string&)> filter) {
  std::lock_guard lock(mutex_);
  removalFilter_ = std::move(filter);
}

// Cached settings are applied and reported before any network load, so the delegate may hear
// twice: once for the cache and once after a fresh load.
bool CLSSDKController::beginStartupFlowAfterDelay(double delay) {
  auto cached = CLSSettings::initWithCachePath(settingsCachePath());
  {
    std::lock_guard lock(mutex_);
    delay_ = delay;
    settings_ = cached;
  }
  if (cached) {
    if (auto d = delegate()) d->controllerDidLoadSettings(cached);
  }
  if (shouldLoadSettings()) {
    auto self = shared_from_this();
    loadSettings([self] {
      if (auto d = self->delegate()) d->controllerDidLoadSettings(self->settings());
      self->onboardOrStartReportCollection();
    });
  } else {
    // Cached settings still carry the collection switches: off holds on every launch.
    startReportCollection();
  }
  return true;
}

bool CLSSDKController::shouldLoadSettings() const {
  auto current = settings();
  // Any one of these forces a load: no cached settings, debug mode, outdated settings, or a host
  // that cannot cache settings.
  if (!current || CLSDebugModeEnabled() || current->isOutdated() || !hostCanCacheSettings()) {
    return true;
  }
  auto client = settingsClient();
  std::string instance = client ? client->instanceIdentifier() : std::string();
  // A build instance different from the one that last fetched also forces a load; without a
  // client, the empty identifier is compared.
  return CLSUserDefaults::standardUserDefaults()->stringForKey(kInstanceIdentifierKey) != instance;
}

// Fetches settings on the queue and finishes in didLoadSettings, also on the queue; a usable
// document is cached and read back, and only then becomes the settings in force.
void CLSSDKController::loadSettings(std::function<void()> completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)]() mutable {
    // While a retry is scheduled, further loads return at once; the scheduled retry carries its
    // own completion.
    if (self->retrying_) return;
    auto client = self->settingsClient();
    // Without a client nothing is loaded and the completion never runs.
    if (!client) return;
    CLSDebugLogFormat("[Durodezazar] Loading settings");
    client->loadSettingsWithCompletion(
        [self, client, completion](const kw::Result<kw::Dictionary>& document) {
          if (document.ok()) {
            // Before the hop, as the client's own answer: this build has fetched settings.
            auto defaults = CLSUserDefaults::standardUserDefaults();
            defaults->setString(client->instanceIdentifier(), kInstanceIdentifierKey);
            defaults->synchronize();
          }
          // The rest of the work returns to the serial queue, so it runs in order with the
          // controller's other queue work.
          self->queue_->async(
              [self, document, completion] { self->didLoadSettings(document, completion); });
        });
  });
}

void CLSSDKController::didLoadSettings(const kw::Result<kw::Dictionary>& document,
                                       std::function<void()> completion) {
  // A document the cache could not read back as settings is no better than none: the
  // settings in force stay, and the load is tried again.
  const bool usable = document.ok() && [&] {
    auto version = document.value().find("settings_version");
    if (version == document.value().end()) return false;
    const kw::Value& v = version->second;
    // Version 2 may arrive as an integer or a real, 2 or 2.0; 2.5, a string, or a missing key are
    // unusable.
    return (v.isInteger() && *v.asInteger() == 2) || (v.isReal() && *v.asReal() == 2.0);
  }();
  if (!usable) {
    CLSDebugLogFormat("[Durodezazar] Failed to load settings");
    scheduleSettingsRetry(std::move(completion));
    return;
  }
  retrying_ = false;
  const std::string path = settingsCachePath();
  // If the folder cannot be made, or the document cannot be written or read back, the old settings
  // stay, no retry is scheduled and the completion does not run.
  if (!makeSettingsCacheFolder(parentOf(path)).ok()) return;
  if (!CLSSettings::writeSettings(document.value(), path)) {
    CLSDebugLogFormat("[Durodezazar] Could not cache settings to disk");
    return;
  }
  // Reading the cache back makes the settings in force exactly what a later launch will load from
  // it.
  auto fresh = CLSSettings::initWithCachePath(path);
  if (!fresh) {
    CLSDebugLogFormat("[Durodezazar] Could not cache settings to disk");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    settings_ = fresh;
  }
  CLSDebugLogFormat("[Durodezazar] Settings loaded");
  if (completion) completion();
}

void CLSSDKController::scheduleSettingsRetry(std::function<void()> completion) {
  CLSDebugLogFormat("[Durodezazar] Settings load scheduled (%lld)",
                    static_cast<long long>(kCLSSettingsRetrySeconds));
  // Set before the wait, so loads asked for in the meantime return at once.
  retrying_ = true;
  auto self = shared_from_this();
  queue_->afterSeconds(kCLSSettingsRetrySeconds, [self, completion = std::move(completion)] {
    // Cleared first, or the load just below would find a retry pending and return.
    self->retrying_ = false;
    self->loadSettings(completion);
  });
}

void CLSSDKController::onboardOrStartReportCollection() {
  auto current = settings();
  // A new app is configured as new, and collection does not start from this flow, because the
  // reload after configuring has no completion.
  if (current && current->appNeedsOnboarding()) {
    CLSDebugLogFormat("[Durodezazar] Application not yet configured");
    configure(true);
    return;
  }
  // The update is requested without waiting for it, and collection starts with the settings now in
  // force.
  if (current && current->requiresUpdate()) configure(false);
  startReportCollection();
}

void CLSSDKController::configure(bool asNewApp) {
  CLSDebugLogFormat("[Durodezazar] Configuring application");
  auto client = settingsClient();
  auto current = settings();
  if (!client) return;
  auto self = shared_from_this();
  client->configureApplicationUsingURL(
      current ? current->appURL() : std::nullopt, asNewApp,
      [self, asNewApp](const kw::Status& configured) {
        // The result is handled on the queue; a failure retries the same kind of configuration
        // after a fixed delay, with no limit on attempts.
        self->queue_->async([self, asNewApp, configured] {
          if (!configured.ok()) {
            CLSDebugLogFormat("[Durodezazar] failed to configure %@", configured.error());
            self->queue_->afterSeconds(kCLSConfigureRetrySeconds,
                                       [self, asNewApp] { self->configure(asNewApp); });
            return;
          }
          CLSDebugLogFormat("[Durodezazar] Configured application");
          // Loads fresh settings after configuring; there is no completion, so report collection
          // is not started from here.
          self->loadSettings(nullptr);
        });
      });
}

void CLSSDKController::startReportCollection() {
  auto current = settings();
  if (current && current->shouldCollectCrashReports()) {
    // delay() returns the value beginStartupFlowAfterDelay stored.
    startReportingAfterDelay(delay());
    return;
  }
  // The records stay where they are, for the first later run that collects.
  CLSDebugLogFormat("[Durodezazar] Crash report collection disabled");
}

void CLSSDKController::startReportingAfterDelay(double delay) {
  CLSDebugLogFormat("[Durodezazar] Starting report processing in %.01f second(s)...", delay);
  auto self = shared_from_this();
  // Processing runs on the queue after the delay, with the permission check in effect.
  queue_->afterSeconds(delay, [self] { self->processExistingRecords(false); });
}

// ---------------------------------------------------------------------------------------------
// Processing

void CLSSDKController::processExistingRecords(bool skipPermission) {
  // Records left in processing by an earlier pass are moved to invalid rather than converted
  // again.
  if (!moveItemsFromDirectoryToDirectory(processingDirectory(), invalidDirectory())) {
    CLSDebugLogFormat(
        "[Durodezazar] Unable to move preexisting crashes, reporting cannot continue safely.");
    return;
  }
  // The pass works on its four folders held open: each move or removal names a file in them
  // instead of resolving its whole path again.
  auto crashFiles = openFolder(crashFileDirectory());
  auto processing = openFolder(processingDirectory());
  auto prepared = openFolder(preparedDirectory());
  auto invalid = openFolder(invalidDirectory());
  // If any folder cannot be opened, no records are collected in this pass, but both chains below
  // still start.
  if (crashFiles && processing && prepared && invalid) {
    collectRecords(*crashFiles, *processing, *prepared, *invalid);
  }

  // Invalid files are sent without asking the user.
  submitInvalidFiles();

  auto waiting = kw::FileManager::contentsOfDirectory(preparedDirectory(), kw::HiddenFiles::Skip);
  // With nothing prepared, the outbox is still emptied, including files left in sendable by an
  // earlier run.
  if (!waiting.ok() || waiting.value().empty()) {
    CLSDebugLogFormat("[Durodezazar] No prepared files found");
    submitFiles();
    return;
  }
  auto current = settings();
  // No prompt is shown in an extension, or when the caller has already been given permission.
  if (current && current->shouldRequestPermissionToSubmit() && !skipPermission &&
      !CLSApplicationIsExtension()) {
    displayPermissionAlert();
    return;
  }
  movePreparedToSendableAndSubmitSettingAlwaysFlag(false);
}

void CLSSDKController::collectRecords(const kw::Folder& crashFiles, const kw::Folder& processing,
                                      const kw::Folder& prepared, const kw::Folder& invalid) {
  // One flag for both walks: after the first failed move no further move is tried.
  bool movesOK = true;
  std::string running;
  {
    std::lock_guard lock(mutex_);
    running = runningSessionFileName_;
  }
  // First walk: only this folder's records and logs move to processing; other files stay where
  // they are.
  for (const std::string& name : entryNames(crashFiles)) {
    if (!movesOK) break;
    const std::string extension = extensionOf(name);
    if (extension != "clsrecord" && extension != "clslog") continue;
    if (name.ends_with("session.clslog")) continue;  // the running session's log
    if (!running.empty() && name == running + "." + extension) continue;  // this run's own
    movesOK = moveEntry(crashFiles, name, processing);
  }
  const std::vector<std::string> taken = entryNames(processing);  // sorted by name
  for (const std::string& name : taken) {
    if (extensionOf(name) != "clsrecord") continue;
    const std::string log = replaceExtension(name, "clslog");
    // For "abc.clsrecord" this looks for "abc.clslog" among the sorted names.
    const bool hasLog = std::binary_search(taken.begin(), taken.end(), log);
    // A converted record leaves one "<base>.cls"; its record and log were removed during
    // conversion.
    if (auto cls = processRecordEntry(processing, name, hasLog)) {
      CLSDebugLogFormat("[Durodezazar] Processed file successfully");
      // After a failed move, the remaining converted files stay in processing and go to invalid at
      // the start of the next pass.
      if (movesOK) movesOK = moveEntry(processing, *cls, prepared);
      continue;
    }
    // A record that could not be converted goes to invalid with its log, whatever movesOK says; a
    // log without a record stays in processing until the next pass moves it to invalid.
    moveEntry(processing, name, invalid);
    if (hasLog) moveEntry(processing, log, invalid);
  }
}

// Performs the same conversion for a single path: the folder is the path's parent, and a log
// beside it is detected by asking for its attributes.
std::optional<std::string> CLSSDKController::processRecordFile(const std::string& path) {
  auto folder = openFolder(parentOf(path));
  if (!folder) return std::nullopt;
  const std::string name = lastComponent(path);
  const bool hasLog = folder->attributesOfEntry(replaceExtension(name, "clslog")).ok();
  auto cls = processRecordEntry(*folder, name, hasLog);
  if (!cls) return std::nullopt;
  return folder->pathOf(*cls);
}

std::optional<std::string> CLSSDKController::processRecordEntry(const kw::Folder& folder,
                                                                const std::string& name,
                                                                bool hasLog) {
  const std::string path = folder.pathOf(name);
  // true here may mean the record has been replaced by its size line.
  if (!ensureReasonableEntry(folder, name)) {
    CLSDebugLogFormat("[Durodezazar] Unable to safely read file at %@", path);
    return std::nullopt;
  }
  const std::string clsName = replaceExtension(name, "cls");
  auto file = CLSCrashFile::initWithPath(path);
  if (!file->isValid()) {
    CLSDebugLogFormat("[Durodezazar] Unable to process clsrecord file");
    return std::nullopt;
  }
  // The delegate sees the parsed file before the .cls file is written.
  if (auto d = delegate()) d->controllerWillProcessFile(*this, file);
  if (!file->writeCLSFileToPath(folder.pathOf(clsName))) {
    CLSDebugLogFormat("[Durodezazar] Unable to write cls file");
    return std::nullopt;
  }
  // The sources are removed only after the .cls file is written; a failed removal is logged and
  // otherwise ignored.
  if (hasLog) removeEntry(folder, replaceExtension(name, "clslog"));
  removeEntry(folder, name);
  return clsName;
}

bool CLSSDKController::ensureReasonableFileAtPath(const std::string& path) {
  auto folder = openFolder(parentOf(path));
  return folder && ensureReasonableEntry(*folder, lastComponent(path));
}

// false when the attributes cannot be read or the size line cannot take the file's place; true
// when the file is small enough or now holds its size line.
bool CLSSDKController::ensureReasonableEntry(const kw::Folder& folder, const std::string& name) {
  const std::string path = folder.pathOf(name);
  auto attributes = folder.attributesOfEntry(name);
  if (!attributes.ok()) {
    CLSDebugLogFormat("[Durodezazar] Could not get file attributes for %@ %@", path,
                      attributes.error());
    return false;
  }
  const uint64_t size = attributes.value().size;
  // The limit is inclusive: a file of exactly kCLSMaxSubmissionFileSize passes unchanged.
  if (size <= kCLSMaxSubmissionFileSize) return true;
  CLSDebugLogFormat("[Durodezazar] File too large to submit %@", path);
  // The size line is written beside the file and renamed over it: at every moment either
  // the report or its size line is there.
  const std::string temporary = parentOf(path) + "/." + lastComponent(path) + ".size";
  const std::string line = kw::format("Original file size: %lld\n", static_cast<long long>(size));
  if (kw::Status written = kw::FileManager::writeAtomically(temporary, line); !written.ok()) {
    CLSDebugLogFormat("[Durodezazar] Unable to write large file marker at %@ %@", path,
                      written.error());
    return false;
  }
  // The hook is copied under the lock and run outside it, between the write and the rename.
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = sizeGuardRenameHook_;
  }
  if (hook) hook();
  // rename works on host paths and replaces the report in one step, because both names are in the
  // same folder.
  auto from = kw::DeviceRoot::hostPath(temporary);
  auto to = kw::DeviceRoot::hostPath(path);
  if (!from.ok() || !to.ok() || ::rename(from.value().c_str(), to.value().c_str()) != 0) {
    // errno is saved before the logging below can change it.
    const int failure = errno;
    CLSDebugLogFormat("[Durodezazar] Unable to write large file marker at %@ %@", path,
                      std::string(std::strerror(failure)));
    (void)kw::FileManager::removeItem(temporary);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Permission

void CLSSDKController::displayPermissionAlert() {
  auto self = shared_from_this();
  // An extension cannot show an alert: reports are sent as if the user chose Send, not the always
  // option.
  if (CLSApplicationIsExtension()) {
    queue_->async([self] { self->movePreparedToSendableAndSubmitSettingAlwaysFlag(false); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // One alert at a time: its answer covers every prepared report, later ones included.
    if (alertPending_) return;
    alertPending_ = true;
  }
  auto current = settings();
  const std::string title = current ? current->interactivePromptTitle() : "Send Crash Report?";
  const std::string message = current ? current->interactivePromptMessage() : "";
  const std::string cancel = current ? current->interactivePromptCancelTitle() : "Don't Send";
  const std::string send = current ? current->interactivePromptSendTitle() : "Send";
  std::optional<std::string> always;
  if (current && current->shouldIncludeInteractiveAlwaysSendOption()) {
    always = current->interactivePromptAlwaysSendTitle();
  }
  CLSDebugLogFormat("[Durodezazar] Displaying permission alert");
  {
    std::lock_guard lock(mutex_);
    // Cleared until the alert exists; the main-queue block fills them in.
    sendButtonIndex_ = kCLSNoButton;
    alwaysSendButtonIndex_ = kCLSNoButton;
  }
  kw::DispatchQueue::main()->async([self, title, message, cancel, send, always] {
    auto alert = std::make_shared<kw::UIAlertView>(
        title, message, std::static_pointer_cast<kw::UIAlertViewDelegate>(self), cancel);
    const int64_t sendIndex = alert->addButtonWithTitle(send);
    // kCLSNoButton stands for "no always button".
    const int64_t alwaysIndex = always ? alert->addButtonWithTitle(*always) : kCLSNoButton;
    // The indexes and the alert are stored on the controller's queue before the alert is shown.
    self->queue_->sync([&] {
      std::lock_guard lock(self->mutex_);
      self->sendButtonIndex_ = sendIndex;
      self->alwaysSendButtonIndex_ = alwaysIndex;
      self->crashReportSubmissionAlert_ = alert;
    });
    alert->show();
  });
}

void CLSSDKController::alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                                     int64_t index) {
  int64_t always;
  {
    std::lock_guard lock(mutex_);
    // Only the alert this controller is showing counts; answering it clears it, so a new alert can
    // be shown.
    if (!alert || alert != crashReportSubmissionAlert_) return;
    always = alwaysSendButtonIndex_;
    crashReportSubmissionAlert_.reset();
    alertPending_ = false;
  }
  // Any button other than cancel sends the reports, and also sets the always flag when it is the
  // always button.
  const bool cancelled = index == alert->cancelButtonIndex();
  auto self = shared_from_this();
  queue_->async([self, cancelled, index, always] {
    if (cancelled) {
      self->ignoreReports();
    } else {
      self->movePreparedToSendableAndSubmitSettingAlwaysFlag(index == always);
    }
  });
}

void CLSSDKController::ignoreReports() {
  CLSDebugLogFormat("[Durodezazar] Ignoring Reports");
  for (const std::string& directory : {preparedDirectory(), sendableDirectory()}) {
    // Every entry of both folders is removed, hidden ones included; nothing is uploaded.
    enumerateFilesInDirectory(
        directory, [&](const std::string& path, const std::string&) { removeItemAtPath(path); });
  }
}

void CLSSDKController::movePreparedToSendableAndSubmitSettingAlwaysFlag(bool always) {
  // The preference is saved before the move, so it holds even when the move fails.
  if (always) CLSSettings::setUserDesiresReportsAlwaysBeSent(true);
  // Stops at the first failed move; files already moved stay in sendable for the next submission.
  if (!moveItemsFromDirectoryToDirectory(preparedDirectory(), sendableDirectory())) {
    CLSDebugLogFormat("[Durodezazar] Unable to move processed crashes to outbox");
    return;
  }
  submitFiles();
}

// ---------------------------------------------------------------------------------------------
// The submission chains

bool CLSSDKController::isARejectedError(const kw::Error& error) {
  return error.domain == kCLSClientErrorDomain && error.code == kCLSClientRejected;
}

void CLSSDKController::submitFiles() {
  startChain(*outbox_);
}

void CLSSDKController::submitInvalidFiles() {
  startChain(*invalidFiles_);
}

void CLSSDKController::startChain(SubmissionPolicy& chain) {
  // A start while the chain runs or waits for a retry does nothing; that chain lists its folder
  // again for each file, so it finds new files.
  if (chain.state != Chain::Idle) return;  // joins the chain that runs or waits
  chain.state = Chain::Running;
  submitNextFile(chain);
}

kw::Result<std::optional<std::string>> CLSSDKController::nextFile(const SubmissionPolicy& chain) {
  const std::string folder = chain.folder(*this);
  // A folder that cannot be listed returns its error, which submitNextFile turns into an idle
  // chain and a call to folderUnreadable.
  KW_ASSIGN_OR_RETURN(const std::vector<std::string> names,
                      kw::FileManager::contentsOfDirectory(folder, kw::HiddenFiles::Include));
  for (const std::string& name : names) {
    // Dot names include the size guard's temporary file.
    if (name.starts_with(".")) continue;
    const std::string path = folder + "/" + name;
    if (!chain.sends(path)) continue;
    // Acknowledged before, its removal failed or never happened: it is not sent again.
    if (isNoted(path)) {
      // Removal is tried again, and the entry is skipped whether or not it succeeds.
      removeAcknowledged(path);
      continue;
    }
    // Listing order decides which file goes first; each chain has one file in flight at a time.
    return std::optional(path);
  }
  return std::optional<std::string>();
}

void CLSSDKController::submitNextFile(SubmissionPolicy& chain) {
  auto next = nextFile(chain);
  if (!next.ok() || !next.value()) {
    chain.state = Chain::Idle;
    if (next.ok()) {
      chain.completed(*this);
    } else {
      chain.folderUnreadable(*this);
    }
    return;
  }
  CLSDebugLogFormat(chain.submittingMessage);
  const std::string path = *next.value();
  // The file could not be checked or shrunk, so the same chain tries again after its delay,
  // without reloading settings.
  if (!ensureReasonableFileAtPath(path)) {
    retryLater(chain, false);
    return;
  }
  auto client = settingsClient();
  auto current = settings();
  // Without a client the chain goes idle and waits for a later start.
  if (!client) {
    chain.state = Chain::Idle;
    return;
  }
  auto self = shared_from_this();
  // A raw pointer is enough, because both policies are owned by the controller, which the captured
  // self keeps alive.
  SubmissionPolicy* policy = &chain;
  chain.submit(*client, path, current ? current->reportsURL() : std::nullopt,
               [self, policy, path](const kw::Status& submitted) {
                 // The result returns to the queue, where chain state is kept.
                 self->queue_->async([self, policy, path, submitted] {
                   self->didSubmitFile(*policy, path, submitted);
                 });
               });
}

void CLSSDKController::didSubmitFile(SubmissionPolicy& chain, const std::string& path,
                                     const kw::Status& submitted) {
  if (submitted.ok()) {
    chain.submitted(*this);
    acknowledge(chain, path);
  } else if (isUnsendable(submitted.error())) {
    // Rejected or unreadable files are handed to the policy and are not retried.
    chain.giveUp(*this, path);
  } else {
    // Any other failure retries after the chain's delay, reloading settings first if the policy
    // asks for it.
    retryLater(chain, chain.retryReloadsSettings());
  }
}

void CLSSDKController::acknowledge(SubmissionPolicy& chain, const std::string& path) {
  // Noted before removal, so if removal fails or the process ends first, nextFile will not send
  // the file again.
  note(path, true);
  if (removeAcknowledged(path)) {
    submitNextFile(chain);
  } else {
    // A file that cannot be removed stops the chain instead of looping on it.
    chain.state = Chain::Idle;
  }
}

void CLSSDKController::retryLater(SubmissionPolicy& chain, bool reloadSettings) {
  // Read when the retry is scheduled; the outbox's ladder grows only after this wait, in
  // retryDelayPassed.
  const double delay = chain.retryDelay(*this);
  CLSDebugLogFormat(chain.retryMessage, static_cast<long long>(delay));
  auto self = shared_from_this();
  SubmissionPolicy* policy = &chain;
  queue_->afterSeconds(delay, [self, policy, reloadSettings] {
    policy->retryDelayPassed(*self);
    if (!reloadSettings) {
      self->submitNextFile(*policy);
      return;
    }
    // The new pass, once the settings are in force again, starts the chain anew.
    policy->state = Chain::Idle;
    // startReportCollection leads to processExistingRecords, which starts this chain again.
    self->loadSettings([self] { self->startReportCollection(); });
  });
}

// ---------------------------------------------------------------------------------------------
// The acknowledged-report note

std::string CLSSDKController::noteName(const std::string& path) {
  // "sendable/<name>" or "invalid/<name>": a record and its log share a base name.
  const std::string parent = parentOf(path);
  // "/c/sendable/a.cls" is noted as "sendable/a.cls", so the same name in the two folders is kept
  // apart.
  return lastComponent(parent) + "/" + lastComponent(path);
}

bool CLSSDKController::isNoted(const std::string& path) const {
  const kw::Value notes =
      CLSUserDefaults::standardUserDefaults()->objectForKey(kCLSAcknowledgedReportsKey);
  // A missing value, or one that is not an array, means nothing is noted.
  const kw::Array* list = notes.asArray();
  if (!list) return false;
  const std::string name = noteName(path);
  for (const kw::Value& entry : *list) {
    if (const std::string* text = entry.asString(); text && *text == name) return true;
  }
  return false;
}

void CLSSDKController::note(const std::string& path, bool noted) {
  auto defaults = CLSUserDefaults::standardUserDefaults();
  const kw::Value notes = defaults->objectForKey(kCLSAcknowledgedReportsKey);
  kw::Array list;
  if (const kw::Array* existing = notes.asArray()) list = *existing;
  const std::string name = noteName(path);
  // Existing entries for the name are dropped first, so noting twice keeps only one entry.
  std::erase_if(list, [&](const kw::Value& v) { return v.asString() && *v.asString() == name; });
  if (noted) list.push_back(kw::Value(name));
  // An empty list removes the key instead of storing an empty array.
  if (list.empty()) {
    defaults->removeObjectForKey(kCLSAcknowledgedReportsKey);
  } else {
    defaults->setObject(kw::Value(std::move(list)), kCLSAcknowledgedReportsKey);
  }
  defaults->synchronize();
}

bool CLSSDKController::removeAcknowledged(const std::string& path) {
  // The note is cleared only once the file is gone.
  if (!removeItemAtPath(path)) return false;
  note(path, false);
  return true;
}

// ---------------------------------------------------------------------------------------------
// File operations

bool CLSSDKController::createDirectoryAtPath(const std::string& path) {
  // A folder already there is taken as it is: its mode is set only when it is made here, so one
  // whose mode cannot be changed does not stop the crash reporter.
  if (kw::FileManager::isDirectory(path)) return true;
  kw::Status status = kw::FileManager::createDirectory(path, true);
  // Mode 0755 is set only on a folder made here.
  if (status.ok()) status = kw::FileManager::setPosixPermissions(path, 0755);
  if (!status.ok()) {
    CLSDebugLogFormat("[Durodezazar] Unable to create directory %@", status.error());
    return false;
  }
  return true;
}

bool CLSSDKController::moveItemAtPathToDirectory(const std::optional<std::string>& path,
                                                 const std::optional<std::string>& directory) {
  // An absent or empty path or folder is rejected before the file system is touched.
  if (!path || !directory || path->empty() || directory->empty()) {
    CLSDebugLogFormat("[Durodezazar] Failed to move file, inputs invalid");
    return false;
  }
  // The file keeps its name in the destination folder.
  kw::Status moved = kw::FileManager::moveItem(*path, *directory + "/" + lastComponent(*path));
  if (!moved.ok()) {
    CLSDebugLogFormat("[Durodezazar] Failed to move file: %@", moved.error());
    return false;
  }
  return true;
}

bool CLSSDKController::removeItemAtPath(const std::string& path) {
  return removeChecked(path, [&] { return kw::FileManager::removeItem(path); });
}

bool CLSSDKController::removeEntry(const kw::Folder& folder, const std::string& name) {
  return removeChecked(folder.pathOf(name), [&] { return folder.removeEntry(name); });
}

// Every removal passes through here, so a test filter can refuse any path; a refusal reaches
// callers and the log as a permission error.
bool CLSSDKController::removeChecked(const std::string& path,
                                     const std::function<kw::Status()>& remove) {
  std::function<bool(const std::string&)> filter;
  {
    std::lock_guard lock(mutex_);
    filter = removalFilter_;
  }
  kw::Status removed =
      filter && !filter(path)
          ? kw::Status(kw::Error::make(kw::kCocoaErrorDomain, kw::kFileWriteNoPermissionError,
                                       "removal refused"))
          : remove();
  if (!removed.ok()) {
    CLSDebugLogFormat("[Durodezazar] Failed to remove file '%@' : %@", path, removed.error());
    return false;
  }
  return true;
}

bool CLSSDKController::moveEntry(const kw::Folder& from, const std::string& name,
                                 const kw::Folder& to) {
  kw::Status moved = from.moveEntry(name, to);
  if (!moved.ok()) {
    CLSDebugLogFormat("[Durodezazar] Failed to move file: %@", moved.error());
    return false;
  }
  return true;
}

std::optional<kw::Folder> CLSSDKController::openFolder(const std::string& path) {
  auto folder = kw::Folder::open(path);
  if (!folder.ok()) {
    CLSDebugLogFormat("[Durodezazar] Failed to move file: %@", folder.error());
    return std::nullopt;
  }
  return std::move(folder).value();
}

std::vector<std::string> CLSSDKController::entryNames(const kw::Folder& folder) {
  std::vector<std::string> names;
  auto listing = folder.entries(kw::HiddenFiles::Include);
  // A folder that cannot be listed gives no names, so callers do nothing.
  if (!listing.ok()) return names;
  for (auto& entry : listing.value()) names.push_back(std::move(entry.name));
  return names;
}

// Both folders are opened before the walk, and the first failed move stops it, leaving the rest in
// place.
bool CLSSDKController::moveItemsFromDirectoryToDirectory(const std::string& from,
                                                         const std::string& to) {
  auto source = openFolder(from);
  auto destination = openFolder(to);
  if (!source || !destination) return false;
  for (const std::string& name : entryNames(*source)) {
    if (!moveEntry(*source, name, *destination)) return false;
  }
  return true;
}

void CLSSDKController::enumerateFilesInDirectory(
    const std::string& directory,
    const std::function<void(const std::string&, const std::string&)>& block) {
  // Hidden entries are passed too, and the extension is taken from the name alone.
  auto listing = kw::FileManager::contentsOfDirectory(directory, kw::HiddenFiles::Include);
  if (!listing.ok()) return;
  for (const std::string& name : listing.value()) {
    block(directory + "/" + name, extensionOf(name));
  }
}
