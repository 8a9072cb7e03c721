/*
 * Gathers device facts for the signals record: the visible view tree of the key window, the
 * default route's reachability flags, the OS version, the identifier, the screen's pixel size and
 * the time-zone offset. The view names come from walking the class registry's superclass chain,
 * and the same chain decides where the view walk stops. GADGestureIdUtil is a process-wide
 * singleton whose identifier depends on the OS version: the advertising identifier from 6.0 on,
 * otherwise a UUID stored in user defaults on first use. The plain functions wrap these for the
 * collector.
 */
#include "ads/core/signals/GADGestureUtil.h"

#include <netinet/in.h>
#include <unicode/timezone.h>
#include <unicode/utypes.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "ads/core/device/GADDevice.h"
#include "platform/adsupport/ASIdentifierManager.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Mutex.h"
#include "platform/runloop/Clock.h"
#include "platform/text/UUID.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Each recorded view name is cut to this many characters before it is stored or compared with the
// stop name.
constexpr uint64_t kViewNameMaximum = 128;
// Counts GADGestureIdUtil constructions, so tests can check that the singleton was made only once.
std::atomic<uint64_t> gIdentityObjectsMade{0};

// Depth first, parent before children. A hidden view returns before it is recorded, so its whole
// subtree is skipped. The origin is converted into the window's coordinates, while width and
// height are the view's own frame size. The stop-name test uses the already cut name.
void collectViews(const kw::UIView& view, const kw::UIWindow* window, kw::Array& records,
                  const std::string& stopName) {
  if (view.isHidden()) return;
  const std::string name = GADGestureUtil::viewInheritenceHierarchy(&view, kViewNameMaximum);
  const kw::CGPoint origin = view.convertPointToView(kw::CGPoint{0, 0}, window);
  records.emplace_back(kw::Dictionary{{"ViewName", kw::Value(name)},
                                      {"x", kw::Value(origin.x)},
                                      {"y", kw::Value(origin.y)},
                                      {"w", kw::Value(view.frame().size.width)},
                                      {"h", kw::Value(view.frame().size.height)}});
  if (name == stopName) return;
  for (const auto& subview : view.subviews()) collectViews(*subview, window, records, stopName);
}

// Gives nullptr when the class is not registered. deviceIdentifier then returns "", and
// deviceOptedOut returns false.
std::shared_ptr<ASIdentifierManager> identifierManager() {
  const kw::Class* managerClass = kw::ClassRegistry::classNamed("ASIdentifierManager");
  return managerClass ? managerClass->classObject<ASIdentifierManager>() : nullptr;
}

}  // namespace

// ---- GADGestureUtil ----

std::string GADGestureUtil::viewInheritenceHierarchy(const kw::UIView* view, uint64_t maxSize) {
  if (!view) return "";
  std::string chain = view->className();
  std::string current = chain;
  // The registry knows the chain up to the root; a class it does not know ends it. The
  // depth bound guards against a registration that loops.
  for (int depth = 0; depth < 64; ++depth) {
    const kw::Class* known = kw::ClassRegistry::classNamed(current);
    // Example: for a view of class A whose registered superclass B has no superclass, the chain is
    // "A:B".
    if (!known || known->superclassName().empty() || known->superclassName() == current) break;
    current = known->superclassName();
    chain += ":" + current;
  }
  // The cut is made after the whole chain is built, so a maxSize of 0 gives "".
  if (chain.size() > maxSize) chain.resize(maxSize);
  return chain;
}

kw::Array GADGestureUtil::walkViews(const std::string& stopName) {
  kw::Array records;
  std::shared_ptr<kw::UIWindow> window = kw::UIApplication::sharedApplication()->keyWindow();
  // With no key window the result is an empty array.
  if (window) collectViews(*window, window.get(), records, stopName);
  return records;
}

void GADGestureUtil::reachability(kw::ReachabilityFlags* flags) {
  // A zero-filled sockaddr_in with only the family set is the all-zero IPv4 address.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  const std::optional<std::string> host =
      kw::NetworkReachability::hostForAddress(reinterpret_cast<const sockaddr*>(&any));
  // The flags stay unchanged when no host is found for the address, when flags is null, or when
  // currentFlags gives nothing.
  if (!host || !flags) return;
  if (std::optional<kw::ReachabilityFlags> read = kw::NetworkReachability::currentFlags(*host)) {
    *flags = *read;
  }
}

// ---- GADGestureIdUtil ----

constinit kw::Singleton<GADGestureIdUtil> GADGestureIdUtil::shared_({
    .make = [] { return std::shared_ptr<GADGestureIdUtil>(new GADGestureIdUtil()); },
    .keepRetired = true,
});

GADGestureIdUtil::GADGestureIdUtil() : userDefaults_(kw::UserDefaults::standard()) {
  ++gIdentityObjectsMade;
}

GADGestureIdUtil& GADGestureIdUtil::sharedInstance() {
  return *shared_.instance();
}

uint64_t GADGestureIdUtil::instancesMadeForTesting() {
  return gIdentityObjectsMade.load();
}

