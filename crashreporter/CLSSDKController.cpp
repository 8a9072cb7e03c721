#include "crashreporter/CLSSDKController.h"

#include <cstdlib>

#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/text/Digest.h"

namespace {

constexpr const char* kInstanceIdentifierKey = "durodezazar_build_instance_identifier";
constexpr const char* kEndpointKey = "DurodezazarAPIEndpoint";

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

CLSSDKController::CLSSDKController()
    : queue_(kw::DispatchQueue::serial("com.durodezazar.submission")) {}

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

std::string CLSSDKController::settingsEndpoint() {
  kw::Value fromInfo = kw::MainBundle::objectForInfoDictionaryKey(kEndpointKey);
  if (const std::string* endpoint = fromInfo.asString()) return *endpoint;
  if (const char* fromEnvironment = std::getenv(kEndpointKey)) return fromEnvironment;
  return kCLSDefaultSettingsEndpoint;
}

std::string CLSSDKController::settingsCachePath() const {
  return cachePath() + "/" + kw::digestHex(kw::DigestAlgorithm::SHA1, settingsEndpoint()) +
         "/settings.plist";
}

bool CLSSDKController::setup() {
  for (const std::string& directory :
       {processingDirectory(), preparedDirectory(), invalidDirectory(), sendableDirectory()}) {
    kw::Status status = kw::FileManager::createDirectory(directory, true);
    if (status.ok()) status = kw::FileManager::setPosixPermissions(directory, 0755);
    if (!status.ok()) {
      CLSDebugLogFormat("[Durodezazar] Unable to create directory %@", status.error());
      return false;
    }
  }
  return true;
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

void CLSSDKController::setReportProcessingHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  reportProcessingHook_ = std::move(hook);
}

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
    startReportingAfterDelay(delay);
  }
  return true;
}

bool CLSSDKController::shouldLoadSettings() const {
  auto current = settings();
  if (!current || CLSDebugModeEnabled() || current->isOutdated() || !hostCanCacheSettings()) {
    return true;
  }
  auto client = settingsClient();
  std::string instance = client ? client->instanceIdentifier() : std::string();
  return CLSUserDefaults::standardUserDefaults()->stringForKey(kInstanceIdentifierKey) != instance;
}

void CLSSDKController::loadSettings(std::function<void()> completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)]() mutable {
    if (self->retrying_) return;
    auto client = self->settingsClient();
    if (!client) return;
    CLSDebugLogFormat("[Durodezazar] Loading settings");
    client->loadSettingsWithCompletion(
        [self, client, completion](std::optional<kw::Dictionary> document,
                                   std::optional<kw::Error> error) {
          if (document && !error) {
            // Before the hop, as the client's own answer: this build has fetched settings.
            auto defaults = CLSUserDefaults::standardUserDefaults();
            defaults->setString(client->instanceIdentifier(), kInstanceIdentifierKey);
            defaults->synchronize();
          }
          self->queue_->async([self, document, error, completion] {
            self->didLoadSettings(document, error, completion);
          });
        });
  });
}

void CLSSDKController::didLoadSettings(const std::optional<kw::Dictionary>& document,
                                       const std::optional<kw::Error>& error,
                                       std::function<void()> completion) {
  // A document the cache could not read back as settings is no better than none: the
  // settings in force stay, and the load is tried again.
  const bool usable = document && !error && [&] {
    auto version = document->find("settings_version");
    if (version == document->end()) return false;
    const kw::Value& v = version->second;
    return (v.isInteger() && *v.asInteger() == 2) || (v.isReal() && *v.asReal() == 2.0);
  }();
  if (!usable) {
    CLSDebugLogFormat("[Durodezazar] Failed to load settings");
    scheduleSettingsRetry(std::move(completion));
    return;
  }
  retrying_ = false;
  const std::string path = settingsCachePath();
  if (!kw::FileManager::createDirectory(parentOf(path), true).ok()) return;
  if (!CLSSettings::writeSettings(*document, path)) {
    CLSDebugLogFormat("[Durodezazar] Could not cache settings to disk");
    return;
  }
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
  retrying_ = true;
  auto self = shared_from_this();
  queue_->afterSeconds(kCLSSettingsRetrySeconds, [self, completion = std::move(completion)] {
    self->retrying_ = false;
    self->loadSettings(completion);
  });
}

void CLSSDKController::onboardOrStartReportCollection() {
  auto current = settings();
  if (current && current->appNeedsOnboarding()) {
    CLSDebugLogFormat("[Durodezazar] Application not yet configured");
    configure(true);
    return;
  }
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
      [self, asNewApp](std::optional<kw::Error> error) {
        self->queue_->async([self, asNewApp, error] {
          if (error) {
            CLSDebugLogFormat("[Durodezazar] failed to configure %@", *error);
            self->queue_->afterSeconds(kCLSConfigureRetrySeconds,
                                       [self, asNewApp] { self->configure(asNewApp); });
            return;
          }
          CLSDebugLogFormat("[Durodezazar] Configured application");
          self->loadSettings(nullptr);
        });
      });
}

void CLSSDKController::startReportCollection() {
  auto current = settings();
  if (current && current->shouldCollectCrashReports()) {
    double delay;
    {
      std::lock_guard lock(mutex_);
      delay = delay_;
    }
    startReportingAfterDelay(delay);
    return;
  }
  CLSDebugLogFormat("[Durodezazar] Crash report collection disabled");
}

void CLSSDKController::startReportingAfterDelay(double delay) {
  CLSDebugLogFormat("[Durodezazar] Starting report processing in %.01f second(s)...", delay);
  auto self = shared_from_this();
  queue_->afterSeconds(delay, [self] {
    std::function<void()> hook;
    {
      std::lock_guard lock(self->mutex_);
      hook = self->reportProcessingHook_;
    }
    if (hook) hook();
  });
}
