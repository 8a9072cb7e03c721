/*
 * Implements the shared device object that describes the hardware, the system and the interface
 * for ad requests. Facts that do not change while the process runs are read once through onceFact;
 * interface facts are read on the main thread at each call. The radio technologies, the user agent
 * and the hashed advertising identifier live on the device's serial lock queue. The singleton's
 * didMake step starts radio observation, which needs weak_from_this, and its retire step stops
 * radio observation and network checking.
 */
#include "ads/core/device/GADDevice.h"

#include <atomic>
#include <utility>

#include "ads/core/device/GADApplication.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/adsupport/ASIdentifierManager.h"
#include "platform/audiosession/AVAudioSession.h"
#include "platform/coretelephony/CTTelephonyNetworkInfo.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Mutex.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace {

// Counts constructions, so a test can tell whether currentDevice() made a fresh object.
std::atomic<uint64_t> gDevicesMade{0};

int64_t leadingInteger(std::string_view text) {
  // The platform's integer conversion: optional sign, then digits; anything else ends it.
  size_t i = 0;
  bool negative = false;
  // A lone sign reads as 0; "-12a" gives -12 and "abc" gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The loop stops before value * 10 + 9 could exceed INT64_MAX and keeps the digits read so
    // far, so the value never overflows.
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The value of a fact: the first value offered is kept. `read` runs before the guard, so a
// read that waits for the main thread never holds it.
template <typename T, typename Fact, typename Read>
T onceFact(Fact& fact, Read read) {
  // The fast path: once ready is published with release, an acquire load makes value visible
  // without touching the once flag.
  if (fact.ready.load(std::memory_order_acquire)) return fact.value;
  // Before the first publish, several threads may each compute a value. Only the one that enters
  // call_once first is stored, and every caller returns that stored value.
  T offered = read();
  std::call_once(fact.once, [&] {
    fact.value = std::move(offered);
    fact.ready.store(true, std::memory_order_release);
  });
  return fact.value;
}

}  // namespace

GADDevice::GADDevice()
    : lockQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.device")),
      network_(GADNetwork::make()) {
  ++gDevicesMade;
  // Until an ad web view tells its own, requests carry what the device's web views send, so
  // the first ad request already says who sends it.
  userAgentString_ = kw::webViewUserAgent(kw::DeviceProfile::current());
  // Switching on never waits for the main thread: the device is made under the singleton's
  // guard, which the main thread may be waiting for.
  network_->enableNetworkChecking();
}

// Repeats the retire step's teardown. disableRadioAccessTechnologyChecking returns early when no
// observer is left, so running it twice does no harm.
GADDevice::~GADDevice() {
  disableRadioAccessTechnologyChecking();
  if (auto monitor = network()) monitor->disableNetworkChecking();
}

constinit kw::Singleton<GADDevice> GADDevice::shared_({
    .make = [] { return std::shared_ptr<GADDevice>(new GADDevice()); },
    .didMake = [](GADDevice& device) { device.enableRadioAccessTechnologyChecking(); },
    .retire =
        [](GADDevice& device) {
          device.disableRadioAccessTechnologyChecking();
          if (auto monitor = device.network()) monitor->disableNetworkChecking();
        },
    .keepRetired = true,
});

GADDevice& GADDevice::currentDevice() {
  return *shared_.instance();
}

uint64_t GADDevice::devicesMadeForTesting() {
  return gDevicesMade.load();
}

// ---- request parameters ----