std::string GADGestureIdUtil::osVersion() const {
  return kw::UIDevice::currentDevice()->systemVersion();
}

// Missing parts stay 0, and a part with no leading digits gives 0. Example: "17.4" gives 17, 4, 0,
// and "16.a.2" gives 16, 0, 2.
void GADGestureIdUtil::getOSMajor(int32_t* major, int32_t* minor, int32_t* bugFix) {
  const std::string version = sharedInstance().osVersion();
  int32_t parts[3] = {0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3 && start <= version.size(); ++i) {
    const size_t dot = version.find('.', start);
    const std::string part =
        version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Integer conversion: leading digits, clamped to the 32-bit range.
    int64_t value = 0;
    size_t j = 0;
    const bool negative = !part.empty() && part[0] == '-';
    if (!part.empty() && (part[0] == '-' || part[0] == '+')) j = 1;
    // The loop stops once the value passes INT32_MAX, and the next line clamps it. For example,
    // "99999999999" gives INT32_MAX.
    for (; j < part.size() && part[j] >= '0' && part[j] <= '9' && value <= INT32_MAX; ++j) {
      value = value * 10 + (part[j] - '0');
    }
    value = std::min<int64_t>(value, INT32_MAX);
    parts[i] = static_cast<int32_t>(negative ? -value : value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (bugFix) *bugFix = parts[2];
}

bool GADGestureIdUtil::isOSAtLeastMajor(int32_t major, int32_t minor, int32_t bug) {
  int32_t osMajor = 0, osMinor = 0, osBug = 0;
  getOSMajor(&osMajor, &osMinor, &osBug);
  if (osMajor != major) return osMajor > major;
  if (osMinor != minor) return osMinor > minor;
  return osBug >= bug;
}

std::string GADGestureIdUtil::deviceIdentifier() {
  if (isOSAtLeastMajor(6, 0, 0)) {
    std::shared_ptr<ASIdentifierManager> manager = identifierManager();
    return manager ? manager->advertisingIdentifier() : "";
  }
  // The lock makes reading and creating one step, so simultaneous first calls on this object store
  // a single identifier.
  kw::MutexLock lock(mutex_);
  if (std::optional<std::string> stored = userDefaults_.stringForKey("madAppId")) return *stored;
  const std::string made = kw::randomUUIDString();
  userDefaults_.setObject(kw::Value(made), "madAppId");
  userDefaults_.synchronize();
  return made;
}

// Follows the same OS test as deviceIdentifier, so the type always matches the identifier that was
// given.
int64_t GADGestureIdUtil::deviceIdentifierType() const {
  return isOSAtLeastMajor(6, 0, 0) ? 4 : 1;
}

bool GADGestureIdUtil::deviceOptedOut() const {
  if (!isOSAtLeastMajor(6, 0, 0)) return false;
  std::shared_ptr<ASIdentifierManager> manager = identifierManager();
  // A missing manager class counts as not opted out.
  return manager && !manager->isAdvertisingTrackingEnabled();
}

// ---- plain functions ----

const char* GADGestureCopyUTF8String(const std::string* text, bool* needsFree) {
  // For a null text, needsFree is left as the caller set it.
  if (!text) return nullptr;
  if (needsFree) *needsFree = false;
  return text->c_str();
}

// Returns true whenever flags is non-null, even when the flags could not be read and were left as
// they were.
bool GADGestureReachabilityFlags(kw::ReachabilityFlags* flags) {
  GADGestureUtil::reachability(flags);
  return flags != nullptr;
}

kw::Array GADGestureWalkViews(const std::string& stopName) {
  return GADGestureUtil::walkViews(stopName);
}

// Example: 390 points at scale 3 give 1170 pixels. NaN and non-positive products give 0, and
// values at or above INT32_MAX are clamped.
std::pair<int32_t, int32_t> GADGestureScreenPixelSize() {
  std::shared_ptr<kw::UIScreen> screen = kw::UIScreen::mainScreen();
  const kw::CGRect bounds = screen->bounds();
  auto pixels = [&](double points) {
    const double value = std::trunc(points * screen->scale());
    if (!std::isfinite(value) || value <= 0) return int32_t{0};
    return value >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
  };
  return {pixels(bounds.size.width), pixels(bounds.size.height)};
}

int64_t GADGestureTimeZoneOffset() {
  // ICU's UDate is in milliseconds since 1970.
  const UDate now = kw::Clock::current().wallNow().secondsSince1970 * 1000.0;
  auto secondsFromGMT = [now](const icu::TimeZone& zone) -> int64_t {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Passing false means `now` is a UTC time. raw and dst come back in milliseconds, and a failed
    // lookup counts as 0.
    zone.getOffset(now, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (int64_t{raw} + dst) / 1000;
  };
  std::unique_ptr<icu::TimeZone> system(icu::TimeZone::createDefault());
  std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
  const int64_t minutes = (secondsFromGMT(*system) - secondsFromGMT(*utc)) / 60;
  // Example: a zone of UTC+5:30 gives 19800000 ms, which is 19800 s, which is 330 minutes, so the
  // result is 1770.
  return minutes + 1440;
}
