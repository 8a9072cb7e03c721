/*
 * Starts and runs the crash reporter. A start call leads, once per process, to startSequence. That
 * sequence migrates stored keys, builds the SDK controller, session identifier and settings
 * client, initializes the crash-capture context through setupCrashHandling, and checks the
 * previous run's crash marker before the startup flow begins. After that the instance serves as
 * delegate of the controller and the settings client, passing loaded settings on to the custom-key
 * limit, analytics and the beta controller. Device and application state reach the capture context
 * only through runOnContextQueue, from observers registered at start.
 */
#include "crashreporter/Durodezazar.h"

#include <signal.h>

#include <atomic>
#include <charconv>

#include "crashreporter/CLSConversion.h"
#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUUID.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSExecutableInfo.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "crashreporter/setup/CLSBinaryImagesSetup.h"
#include "crashreporter/setup/CLSException.h"
#include "crashreporter/setup/CLSHandlerCheck.h"
#include "crashreporter/setup/CLSHostInfoSetup.h"
#include "crashreporter/setup/CLSProcessInfoSetup.h"
#include "crashreporter/setup/CLSStrings.h"
#include "crashreporter/setup/CLSUserDataSetup.h"
#include "platform/adsupport/ASIdentifierManager.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/text/Hex.h"
#include "platform/text/UUID.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace {

// gTagMutex guards gLogTag, which setVeruviPresent switches and logTag reads from any thread.
std::mutex gTagMutex;
std::string gLogTag = "Durodezazar";

// "CrashReporting" and "CrashSubmission" from the environment: "0" turns one off.
bool switchedOff(const char* name) {
  const char* value = std::getenv(name);
  // Only the exact text "0" switches a feature off; unset, empty or any other value leaves it on.
  return value && std::string_view(value) == "0";
}

void runOnContextQueue(const std::function<void()>& work) {
  // Before the context exists the work is dropped, not queued, so state changes made before
  // setupCrashHandling never reach it.
  if (!CLSContextIsInitialized()) return;
  auto queue = CLSContextQueue();
  if (!queue) return;
  // Work runs at once when already on the context queue, because a sync call onto the current
  // serial queue would block on itself.
  if (queue->isCurrent()) {
    work();
  } else {
    queue->sync(work);
  }
}

// The started kit, for the completion hook: at crash time no lock may be taken to find it.
std::atomic<Durodezazar*> gStartedInstance{nullptr};

void crashDidCompleteHook() {
  // The acquire load pairs with the release store in startSequence, so the hook sees every write
  // made to the instance before it was published.
  if (Durodezazar* started = gStartedInstance.load(std::memory_order_acquire)) {
    started->crashDidComplete();
  }
}