kw::Dictionary GADDevice::parameters() const {
  // The interface facts of one request, read in one visit to the main thread.
  struct InterfaceFacts {
    bool phoneIdiom = false;
    bool landscape = false;
    kw::CGRect bounds;
    bool books = false;
    bool kindle = false;
  } facts;
  const std::optional<std::string> model = deviceModel();
  // Only a device whose model is "iPad" has its idiom asked, so ios_ipadc marks an iPad that runs
  // in the phone idiom.
  const bool askIdiom = model == "iPad";
  // One main-thread visit gathers all the interface facts, rather than the separate visits that
  // isOrientationLandscape and standardizedScreenBounds each make.
  GADRunSynchronouslyOnMainThread([&] {
    if (askIdiom) {
      facts.phoneIdiom =
          kw::UIDevice::currentDevice()->userInterfaceIdiom() == kw::UserInterfaceIdiom::Phone;
    }
    auto application = kw::UIApplication::sharedApplication();
    const int64_t orientation = application->statusBarOrientation();
    // The raw orientations 3 and 4 are the two landscape ones; every other value, unknown
    // included, counts as portrait.
    facts.landscape = orientation == 3 || orientation == 4;
    facts.bounds = kw::CGRectStandardize(kw::UIScreen::mainScreen()->bounds());
    facts.books = application->canOpenURL("itms-books://");
    facts.kindle = application->canOpenURL("kindle://home");
  });
  // On OS 8 and later, a landscape screen whose bounds read 844 wide and 390 high is reported as
  // u_w 390 and u_h 844.
  if (facts.landscape && isOSAtLeastMajor(8, 0, 0)) {
    std::swap(facts.bounds.size.width, facts.bounds.size.height);
  }

  kw::Dictionary parameters;
  if (askIdiom && facts.phoneIdiom) parameters.insert_or_assign("ios_ipadc", "1");
  parameters.insert_or_assign("ios_metadata",
                              kw::Value(GADApplication::sharedApplication().iTunesMetadata()));
  if (auto sdk = baseSDKVersion()) parameters.insert_or_assign("ios_base_sdk", *sdk);
  parameters.insert_or_assign("app_name", applicationName());
  if (isJailbroken()) parameters.insert_or_assign("ios_jb", "1");
  if (model) parameters.insert_or_assign("platform", *model);
  if (auto submodel = deviceSubmodel()) parameters.insert_or_assign("submodel", *submodel);
  if (auto language = locale()) parameters.insert_or_assign("hl", *language);
  parameters.insert_or_assign("u_audio", std::to_string(audioRoute()));
  parameters.insert_or_assign("u_so", facts.landscape ? "l" : "p");
  std::optional<std::string> radio;
  std::optional<std::string> lastRadio;
  // Both radio values are read in one sync block, so they come from the same moment.
  lockQueue_->sync([&] {
    radio = radioAccessTechnology_;
    lastRadio = lastKnownRadioAccessTechnology_;
  });
  if (radio) parameters.insert_or_assign("ios_radio", *radio);
  if (lastRadio) parameters.insert_or_assign("ios_radio_last", *lastRadio);
  gad_setStringForCGFloat(parameters, screenDensity(), "u_sd");
  gad_setStringForCGFloat(parameters, facts.bounds.size.width, "u_w");
  gad_setStringForCGFloat(parameters, facts.bounds.size.height, "u_h");
  // Bit 1 marks the books scheme and bit 2 the kindle scheme: both give a cap_bs of 3, and neither
  // leaves the key out.
  const uint64_t capabilities = (facts.books ? 1u : 0u) | (facts.kindle ? 2u : 0u);
  if (capabilities != 0) parameters.insert_or_assign("cap_bs", kw::Value(capabilities));
  // cap_noiap is the negation: a device that can make payments gets the false string.
  gad_setStringForBoolValue(parameters, !kw::SKPaymentQueue::canMakePayments(), "cap_noiap");
  return parameters;
}

std::string GADDevice::applicationName() const {
  // The main bundle does not change while the application runs.
  return onceFact<std::string>(applicationName_, [] {
    std::string name;
    const kw::Value version = kw::MainBundle::objectForInfoDictionaryKey("CFBundleVersion");
    if (const std::string* text = version.asString()) name = *text + ".";
    return name + "iphone." + kw::MainBundle::bundleIdentifier();
  });
}

// ---- system ----

std::string GADDevice::systemVersion() const {
  return onceFact<std::string>(systemVersion_, [] {
    std::string version;
    GADRunSynchronouslyOnMainThread(
        [&] { version = kw::UIDevice::currentDevice()->systemVersion(); });
    return version;
  });
}

