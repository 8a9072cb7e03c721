// GADDevice: the ads library's one source of facts about the device and the running system
// (model, submodel, system version, language, screen, orientation, audio route, radio, the
// jailbreak fact, the hashed advertising identifier, the web views' user agent), and the
// device part of every ad request (parameters()).
//
// Thread-safe. Interface facts are read on the main thread, so a caller off the main thread
// waits for it; they are read before any once-guard is entered, so the main thread and a
// queue asking for the same fact at the same time never wait on each other. The stable facts
// (system version, model, submodel, locale, scale, base SDK version, jailbreak fact) are worked
// out once per device object, which lives for the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/fetching/GADNetwork.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

class ASIdentifierManager;

// What every device description answers.
class GADDeviceSpecifications {
 public:
  virtual ~GADDeviceSpecifications() = default;
  virtual bool isJailbroken() const = 0;
  virtual std::string systemVersion() const = 0;
  virtual std::string deviceIdentifier() const = 0;
  virtual std::optional<std::string> deviceModel() const = 0;
  virtual std::optional<std::string> deviceSubmodel() const = 0;
  virtual std::optional<std::string> locale() const = 0;
  virtual uint64_t audioRoute() const = 0;
  virtual bool isOrientationLandscape() const = 0;
  virtual double screenDensity() const = 0;
  virtual kw::CGRect standardizedScreenBounds() const = 0;
  virtual kw::CGRect standardizedApplicationFrame() const = 0;
};

// Audio route codes.
enum : uint64_t {
  kGADAudioRouteBuiltInSpeaker = 1,
  kGADAudioRouteHeadphones = 2,
  kGADAudioRouteNone = 3,
  kGADAudioRouteOther = 5,
};

class GADDevice final : public GADDeviceSpecifications,
                        public std::enable_shared_from_this<GADDevice> {
 public:
  // The process-wide device, made once; radio checking is on from its creation.
  static GADDevice& currentDevice();
  // Tests: the next currentDevice() makes a fresh device (the old one stops checking).
  static void resetForTesting() { shared_.resetForTesting(); }
  // Tests: how many devices this process has made.
  static uint64_t devicesMadeForTesting();

  ~GADDevice() override;
  GADDevice(const GADDevice&) = delete;
  GADDevice& operator=(const GADDevice&) = delete;

  // The device's request parameters: "ios_ipadc", "ios_metadata", "ios_base_sdk", "app_name",
  // "ios_jb", "platform", "submodel", "hl", "u_audio", "u_so", "ios_radio",
  // "ios_radio_last", "u_sd", "u_w", "u_h", "cap_bs", "cap_noiap" (each present as its rule
  // says). Waits for the main thread when called from another.
  kw::Dictionary parameters() const;

  // The system version text ("15.4").
  std::string systemVersion() const override;
  // The first three numbers of the system version; a missing one is 0. Null pointers are
  // skipped.
  void getOSMajor(int64_t* major, int64_t* minor, int64_t* bugFix) const;
  bool isOSAtLeastMajor(int64_t major, int64_t minor, int64_t bug) const;
  bool OSIsSupported() const { return isOSAtLeastMajor(5, 0, 0); }

  // "iPhone", "iPad" ...
  std::optional<std::string> deviceModel() const override;
  // The hardware machine name ("iPhone14,5").
  std::optional<std::string> deviceSubmodel() const override;
  // The user's first language ("AppleLanguages"), lower-cased; nullopt when there is none.
  std::optional<std::string> locale() const override;
  // Whether "/Applications/Cydia.app" exists.
  bool isJailbroken() const override;
  // The Info.plist "DTSDKName" without the "DTPlatformName" in it ("8.1"); nullopt without a
  // main bundle or SDK name.
  std::optional<std::string> baseSDKVersion() const;
  // 1 built-in speaker, 2 headphones, 3 no output, 5 anything else.
  uint64_t audioRoute() const override;
  // The status-bar orientation is landscape (left or right).
  bool isOrientationLandscape() const override;
  bool userInterfaceIdiomIsPhone() const;
  double screenDensity() const override;
  // The main screen's bounds (application frame), standardized, with width and height swapped
  // in landscape from OS 8 on.
  kw::CGRect standardizedScreenBounds() const override;
  kw::CGRect standardizedApplicationFrame() const override;
  // "<bundle version>.iphone.<bundle identifier>" ("iphone.<identifier>" without a version).
  std::string applicationName() const;
  // For each text: whether the application can open it as a URL (false when it is none).
  std::map<std::string, bool> canOpenURLs(const std::vector<std::string>& urls) const;

  // The MD5 text of the advertising identifier; "" when tracking is limited or there is no
  // identifier manager.
  std::string deviceIdentifier() const override;
  // The platform's identifier manager from OS 6 on (nullptr before, or when none is offered).
  std::shared_ptr<ASIdentifierManager> identifierManager() const;

  std::optional<std::string> radioAccessTechnology() const;
  std::optional<std::string> lastKnownRadioAccessTechnology() const;
  // Stores the technology; one that is present also becomes the last known one.
  void setRadioAccessTechnology(std::optional<std::string> technology);
  std::optional<std::string> userAgentString() const;
  // An empty text is ignored.
  void setUserAgentString(const std::string& userAgent);

  // From OS 7 on: reads the radio now and again on every change notice.
  void enableRadioAccessTechnologyChecking();
  void disableRadioAccessTechnologyChecking();

  // The network-type monitor (checking on from the device's creation).
  std::shared_ptr<GADNetwork> network() const;
  void setNetwork(std::shared_ptr<GADNetwork> network);

 private:
  GADDevice();
  static kw::Singleton<GADDevice> shared_;

  // A fact worked out once per device.
  template <typename T>
  struct Fact {
    std::once_flag once;
    std::atomic<bool> ready{false};
    T value{};
  };

  const std::shared_ptr<kw::DispatchQueue> lockQueue_;
  // Guarded by lockQueue_.
  std::optional<std::string> radioAccessTechnology_;
  std::optional<std::string> lastKnownRadioAccessTechnology_;
  std::optional<std::string> userAgentString_;
  mutable std::string cachedAdvertisingID_;
  mutable std::string cachedMD5AdvertisingID_;

  kw::Mutex observerMutex_;
  kw::ObserverToken radioObserver_ KW_GUARDED_BY(observerMutex_);

  mutable kw::Mutex networkMutex_;
  std::shared_ptr<GADNetwork> network_ KW_GUARDED_BY(networkMutex_);

  mutable Fact<std::string> systemVersion_;
  mutable Fact<std::optional<std::string>> model_;
  mutable Fact<std::optional<std::string>> submodel_;
  mutable Fact<std::optional<std::string>> locale_;
  mutable Fact<double> density_;
  mutable Fact<std::optional<std::string>> baseSDK_;
  mutable Fact<bool> jailbroken_;
  mutable Fact<std::string> applicationName_;
};