// The shortest text that reads back as the same float: widened to double first, 0.57 would
// print as 0.5699999928474426.
std::string batteryText(float level) {
  char buffer[32];
  // to_chars without a precision writes the shortest form. Any conversion error yields empty text.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, level);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The advertising identifier, when the platform's manager exists (found by a name put
// together at run time) and tracking is on; only a UUID text counts.
struct AdvertisingFacts {
  std::optional<std::string> identifier;
  bool managerPresent = false;
  bool trackingEnabled = false;
};

AdvertisingFacts advertisingFacts() {
  AdvertisingFacts facts;
  const std::string className = std::string("ASIdent") + "ifierMan" + "ager";
  const std::string sharedSelector = std::string("shar") + "edMan" + "ager";
  const kw::Class* cls = kw::ClassRegistry::classNamed(className);
  // Without the class or its shared-manager method, every field keeps its default: no identifier,
  // both flags false.
  if (!cls || !cls->respondsToSelector(sharedSelector)) return facts;
  auto manager = cls->classObject<ASIdentifierManager>();
  if (!manager) return facts;
  facts.managerPresent = true;
  facts.trackingEnabled = manager->isAdvertisingTrackingEnabled();
  // With tracking off, the identifier is never read.
  if (!facts.trackingEnabled) return facts;
  std::string identifier = manager->advertisingIdentifier();
  // Parsing and rewriting keeps only text that reads as a UUID, in UUIDString's form; anything
  // else leaves the identifier unset.
  if (auto bytes = kw::parseUUID(identifier)) facts.identifier = kw::UUIDString(*bytes);
  return facts;
}

// The loaded settings' limit, however small (0 keeps no keys); the default until they load.
uint32_t customKeyLimit(const Durodezazar& durodezazar) {
  return durodezazar.isSettingsLoaded() ? durodezazar.attributesCount() : CLSCustomKeyDefaultLimit;
}

// These keys are handed to migrateFromNSUserDefaults at start, which moves them into the crash
// reporter's own store.
const char* kMigratedKeys[] = {
    "com.durodezazar.insights.lastmaintenancedate",
    "com.durodezazar.insights.lastsessionidentifier",
    "com.durodezazar.insights.lastsessiontimestamp",
    "com.durodezazar.insights.lastsessionmetadata",
    "com.durodezazar.insights.enableviewcontrollertracking",
    "DurodezazarAlwaysSendCrashReports",
    "DurodezazarShouldCollectCrashReports",
    "DurodezazarInstallEventKey",
    "com.durodezazar.iuuid",
    "durodezazar_build_instance_identifier",
};

}  // namespace

// The instance is never freed, as the crash handlers it set up stay: a retired one (tests) is
// kept for the rest of the process.
constinit kw::Singleton<Durodezazar> Durodezazar::shared_({
    .make = [] { return std::shared_ptr<Durodezazar>(new Durodezazar()); },
    .keepRetired = true,
});

std::string Durodezazar::logTag() {
  std::lock_guard lock(gTagMutex);
  return gLogTag;
}

void Durodezazar::setVeruviPresent(bool present) {
  // Besides the log tag, this flag makes an empty API key raise RAZException instead of
  // DurodezazarException.
  veruviPresent_ = present;
  std::lock_guard lock(gTagMutex);
  gLogTag = present ? "Veruvi" : "Durodezazar";
}

void Durodezazar::start() {
  // The kit info must hold "APIKey". Without it, NSInternalInconsistencyException is raised before
  // any start is attempted.
  auto key = kitInfo_.find("APIKey");
  if (key == kitInfo_.end()) {
    kw::raise("NSInternalInconsistencyException",
              kw::format("Kit info missing for %@ kit", className()));
  }
  startWithAPIKey(key->second.stringValue());
}

std::shared_ptr<Durodezazar> Durodezazar::startWithAPIKey(const std::string& apiKey) {
  // The default delay of one second is passed on to beginStartupFlowAfterDelay.
  return startWithAPIKey(apiKey, {}, 1.0, {});
}

std::shared_ptr<Durodezazar> Durodezazar::startWithAPIKeyAfterDelay(const std::string& apiKey,
                                                                    double delay) {
  return startWithAPIKey(apiKey, {}, delay, {});
}

std::shared_ptr<Durodezazar> Durodezazar::startWithAPIKey(
    const std::string& apiKey, std::weak_ptr<DurodezazarDelegate> delegate, double delay,
    CLSBuildEnvironment environment) {
  auto shared = sharedInstance();
  // An empty or expired delegate leaves any delegate set earlier in place.
  if (delegate.lock()) shared->setDelegate(delegate);
  shared->initializeWithAPIKey(apiKey, delay, environment);
  return shared;
}