// Splits on every dot: "17.2" gives 17, 2 and 0, and "16.4.1" gives 16, 4 and 1. Missing
// components are 0, and null out-pointers are skipped.
void GADDevice::getOSMajor(int64_t* major, int64_t* minor, int64_t* bugFix) const {
  const std::string version = systemVersion();
  std::vector<std::string_view> parts;
  std::string_view rest(version);
  while (true) {
    const size_t dot = rest.find('.');
    // substr with npos takes the rest, so the last component is kept even though it has no dot
    // after it.
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  auto component = [&](size_t i) { return i < parts.size() ? leadingInteger(parts[i]) : 0; };
  if (major) *major = component(0);
  if (minor) *minor = component(1);
  if (bugFix) *bugFix = component(2);
}

// The comparison goes component by component: 16.4.1 against (8, 0, 0) is decided true at the
// major, and 8.0.0 against (8, 0, 0) is true through the final >=.
bool GADDevice::isOSAtLeastMajor(int64_t major, int64_t minor, int64_t bug) const {
  int64_t osMajor = 0, osMinor = 0, osBug = 0;
  getOSMajor(&osMajor, &osMinor, &osBug);
  if (osMajor != major) return osMajor > major;
  if (osMinor != minor) return osMinor > minor;
  return osBug >= bug;
}

std::optional<std::string> GADDevice::deviceModel() const {
  // An empty model string is still stored as a value, so "platform" is then sent empty rather than
  // left out.
  return onceFact<std::optional<std::string>>(model_, [] {
    std::string model;
    GADRunSynchronouslyOnMainThread([&] { model = kw::UIDevice::currentDevice()->model(); });
    return std::optional<std::string>(model);
  });
}

std::optional<std::string> GADDevice::deviceSubmodel() const {
  return onceFact<std::optional<std::string>>(submodel_, []() -> std::optional<std::string> {
    // The hardware name as the device reports it, never the host's.
    std::string machine = kw::DeviceProfile::current().machine;
    // An empty machine name is stored as nullopt, so "submodel" is left out of every request.
    if (machine.empty()) return std::nullopt;
    return machine;
  });
}

std::optional<std::string> GADDevice::locale() const {
  return onceFact<std::optional<std::string>>(locale_, []() -> std::optional<std::string> {
    // Takes the first preferred language, lower-cased: "en-US" becomes "en-us". A missing list, an
    // empty list or a first entry that is not text leaves "hl" out.
    std::optional<kw::Array> languages = kw::UserDefaults::standard().arrayForKey("AppleLanguages");
    if (!languages || languages->empty()) return std::nullopt;
    const std::string* first = languages->front().asString();
    if (!first) return std::nullopt;
    return kw::ascii::lowercased(*first);
  });
}

bool GADDevice::isJailbroken() const {
  return onceFact<bool>(jailbroken_,
                        [] { return kw::FileManager::fileExists("/Applications/Cydia.app"); });
}

std::optional<std::string> GADDevice::baseSDKVersion() const {
  return onceFact<std::optional<std::string>>(baseSDK_, []() -> std::optional<std::string> {
    // Without a bundle path there is no Info dictionary to read, and nullopt is cached for the
    // process.
    if (kw::MainBundle::bundlePath().empty()) return std::nullopt;
    const kw::Dictionary info = kw::MainBundle::infoDictionary();
    auto sdk = info.find("DTSDKName");
    if (sdk == info.end() || !sdk->second.isString()) return std::nullopt;
    std::string version = *sdk->second.asString();
    auto platform = info.find("DTPlatformName");
    if (platform != info.end() && platform->second.isString() &&
        !platform->second.asString()->empty()) {
      const std::string& name = *platform->second.asString();
      // Removes every occurrence of the platform name: a DTSDKName of "iphoneos17.0" with a
      // DTPlatformName of "iphoneos" gives "17.0". The search resumes at the erase point, so
      // adjacent repeats are caught too.
      for (size_t at = version.find(name); at != std::string::npos; at = version.find(name, at)) {
        version.erase(at, name.size());
      }
    }
    return version;
  });
}

// ---- interface ----

uint64_t GADDevice::audioRoute() const {
  kw::AVAudioSession& session = kw::AVAudioSession::sharedInstance();
  // When the route query is available, no outputs means none, several outputs mean other, and a
  // single output is classified by its port.
  if (session.respondsToCurrentRoute()) {
    const auto outputs = session.currentRoute().outputs;
    if (outputs.empty()) return kGADAudioRouteNone;
    if (outputs.size() > 1) return kGADAudioRouteOther;
    if (outputs[0].portName == kw::AVAudioSessionPortHeadphones) return kGADAudioRouteHeadphones;
    if (outputs[0].portName == kw::AVAudioSessionPortBuiltInSpeaker) {
      return kGADAudioRouteBuiltInSpeaker;
    }
    return kGADAudioRouteOther;
  }
  // The fallback goes through the older C audio session interface. An already initialized session
  // is accepted; any other failure is reported as the built-in speaker.
  const kw::OSStatus status = kw::AudioSessionInitialize();
  if (status != kw::kAudioSessionNoError && status != kw::kAudioSessionAlreadyInitialized) {
    return kGADAudioRouteBuiltInSpeaker;
  }
  std::string route;
  if (kw::AudioSessionGetPropertyString(kw::kAudioSessionProperty_AudioRoute, route) !=
      kw::kAudioSessionNoError) {
    return kGADAudioRouteBuiltInSpeaker;
  }
  if (route.empty()) return kGADAudioRouteNone;
  // "Headphone" and "Headset" both count as headphones; any other non-empty route is other.
  if (route == "Headphone" || route == "Headset") return kGADAudioRouteHeadphones;
  if (route == "Speaker") return kGADAudioRouteBuiltInSpeaker;
  return kGADAudioRouteOther;
}

bool GADDevice::isOrientationLandscape() const {
  int64_t orientation = 1;
  GADRunSynchronouslyOnMainThread(
      [&] { orientation = kw::UIApplication::sharedApplication()->statusBarOrientation(); });
  return orientation == 3 || orientation == 4;
}

bool GADDevice::userInterfaceIdiomIsPhone() const {
  bool phone = false;
  GADRunSynchronouslyOnMainThread([&] {
    phone = kw::UIDevice::currentDevice()->userInterfaceIdiom() == kw::UserInterfaceIdiom::Phone;
  });
  return phone;
}

double GADDevice::screenDensity() const {
  return onceFact<double>(density_, [] {
    double scale = 1.0;
    GADRunSynchronouslyOnMainThread([&] { scale = kw::UIScreen::mainScreen()->scale(); });
    return scale;
  });
}

kw::CGRect GADDevice::standardizedScreenBounds() const {
  kw::CGRect bounds;
  GADRunSynchronouslyOnMainThread(
      [&] { bounds = kw::CGRectStandardize(kw::UIScreen::mainScreen()->bounds()); });
  // The same landscape swap as in parameters(), but orientation is read in a second main-thread
  // visit.
  if (isOrientationLandscape() && isOSAtLeastMajor(8, 0, 0)) {
    std::swap(bounds.size.width, bounds.size.height);
  }
  return bounds;
}

kw::CGRect GADDevice::standardizedApplicationFrame() const {
  kw::CGRect frame;
  GADRunSynchronouslyOnMainThread(
      [&] { frame = kw::CGRectStandardize(kw::UIScreen::mainScreen()->applicationFrame()); });
  if (isOrientationLandscape() && isOSAtLeastMajor(8, 0, 0)) {
    std::swap(frame.size.width, frame.size.height);
  }
  return frame;
}

std::map<std::string, bool> GADDevice::canOpenURLs(const std::vector<std::string>& urls) const {
  std::map<std::string, bool> answers;
  for (const std::string& url : urls) {
    bool open = false;
    // Invalid URLs are answered false without a visit to the main thread. A URL repeated in the
    // input gives a single entry.
    if (kw::isValidURL(url)) {
      GADRunSynchronouslyOnMainThread(
          [&] { open = kw::UIApplication::sharedApplication()->canOpenURL(url); });
    }
    answers.insert_or_assign(url, open);
  }
  return answers;
}

// ---- advertising identifier ----

std::shared_ptr<ASIdentifierManager> GADDevice::identifierManager() const {
  // Below OS 6 no manager is looked up. When the class is not registered, the device has no
  // advertising identifier.
  if (!isOSAtLeastMajor(6, 0, 0)) return nullptr;
  const kw::Class* managerClass = kw::ClassRegistry::classNamed("ASIdentifierManager");
  return managerClass ? managerClass->classObject<ASIdentifierManager>() : nullptr;
}

std::string GADDevice::deviceIdentifier() const {
  std::string raw;
  if (std::shared_ptr<ASIdentifierManager> manager = identifierManager();
      manager && manager->isAdvertisingTrackingEnabled()) {
    raw = manager->advertisingIdentifier();
  }
  std::string hashed;
  lockQueue_->sync([&] {
    // The MD5 is recomputed only when the raw identifier changes; a hash that fails also caches
    // the empty string.
    if (raw != cachedAdvertisingID_) {
      cachedAdvertisingID_ = raw;
      cachedMD5AdvertisingID_ = raw.empty() ? "" : gad_MD5String(raw).value_or("");
    }
    hashed = cachedMD5AdvertisingID_;
  });
  return hashed;
}

// ---- radio and user agent ----

std::optional<std::string> GADDevice::radioAccessTechnology() const {
  std::optional<std::string> value;
  lockQueue_->sync([&] { value = radioAccessTechnology_; });
  return value;
}

std::optional<std::string> GADDevice::lastKnownRadioAccessTechnology() const {
  std::optional<std::string> value;
  lockQueue_->sync([&] { value = lastKnownRadioAccessTechnology_; });
  return value;
}

void GADDevice::setRadioAccessTechnology(std::optional<std::string> technology) {
  // The queue's blocks outlive no device: the retired ones are kept for the process.
  lockQueue_->async([this, technology = std::move(technology)] {
    radioAccessTechnology_ = technology;
    // The last known value keeps the latest non-null technology, so a radio that drops to nullopt
    // still sends its last technology as ios_radio_last.
    if (technology) lastKnownRadioAccessTechnology_ = technology;
  });
}

std::optional<std::string> GADDevice::userAgentString() const {
  std::optional<std::string> value;
  lockQueue_->sync([&] { value = userAgentString_; });
  return value;
}

void GADDevice::setUserAgentString(const std::string& userAgent) {
  // An empty agent is ignored, so the default set in the constructor is never erased.
  if (userAgent.empty()) return;
  lockQueue_->async([this, userAgent] { userAgentString_ = userAgent; });
}

void GADDevice::enableRadioAccessTechnologyChecking() {
  // Below OS 7 there is no radio observation. The mutex and the token check make a second call do
  // nothing.
  if (!isOSAtLeastMajor(7, 0, 0)) return;
  kw::MutexLock lock(observerMutex_);
  if (radioObserver_) return;
  auto telephony = std::make_shared<kw::CTTelephonyNetworkInfo>();
  // The current technology is read at once, so requests carry a value before the first change
  // notice.
  setRadioAccessTechnology(telephony->currentRadioAccessTechnology());
  std::weak_ptr<GADDevice> weakDevice = weak_from_this();
  radioObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
      kw::CTRadioAccessTechnologyDidChangeNotification, nullptr,
      [weakDevice, telephony](const kw::Notification&) {
        if (auto device = weakDevice.lock()) {
          device->setRadioAccessTechnology(telephony->currentRadioAccessTechnology());
        }
      });
}

void GADDevice::disableRadioAccessTechnologyChecking() {
  kw::MutexLock lock(observerMutex_);
  if (!radioObserver_) return;
  kw::NotificationCenter::defaultCenter().removeObserver(radioObserver_);
  // Clearing the token lets a later enable call register again.
  radioObserver_ = {};
}

std::shared_ptr<GADNetwork> GADDevice::network() const {
  // setNetwork can replace network_, so readers take a copy of the pointer under the lock and keep
  // using that copy after it is released.
  kw::MutexLock lock(networkMutex_);
  return network_;
}

void GADDevice::setNetwork(std::shared_ptr<GADNetwork> network) {
  kw::MutexLock lock(networkMutex_);
  network_ = std::move(network);
}
