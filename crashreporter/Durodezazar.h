// Durodezazar: the crash reporter's public face and the hub its parts report to. One object
// per process, made on first use and never freed or copied. Its start (once per process) sets
// up the identifiers, the report controller and settings client, crash capture with the
// device state it keeps current, and the settings road of the submission flow.
//
// Public setters may be called from any thread: they hop onto the context queue. Delegate
// calls about earlier crashes arrive on the main queue; durodezazarDidDetectCrash runs at
// crash time on the thread that wrote the record and must do signal-safe work only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CLSAppIconController.h"
#include "crashreporter/CLSBetaClient.h"
#include "crashreporter/CLSBetaController.h"
#include "crashreporter/CLSCrashReport.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"
#include "crashreporter/CLSSDKController.h"
#include "crashreporter/CLSSettingsClient.h"
#include "crashreporter/Veruvi.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSStackFrame.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Singleton.h"

inline constexpr const char* kDurodezazarVersion = "2.2.9";

class Durodezazar;

// What the application may answer about crashes; every operation is optional.
class DurodezazarDelegate {
 public:
  virtual ~DurodezazarDelegate() = default;
  // The crash marker of the previous run was found (main queue).
  virtual void durodezazarDidDetectCrashDuringPreviousExecution(Durodezazar& durodezazar) {
    (void)durodezazar;
  }
  // A report of the previous, crashed run is being processed (main queue).
  virtual void durodezazarDidDetectCrashDuringPreviousExecutionWithReport(
      Durodezazar& durodezazar, const std::shared_ptr<CLSCrashReport>& report) {
    (void)durodezazar;
    (void)report;
  }
  // A crash record was just written (crash time: signal-safe work only).
  virtual void durodezazarDidDetectCrash(Durodezazar& durodezazar) { (void)durodezazar; }
  // Whether `signal` must reach the signal handlers; nullopt when the delegate does not say.
  virtual std::optional<bool> durodezazarEnsureDeliveryOfUnixSignal(Durodezazar& durodezazar,
                                                                    int signal) {
    (void)durodezazar;
    (void)signal;
    return std::nullopt;
  }
};