void Durodezazar::initializeWithAPIKey(const std::string& apiKey, double delay,
                                       const CLSBuildEnvironment& environment) {
  // An empty key raises before anything is set up, so no state is touched.
  if (apiKey.empty()) {
    if (veruviPresent_) {
      kw::raise("RAZException", kw::format("Veruvi cannot start with the API key '%@'", apiKey));
    }
    kw::raise("DurodezazarException",
              kw::format("Durodezazar cannot start with the API key '%@'", apiKey));
  }
  // A repeated start is logged and ignored once the context exists or started_ is set; startOnce_
  // below also keeps the sequence itself to a single run.
  if (CLSContextIsInitialized() || started_.load()) {
    CLSDebugLogFormat(
        "[Durodezazar] startWithAPIKey: called more than once. startWithAPIKey: should only be "
        "called once, at app launch time. This call is being ignored.");
    return;
  }
  kw::dispatchOnce(startOnce_, [&] { startSequence(apiKey, delay, environment); });
}

void Durodezazar::startSequence(const std::string& apiKey, double delay,
                                const CLSBuildEnvironment& environment) {
  // started_ and gStartedInstance are published before any crash handler is installed, so the
  // completion hook can find the instance as soon as crashes are captured.
  started_.store(true);
  gStartedInstance.store(this, std::memory_order_release);
  auto defaults = CLSUserDefaults::standardUserDefaults();
  defaults->migrateFromNSUserDefaults(
      std::vector<std::string>(std::begin(kMigratedKeys), std::end(kMigratedKeys)));
  const std::string installIdentifier = CLSInstallIdentifier();
  const std::string segment = CLSSHA1Hex(installIdentifier);
  // A plain serial queue: this platform has no queue priorities to target.
  queue_ = kw::DispatchQueue::serial("com.durodezazar.queue");
  {
    // The key is written under mutex_, because apiKey() reads it under the same lock.
    std::lock_guard lock(mutex_);
    apiKey_ = apiKey;
  }
  // Process collection stays off until the controller turns it on through
  // controllerCollectProcesses.
  collectProcesses_.store(false);
  CLSDebugLogFormat("[Durodezazar] Welcome to Durodezazar %s", kDurodezazarVersion);

  auto self = sharedInstance();
  controller_ = std::make_shared<CLSSDKController>();
  // The controller holds the instance only weakly, as the settings and beta clients below also do.
  controller_->setDelegate(std::weak_ptr<CLSSDKControllerDelegate>(
      std::static_pointer_cast<CLSSDKControllerDelegate>(self)));
  // If setup fails the sequence stops here: no crash handling, settings client or startup flow.
  // started_ stays set, so later starts are still ignored.
  if (!controller_->setup()) return;
  appIconController_ = std::make_shared<CLSAppIconController>();
  auto uuid = CLSUUID::generateWithSegmentData(kw::Data(segment.begin(), segment.end()));
  // The SHA-1 hex of the install identifier is the segment data for the session UUID; if
  // generation yields nothing, a random UUID is used instead.
  sessionIdentifier_ = uuid ? uuid->stringValue() : kw::randomUUIDString();
  controller_->setRunningSessionFileName(CLSSessionFileName(sessionIdentifier_));
  environment_ = environment;
  // The records and the server's identification carry the install identifier kept in the
  // crash reporter's store.
  CLSHostConfiguration host;
  // The closure returns its own copy of the identifier captured at this point.
  host.installIdentifier = [installIdentifier] { return installIdentifier; };
  CLSHostInfoConfigure(std::move(host));

  // Either the environment switch or disableCrashReporting_ keeps the handlers, the initial device
  // facts and the observers from being set up; the environment switch is also logged.
  if (switchedOff("CrashReporting")) {
    CLSDebugLogFormat("[Durodezazar] '%@' set - reporting disabled", "CrashReporting");
  } else if (!disableCrashReporting_) {
    setupCrashHandling(sessionIdentifier_, environment_);
    gatherInitialNotificationData();
    setupNotifications();
  }
  // This is reset here and set for real by checkForCrashMarker below.
  lastSessionWasCrash_.store(false);

  settingsClient_ = std::make_shared<CLSSettingsClient>(CLSSDKController::settingsEndpoint());
  settingsClient_->setDelegate(std::weak_ptr<CLSSettingsClientDelegate>(
      std::static_pointer_cast<CLSSettingsClientDelegate>(self)));
  settingsClient_->setSDKKitVersions(kitVersions_);
  controller_->setSettingsClient(settingsClient_);
  // The beta client and controller exist only when CLSBetaUpdatesApply is true; the double cast
  // reaches CLSClientDelegate through the settings-client delegate base.
  if (CLSBetaUpdatesApply()) {
    betaClient_ = std::make_shared<CLSBetaClient>("");
    betaClient_->setClientDelegate(
        std::weak_ptr<CLSClientDelegate>(std::static_pointer_cast<CLSClientDelegate>(
            std::static_pointer_cast<CLSSettingsClientDelegate>(self))));
    betaController_ = std::make_shared<CLSBetaController>();
    betaController_->setBetaClient(betaClient_);
  }
  if (CLSAnalyticsController::supported()) {
    // The event log is written with plain file calls: it is handed its host folder.
    auto root = kw::DeviceRoot::hostPath(controller_->analyticsDirectory());
    // When the analytics folder has no host path, no analytics controller is made and the install
    // and launch events go unlogged.
    if (root.ok()) {
      analyticsController_ = CLSAnalyticsController::initWithSettingsClient(
          settingsClient_, sessionIdentifier_, root.value(),
          std::make_shared<CLSAnalyticsIdentifierGenerator>(),
          std::make_shared<CLSAnalyticsTimestampGenerator>());
    }
    if (analyticsController_) {
      analyticsController_->logAppInstalled();
      analyticsController_->logAppLaunched();
    }
  }

  // The marker is checked before the startup flow begins, so lastSessionWasCrash_ is already set
  // when the controller hands files to controllerWillProcessFile.
  checkForCrashMarker();
  if (switchedOff("CrashSubmission")) {
    CLSDebugLogFormat("[Durodezazar] '%@' set - submission disabled", "CrashSubmission");
  } else {
    controller_->beginStartupFlowAfterDelay(delay);
  }
  // In debug mode the installed handlers are checked two seconds later, on the context queue.
  if (CLSDebugModeEnabled() && CLSContextIsInitialized()) {
    CLSContextQueue()->afterSeconds(2.0, [] { CLSCheckHandlers(); });
  }
}

void Durodezazar::setupCrashHandling(const std::string& sessionIdentifier,
                                     const CLSBuildEnvironment& environment) {
  // The crash path writes with plain system calls, so it is handed host paths. Each names the
  // file itself: a link in its place is replaced, never written through.
  auto host = [](const std::string& devicePath) {
    // A path that cannot be mapped is kept unchanged.
    auto mapped = kw::DeviceRoot::hostPath(devicePath, /*followLast=*/false);
    return mapped.ok() ? mapped.value().string() : devicePath;
  };
  const std::string directory = controller_->crashFileDirectory();
  const std::string fileName = CLSSessionFileName(sessionIdentifier);
  const std::string recordPath = host(directory + "/" + fileName + ".clsrecord");
  const std::string markerPath = host(crashMarkerFilePath());
  const std::string userLogPath = host(directory + "/session.clslog");
  const std::string sessionUserLogPath = host(directory + "/" + fileName + ".clslog");
  const AdvertisingFacts advertising = advertisingFacts();
  // The parameters below take only c_str pointers into these locals and into key, so the pointers
  // are valid just for the CLSContextInitialize call.
  const std::string key = apiKey();

  CLSContextParameters parameters;
  parameters.apiKey = key.c_str();
  parameters.sessionIdentifier = sessionIdentifier.c_str();
  parameters.recordPath = recordPath.c_str();
  parameters.markerPath = markerPath.c_str();
  parameters.collectionFlags = 15;
  parameters.userLogPath = userLogPath.c_str();
  parameters.sessionUserLogPath = sessionUserLogPath.c_str();
  parameters.advertisingIdentifier =
      advertising.identifier ? advertising.identifier->c_str() : nullptr;
  parameters.advertisingManagerPresent = advertising.managerPresent;
  parameters.trackingEnabled = advertising.trackingEnabled;
  parameters.buildEnvironment = &environment;
  auto controller = controller_;
  // The hook keeps its own strong copy of the controller and asks it to reload settings without a
  // completion.
  parameters.periodicHook = [controller] { controller->loadSettings(nullptr); };
  parameters.completionHook = &crashDidCompleteHook;
  // machExceptionMask asks the delegate, so a delegate only affects the mask if it is set before
  // start.
  parameters.machExceptionMask = machExceptionMask();
  CLSContextInitialize(parameters);
}