class Durodezazar : public VeruviKit,
                    public CLSSDKControllerDelegate,
                    public CLSSettingsClientDelegate {
 public:
  // The process-wide kit, made on the first call (once, whichever thread calls).
  static std::shared_ptr<Durodezazar> sharedInstance() { return shared_.instance(); }
  // Tests: the next sharedInstance() makes a fresh kit (the crash context, once set up, stays).
  static void resetForTesting() { shared_.resetForTesting(); }
  Durodezazar(const Durodezazar&) = delete;
  Durodezazar& operator=(const Durodezazar&) = delete;
  // The instance is never freed: releasing it does nothing.
  uint64_t retainCount() const { return 4294967295ULL; }

  // VeruviKit.
  std::string className() const override { return "Durodezazar"; }
  std::optional<std::string> version() const override { return kDurodezazarVersion; }
  // Starts with kitInfo's "APIKey"; a kit without kit info is a programming error.
  void start() override;

  // Start entry points; each returns the shared instance.
  static std::shared_ptr<Durodezazar> startWithAPIKey(const std::string& apiKey);
  static std::shared_ptr<Durodezazar> startWithAPIKey(const std::string& apiKey,
                                                      std::weak_ptr<DurodezazarDelegate> delegate,
                                                      double delay = 1.0,
                                                      CLSBuildEnvironment environment = {});
  static std::shared_ptr<Durodezazar> startWithAPIKeyAfterDelay(const std::string& apiKey,
                                                                double delay);
  // Raises on an empty key; a second start is logged (debug) and ignored.
  void initializeWithAPIKey(const std::string& apiKey, double delay,
                            const CLSBuildEnvironment& environment);
  // True once the start sequence ran.
  bool isStarted() const { return started_.load(); }

  // Identity and custom keys of the crash record.
  static void setUserIdentifier(std::optional<std::string> identifier);
  static void setUserName(std::optional<std::string> name);
  static void setUserEmail(std::optional<std::string> email);
  static void setObjectValue(const kw::Value& value, const std::string& key);
  static void setIntValue(int32_t value, const std::string& key);
  static void setBoolValue(bool value, const std::string& key);
  static void setFloatValue(double value, const std::string& key);
  static void setDevelopmentPlatformName(std::optional<std::string> name);
  static void setDevelopmentPlatformVersion(std::optional<std::string> version);
  static void recordExceptionName(const std::string& name, const std::string& reason,
                                  const std::vector<CLSStackFrame>& frames);

  bool debugMode() const;
  void setDebugMode(bool debug);
  std::string apiKey() const;
  std::string crashMarkerFilePath() const;
  // Checks the handlers, then stops the process with a breakpoint trap (SIGTRAP).
  [[noreturn]] void crash();
  // Checks the handlers, then raises a range exception nobody catches.
  [[noreturn]] void raiseObjCException();
  uint32_t machExceptionMask();
  std::shared_ptr<DurodezazarDelegate> delegate() const;
  void setDelegate(std::weak_ptr<DurodezazarDelegate> delegate);

  // Kit registry.
  const kw::Dictionary& kitInfo() const { return kitInfo_; }
  void setKitInfo(kw::Dictionary info) { kitInfo_ = std::move(info); }
  const std::map<std::string, std::string>& SDKKitVersions() const { return kitVersions_; }
  void setSDKKitVersions(std::map<std::string, std::string> versions) {
    kitVersions_ = std::move(versions);
  }
  // Stores the flag and sets the pipeline's log tag ("Veruvi" or "Durodezazar").
  void setVeruviPresent(bool present);
  bool veruviPresent() const { return veruviPresent_; }
  bool disableCrashReporting() const { return disableCrashReporting_; }
  void setDisableCrashReporting(bool disable) { disableCrashReporting_ = disable; }
  static std::string logTag();

  // CLSSDKControllerDelegate.
  void controllerCompletedSubmissions(CLSSDKController& controller) override;
  void controllerCollectProcesses(CLSSDKController& controller, bool collect) override;
  void controllerDidLoadSettings(const std::shared_ptr<CLSSettings>& settings) override;
  // Symbolicates the file against this process's images (context queue), then, when the
  // previous run crashed, tells the delegate (main queue).
  void controllerWillProcessFile(CLSSDKController& controller,
                                 const std::shared_ptr<CLSCrashFile>& file) override;

  // CLSClientDelegate and CLSSettingsClientDelegate.
  std::string APIKey() override { return apiKey(); }
  std::string bundleId() override;
  std::string applicationName() override;
  std::string bundleVersion() override;
  std::optional<std::string> shortBundleVersion() override;
  std::optional<CLSExecutableSlices> executableSlices() override;
  std::optional<CLSExecutableSlices> alternateExecutableSlices() override;
  std::string minimumSDKVersion() override;
  std::string builtSDKVersion() override;
  kw::Dictionary identificationDictionary() override;
  int64_t deliveryMechanism() override;
  uint32_t deviceState() override;
  std::optional<kw::Array> eventArray() override;
  void removeInstallEventKey() override;
  // The application icon (found once, then kept).
  std::shared_ptr<CLSIcon> icon() override;

  // Start-up pieces, public for the completion hook and tests.
  void checkForCrashMarker();
  void crashDidComplete();
  void gatherInitialNotificationData();
  void setupNotifications();
  void startThirtySecondIntervalIfNeeded();
  void updateThirtySecondIntervalData();
  bool lastSessionWasCrash() const { return lastSessionWasCrash_.load(); }
  uint32_t attributesCount() const { return attributesCount_.load(); }
  bool isSettingsLoaded() const { return isSettingsLoaded_.load(); }
  const std::shared_ptr<CLSSDKController>& controller() const { return controller_; }
  const std::shared_ptr<CLSSettingsClient>& settingsClient() const { return settingsClient_; }
  // Made at start only when beta updates apply.
  const std::shared_ptr<CLSBetaController>& betaController() const { return betaController_; }
  const std::string& sessionIdentifier() const { return sessionIdentifier_; }
  // The usage-event sessions; null when unsupported or their first fragment failed.
  const std::shared_ptr<CLSAnalyticsController>& analyticsController() const {
    return analyticsController_;
  }

 private:
  Durodezazar() = default;
  static kw::Singleton<Durodezazar> shared_;
  void startSequence(const std::string& apiKey, double delay,
                     const CLSBuildEnvironment& environment);
  void setupCrashHandling(const std::string& sessionIdentifier,
                          const CLSBuildEnvironment& environment);

  mutable std::mutex mutex_;
  std::weak_ptr<DurodezazarDelegate> delegate_;
  std::shared_ptr<kw::DispatchQueue> queue_;
  std::shared_ptr<CLSSDKController> controller_;
  std::shared_ptr<CLSAppIconController> appIconController_;
  std::shared_ptr<CLSBetaClient> betaClient_;
  std::shared_ptr<CLSBetaController> betaController_;
  std::shared_ptr<CLSSettingsClient> settingsClient_;
  std::shared_ptr<CLSAnalyticsController> analyticsController_;
  std::shared_ptr<kw::DispatchTimer> thirtySecondTimer_;
  std::string apiKey_;
  std::string sessionIdentifier_;
  CLSBuildEnvironment environment_;
  std::atomic<bool> lastSessionWasCrash_{false};
  std::atomic<bool> collectProcesses_{false};
  std::vector<kw::ObserverToken> observers_;
  std::atomic<bool> isSettingsLoaded_{false};
  bool disableCrashReporting_ = false;
  bool veruviPresent_ = false;
  std::atomic<uint32_t> attributesCount_{0};
  std::atomic<int64_t> logBufferSize_{0};
  kw::Dictionary kitInfo_;
  std::map<std::string, std::string> kitVersions_;
  std::atomic<bool> started_{false};
  kw::OnceFlag startOnce_;
};