void Durodezazar::setUserIdentifier(std::optional<std::string> identifier) {
  CLSUserDataSetIdentifier(std::move(identifier));
}
void Durodezazar::setUserName(std::optional<std::string> name) {
  CLSUserDataSetName(std::move(name));
}
void Durodezazar::setUserEmail(std::optional<std::string> email) {
  CLSUserDataSetEmail(std::move(email));
}

void Durodezazar::setObjectValue(const kw::Value& value, const std::string& key) {
  // A missing object has no text; any other is kept as its description (a string as it is,
  // a number in its short form).
  if (value.isNull()) return;
  const std::string text = value.description();
  CLSCustomKeySet(text.c_str(), key.c_str(), customKeyLimit(*sharedInstance()));
}
void Durodezazar::setIntValue(int32_t value, const std::string& key) {
  // Ints, bools and floats are first converted by their CLSCustomValueFor helpers and then stored
  // through setObjectValue as that value's description.
  setObjectValue(kw::Value(CLSCustomValueForInt(value)), key);
}
void Durodezazar::setBoolValue(bool value, const std::string& key) {
  setObjectValue(kw::Value(CLSCustomValueForBool(value)), key);
}
void Durodezazar::setFloatValue(double value, const std::string& key) {
  setObjectValue(kw::Value(CLSCustomValueForFloat(value)), key);
}
void Durodezazar::setDevelopmentPlatformName(std::optional<std::string> name) {
  CLSSetDevelopmentPlatformName(std::move(name));
}
void Durodezazar::setDevelopmentPlatformVersion(std::optional<std::string> version) {
  CLSSetDevelopmentPlatformVersion(std::move(version));
}

void Durodezazar::recordExceptionName(const std::string& name, const std::string& reason,
                                      const std::vector<CLSStackFrame>& frames) {
  // The call is synchronous, so the captured references stay valid; before the context exists
  // nothing is recorded.
  runOnContextQueue([&] { CLSExceptionRecordCustom(name.c_str(), reason.c_str(), frames); });
}

bool Durodezazar::debugMode() const {
  return CLSDebugModeEnabled();
}
void Durodezazar::setDebugMode(bool debug) {
  CLSSetDebugModeEnabled(debug);
}

std::string Durodezazar::apiKey() const {
  std::lock_guard lock(mutex_);
  return apiKey_;
}

std::string Durodezazar::crashMarkerFilePath() const {
  // Before start there is no controller, so a temporary one supplies the path.
  return controller_ ? controller_->crashMarkerFilePath()
                     : CLSSDKController().crashMarkerFilePath();
}

void Durodezazar::crash() {
  CLSCheckHandlers();
  // A breakpoint trap, as on the phone (SIGTRAP; an undefined instruction would be SIGILL).
#if defined(__has_builtin) && __has_builtin(__builtin_debugtrap)
  __builtin_debugtrap();
#elif defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");  // compilers without the builtin (the release build's)
#endif
  // Should a debugger step over the trap, the process still ends with that signal.
  ::signal(SIGTRAP, SIG_DFL);
  ::raise(SIGTRAP);
  __builtin_unreachable();
}

void Durodezazar::raiseObjCException() {
  CLSCheckHandlers();
  // The exception carries the message an empty array gives for index 0.
  kw::raise("NSRangeException",
            "*** -[__NSArray0 objectAtIndex:]: index 0 beyond bounds for empty NSArray");
}

uint32_t Durodezazar::machExceptionMask() {
  auto d = delegate();
  // Without a delegate, no Mach exception types are requested.
  if (!d) return 0;
  struct Entry {
    int signal;
    uint32_t mask;
  };
  // SIGBUS and SIGSEGV share a mask bit, as do SIGABRT and SIGSYS. For example, yes for SIGSEGV
  // and SIGTRAP only gives 2 | 64 = 66.
  const Entry entries[] = {{SIGABRT, 1024}, {SIGBUS, 2},    {SIGFPE, 8},  {SIGILL, 4},
                           {SIGSEGV, 2},    {SIGSYS, 1024}, {SIGTRAP, 64}};
  uint32_t mask = 0;
  for (const Entry& entry : entries) {
    std::optional<bool> answer = d->durodezazarEnsureDeliveryOfUnixSignal(*this, entry.signal);
    if (!answer) return 0;  // the delegate does not answer the question at all
    if (*answer) mask |= entry.mask;
  }
  return mask;
}

std::shared_ptr<DurodezazarDelegate> Durodezazar::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void Durodezazar::setDelegate(std::weak_ptr<DurodezazarDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void Durodezazar::controllerCompletedSubmissions(CLSSDKController& controller) {
  (void)controller;
}

void Durodezazar::controllerCollectProcesses(CLSSDKController& controller, bool collect) {
  (void)controller;
  // The flag is stored first so a running timer sees the new value. Turning collection off leaves
  // the timer firing but idle.
  collectProcesses_.store(collect);
  if (!collect) return;
  runOnContextQueue([] { CLSExternalProcessesCollect(); });
  // Processes are collected once now, then every thirty seconds.
  startThirtySecondIntervalIfNeeded();
}

void Durodezazar::controllerDidLoadSettings(const std::shared_ptr<CLSSettings>& settings) {
  // A null settings object is ignored and leaves the defaults in place.
  if (!settings) return;
  logBufferSize_.store(static_cast<int64_t>(settings->logBufferSize()));
  // From now on customKeyLimit uses this count, even when it is 0.
  attributesCount_.store(settings->maxCustomKeyValuePairs());
  isSettingsLoaded_.store(true);
  if (analyticsController_) analyticsController_->setSettings(settings);
  // The beta controller takes settings only the first time, then checks for an update.
  if (betaController_ && CLSBetaUpdatesApply() && !betaController_->settings()) {
    betaController_->setSettings(settings);
    betaController_->checkForUpdate();
  }
}

void Durodezazar::controllerWillProcessFile(CLSSDKController& controller,
                                            const std::shared_ptr<CLSCrashFile>& file) {
  (void)controller;
  // No file is processed before the context exists.
  if (!file || !CLSContextIsInitialized()) return;
  runOnContextQueue([&] {
    // Symbolication runs on the context queue: the executable's 16 UUID bytes become hex text, and
    // the binary-image map is copied into a dictionary for the file.
    if (const CLSExecutableInfo* info = CLSExecutableInfoCurrent(); info && info->uuid) {
      file->setProcessingExecutableUUID(kw::hexEncode(std::span<const uint8_t>(info->uuid, 16)));
    }
    kw::Dictionary map;
    for (const auto& [uuid, address] : CLSBinaryImageUUIDMap()) map[uuid] = kw::Value(address);
    file->symbolicateWithUUIDMap(map);
  });
  // Analytics and the delegate hear about the crash only when the marker showed one.
  if (!lastSessionWasCrash_.load()) return;
  if (analyticsController_)
    analyticsController_->logPreviousSessionCrashedOnDate(file->crashedOnDate());
  auto self = sharedInstance();
  std::shared_ptr<CLSCrashReport> report = file;
  // The delegate is told on the main queue, with the file passed as its report and the instance
  // held strongly until then.
  kw::DispatchQueue::main()->async([self, report] {
    if (auto d = self->delegate()) {
      d->durodezazarDidDetectCrashDuringPreviousExecutionWithReport(*self, report);
    }
  });
}

std::shared_ptr<CLSIcon> Durodezazar::icon() {
  // This is null when start stopped before the icon controller was made.
  return appIconController_ ? appIconController_->applicationIcon() : nullptr;
}

std::string Durodezazar::bundleId() {
  return CLSApplicationBundleIdentifier();
}
std::string Durodezazar::applicationName() {
  return CLSApplicationName();
}
std::string Durodezazar::bundleVersion() {
  return CLSApplicationBundleVersion();
}
std::optional<std::string> Durodezazar::shortBundleVersion() {
  return CLSApplicationShortBundleVersion();
}
std::optional<CLSExecutableSlices> Durodezazar::executableSlices() {
  return CLSApplicationExecutableSlices();
}
std::optional<CLSExecutableSlices> Durodezazar::alternateExecutableSlices() {
  return CLSApplicationAlternateExecutableSlices();
}
std::string Durodezazar::minimumSDKVersion() {
  return CLSApplicationMinimumSDKVersion();
}
std::string Durodezazar::builtSDKVersion() {
  return CLSApplicationBuiltSDKVersion();
}
int64_t Durodezazar::deliveryMechanism() {
  return CLSApplicationDeliveryMechanism();
}
uint32_t Durodezazar::deviceState() {
  return CLSDeviceState();
}

kw::Dictionary Durodezazar::identificationDictionary() {
  kw::Dictionary identification;
  // The dictionary is empty before the context exists.
  if (!CLSContextIsInitialized()) return identification;
  const CLSContextReadOnly* ro = gCLSContext.readOnly;
  auto put = [&](const char* key, const char* value) {
    // Null or empty values are left out, so a missing identifier leaves its key absent.
    if (value && *value) identification[key] = kw::Value(value);
  };
  put("ios_udid", ro->deviceIdentifier);
  put("ios_vendor_identifier", ro->vendorIdentifier);
  put("ios_advertising_identifier", ro->advertisingIdentifier);
  put("application_installation_uuid", ro->installIdentifier);
  put("font_token", ro->fontToken);
  if (auto model = CLSIdentificationModel()) identification["model"] = kw::Value(*model);
  if (auto os = CLSIdentificationOSVersion()) identification["os_version"] = kw::Value(*os);
  return identification;
}

std::optional<kw::Array> Durodezazar::eventArray() {
  return CLSConversionEvents();
}

void Durodezazar::removeInstallEventKey() {
  CLSConversionRemoveInstallEventKey();
}

void Durodezazar::checkForCrashMarker() {
  const std::string marker = crashMarkerFilePath();
  // The marker's presence is taken to mean the previous run crashed; removing it keeps the next
  // launch from reporting the same crash.
  const bool crashed = kw::FileManager::fileExists(marker);
  lastSessionWasCrash_.store(crashed);
  if (!crashed) return;
  if (!kw::FileManager::removeItem(marker).ok()) {
    // A failed removal is only logged, so the same marker would be found again at the next launch.
    CLSDebugLogFormat("[Durodezazar] Unable to remove crash marker file");
  }
  auto self = sharedInstance();
  kw::DispatchQueue::main()->async([self] {
    // The delegate is told on the main queue, and only if one is set when the block runs.
    if (auto d = self->delegate()) d->durodezazarDidDetectCrashDuringPreviousExecution(*self);
  });
}

void Durodezazar::crashDidComplete() {
  // Crash time: no lock may be taken, so the delegate is read without one. It is set at
  // start-up, long before.
  if (auto d = delegate_.lock()) d->durodezazarDidDetectCrash(*this);
}

void Durodezazar::gatherInitialNotificationData() {
  auto device = kw::UIDevice::currentDevice();
  auto application = CLSApplicationSharedApplication();
  // Device values are read on the calling thread and then written into the context on its queue.
  const auto orientation = static_cast<int32_t>(device->orientation());
  const auto battery = static_cast<int32_t>(device->batteryState());
  const std::string level = batteryText(device->batteryLevel());
  const auto interface =
      static_cast<int32_t>(application ? application->statusBarOrientation() : 0);
  runOnContextQueue([&] {
    gCLSContext.writable->deviceOrientation = orientation;
    gCLSContext.writable->chargingState = battery;
    CLSSetBatteryLevel(level.c_str());
    gCLSContext.writable->interfaceOrientation = interface;
  });
}

void Durodezazar::setupNotifications() {
  auto& center = kw::NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, std::function<void()> handler) {
    // The observer tokens are kept in observers_.
    observers_.push_back(
        center.addObserver(std::string(name), nullptr,
                           [handler = std::move(handler)](const kw::Notification&) { handler(); }));
  };
  observe(kw::UIDeviceOrientationDidChangeNotification, [] {
    auto value = static_cast<int32_t>(kw::UIDevice::currentDevice()->orientation());
    // Each handler reads the new value off the context queue and writes it in synchronously, so
    // capturing it by reference stays valid.
    runOnContextQueue([&] { gCLSContext.writable->deviceOrientation = value; });
  });
  observe(kw::UIDeviceBatteryStateDidChangeNotification, [] {
    auto value = static_cast<int32_t>(kw::UIDevice::currentDevice()->batteryState());
    runOnContextQueue([&] { gCLSContext.writable->chargingState = value; });
  });
  observe(kw::UIDeviceBatteryLevelDidChangeNotification, [] {
    std::string value = batteryText(kw::UIDevice::currentDevice()->batteryLevel());
    runOnContextQueue([&] { CLSSetBatteryLevel(value.c_str()); });
  });
  observe(kw::UIDeviceProximityStateDidChangeNotification, [] {
    // Proximity is stored as 1 or 0.
    uint8_t value = kw::UIDevice::currentDevice()->proximityState() ? 1 : 0;
    runOnContextQueue([&] { gCLSContext.writable->proximityOn = value; });
  });
  observe(kw::UIApplicationDidChangeStatusBarOrientationNotification, [] {
    auto application = CLSApplicationSharedApplication();
    auto value = static_cast<int32_t>(application ? application->statusBarOrientation() : 0);
    runOnContextQueue([&] { gCLSContext.writable->interfaceOrientation = value; });
  });
  observe(kw::UIApplicationDidEnterBackgroundNotification,
          [] { runOnContextQueue([] { gCLSContext.writable->backgrounded = 1; }); });
  observe(kw::UIApplicationWillEnterForegroundNotification, [] {
    runOnContextQueue([] { gCLSContext.writable->backgrounded = 0; });
    // Entering the foreground also tells the beta controller, when one exists.
    if (auto beta = sharedInstance()->betaController()) beta->applicationWillEnterForeground();
  });
}

void Durodezazar::startThirtySecondIntervalIfNeeded() {
  auto self = sharedInstance();
  // The check and the creation both run on the main queue, so repeated calls still make only one
  // timer.
  kw::DispatchQueue::main()->async([self] {
    if (self->thirtySecondTimer_) return;
    // The timer repeats every thirty seconds on the main queue and holds the instance strongly.
    self->thirtySecondTimer_ =
        kw::DispatchTimer::make(kw::DispatchQueue::main(), kw::Clock::seconds(30.0), true,
                                [self] { self->updateThirtySecondIntervalData(); });
    self->thirtySecondTimer_->start();
  });
}

void Durodezazar::updateThirtySecondIntervalData() {
  // This does nothing while collection is off, even though the timer keeps firing.
  if (!collectProcesses_.load()) return;
  runOnContextQueue([] { CLSExternalProcessesCollect(); });
}
