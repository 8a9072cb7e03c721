/*
 * Builds a request's wire parameters and keeps its publisher-set state behind one lock. Each
 * accessor locks mutex_ and copies a field into or out of state_. parameters() and
 * parametersWithoutSideEffects() take a copy of State and pass it to buildParameters, which works
 * only on that copy, so the request's lock is not held while device, adapter, analytics or
 * main-thread code runs. Network extras sit in a map keyed by class name, and
 * takeAdditionalParameters reads them and drops a use-once GADRoDudExtras registration from the
 * State it is given. The anonymous namespace holds the trimming, calendar and lookup helpers, plus
 * the process-wide signal-collector override.
 */
#include "ads/core/public/GADRequest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/seams/GADAdapterScan.h"
#include "ads/core/signals/GADSignals.h"
#include "ads/core/util/GADMacros.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"

namespace {

// An extras entry under this key whose dynamic value is true makes a GADRoDudExtras registration
// last for a single parameters() build.
constexpr const char* kUseOnceKey = "_useOnce";

// Function-local statics are built once on first call, even under concurrent callers. This lock
// guards only the collector override, never a request's state.
kw::Mutex& collectorMutex() {
  static kw::Mutex mutex;
  return mutex;
}

// An empty std::function here means no override is set, and buildParameters then uses the real
// signal collector.
GADRequest::SignalCollector& collectorOverride() {
  static GADRequest::SignalCollector collector;
  return collector;
}

// The registered callback clears the override, so every test that runs after a reset starts with
// the real collector again.
[[maybe_unused]] const bool gCollectorReset =
    kw::registerTestReset([] { GADRequest::setSignalCollectorForTesting(nullptr); });

// One code point of white space or a line end (the platform's set): ASCII blanks and controls
// 9 to 13, and the Unicode separators and spaces.
bool isWhitespaceCodePoint(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at `at` (text known to be valid UTF-8); returns its length.
size_t decodeAt(std::string_view text, size_t at, char32_t& out) {
  // Bytes are read as unsigned so that lead bytes of 0x80 and above compare correctly against the
  // thresholds below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  // The lead byte alone gives the sequence length: 0xF0 and above is 4 bytes, 0xE0 and above is 3,
  // and any other non-ASCII lead is 2.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The mask keeps the lead's payload bits. For a 3-byte lead, 0xFF >> 4 is 0x0F, so E3 80 80
  // decodes as 3, then 3<<6 = 192, then 192<<6 = 0x3000.
  out = lead & (0xFF >> (length + 1));
  // The size check stops at the end of a truncated sequence. The full length is still returned, so
  // callers step over the whole sequence.
  for (size_t i = 1; i < length && at + i < text.size(); ++i)
    out = (out << 6) | (byte(at + i) & 0x3F);
  return length;
}

// `text` without white space and line ends at either end.
std::string trimmedWhitespaceAndNewlines(std::string_view text) {
  // For text that is not valid UTF-8, each byte is tested on its own as if it were a code point,
  // because no multi-byte decoding is attempted.
  if (!kw::isValidUtf8(text)) {
    size_t start = 0, end = text.size();
    while (start < end && isWhitespaceCodePoint(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && isWhitespaceCodePoint(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(start, end - start));
  }
  // Leading code points are decoded and skipped one at a time until the first one that is not
  // white space.
  size_t start = 0;
  while (start < text.size()) {
    char32_t c = 0;
    const size_t length = decodeAt(text, start, c);
    if (!isWhitespaceCodePoint(c)) break;
    start += length;
  }
  size_t end = text.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    char32_t c = 0;
    decodeAt(text, lead, c);
    if (!isWhitespaceCodePoint(c)) break;
    end = lead;
  }
  return std::string(text.substr(start, end - start));
}

// Days since 1970-01-01 of a Gregorian date (proleptic), for any year.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Months beyond 1 to 12 roll into the neighbouring years, as calendar arithmetic does.
  year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
  // Out-of-range months roll into neighbouring years. For example, month 13 of 2000 becomes
  // January 2001, and month 0 of 2000 becomes December 1999.
  month = ((month - 1) % 12 + 12) % 12 + 1;
  // The year is counted from March, so that February's leap day falls at the end of it.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Worked check for 1970-01-01: the year becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and
  // dayOfEra 135080. Then 4*146097 + 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

// This is the inverse of daysFromCivil. For example, days 0 gives era 4, dayOfEra 135080,
// yearOfEra 369, dayOfYear 306 and monthPrime 10, which yields day 1, month 1 and year 1970.
void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthPrime = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthPrime + 2) / 5 + 1;
  month = monthPrime < 10 ? monthPrime + 3 : monthPrime - 9;
  year = yearOfEra + era * 400 + (month <= 2);
}

// Returns true only when the key is present, holds a dynamic value rather than a URL, and that
// value's boolValue is true.
bool useOnce(const GADExtras& parameters) {
  auto found = parameters.find(kUseOnceKey);
  if (found == parameters.end()) return false;
  const kw::Value* value = found->second.asValue();
  return value && value->boolValue();
}

template <typename T>
std::shared_ptr<T> registered(
    const std::map<std::string, std::shared_ptr<GADAdNetworkExtras>, std::less<>>& map,
    std::string_view className) {
  auto found = map.find(className);
  // The cast yields nullptr when the object stored under the name is not a T, so callers get no
  // extras in that case, not a wrong type.
  return found == map.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
}

}  // namespace

// ---- extras ----

GADExtrasValue GADExtrasValue::URL(std::string absoluteString) {
  // Uses the private default constructor, because the public constructor always stores a dynamic
  // value.
  GADExtrasValue value;
  value.value_ = URLText{std::move(absoluteString)};
  return value;
}

const std::string* GADExtrasValue::asURL() const {
  const URLText* url = std::get_if<URLText>(&value_);
  return url ? &url->absoluteString : nullptr;
}

kw::Value GADExtrasValue::toValue() const {
  if (const std::string* url = asURL()) return kw::Value(*url);
  // asURL returning null means the variant holds its other alternative, so asValue is not null
  // here.
  return *asValue();
}

kw::Dictionary GADExtrasToDictionary(const GADExtras& extras) {
  kw::Dictionary dictionary;
  for (const auto& [key, value] : extras) dictionary.emplace(key, value.toValue());
  return dictionary;
}

GADExtras GADExtrasFromDictionary(const kw::Dictionary& dictionary) {
  GADExtras extras;
  // Every value goes through the implicit dynamic-value constructor. As a result, a URL that went
  // through GADExtrasToDictionary comes back as plain text, not as a URL object.
  for (const auto& [key, value] : dictionary) extras.emplace(key, value);
  return extras;
}

std::optional<GADExtras> GADRoDudExtras::additionalParameters() const {
  // The getter returns a copy made under the lock, so callers never see a map that is being
  // replaced.
  kw::MutexLock lock(mutex_);
  return additionalParameters_;
}

void GADRoDudExtras::setAdditionalParameters(std::optional<GADExtras> parameters) {
  kw::MutexLock lock(mutex_);
  additionalParameters_ = std::move(parameters);
}

std::optional<std::string> ZIZExtras::publisherProvidedID() const {
  kw::MutexLock lock(idMutex_);
  return publisherProvidedID_;
}

void ZIZExtras::setPublisherProvidedID(std::optional<std::string> identifier) {
  kw::MutexLock lock(idMutex_);
  publisherProvidedID_ = std::move(identifier);
}

// ---- class ----

void GADRequest::initializeClass() {
  static std::atomic<bool> initialized{false};
  // This fast path skips the device queries once a first request has finished initialization.
  if (initialized.load(std::memory_order_acquire)) return;
  // The facts first: they may be read on the main thread, and no once-guard body may wait for
  // it.
  const bool atLeast6 = GADDevice::currentDevice().isOSAtLeastMajor(6, 0, 0);
  // Below OS 6 the identifier is left empty. The once-body below tells the two cases apart by
  // atLeast6 first.
  const std::string identifier = atLeast6 ? GADDevice::currentDevice().deviceIdentifier() : "";
  static std::once_flag once;
  // Concurrent first callers may all query the device, but only one of them runs the early
  // activities and writes the log line.
  std::call_once(once, [&] {
    GADApplication::sharedApplication().runEarlyActivities();
    if (!atLeast6) {
      GADMacros::pubLog("Test ads are only available on iOS 6+.");
    } else if (identifier.empty()) {
      GADMacros::pubLog(
          "Advertising tracking may be disabled. To get test ads on this device, enable "
          "advertising tracking.");
    } else {
      GADMacros::pubLog(
          kw::format("To get test ads on this device, call: request.testDevices = "
                     "@[ %@ ];",
                     kw::format("@\"%@\"", identifier)));
    }
    // The release store pairs with the acquire load above, so later callers see everything the
    // body did.
    initialized.store(true, std::memory_order_release);
  });
}

std::shared_ptr<GADRequest> GADRequest::request() {
  return std::make_shared<GADRequest>();
}

GADRequest::GADRequest() {
  initializeClass();
}

std::shared_ptr<GADRequest> GADRequest::copy() const {
  auto copy = std::make_shared<GADRequest>();
  State state = snapshot();
  // The source is snapshotted under its own lock before this lock is taken, so two request locks
  // are never held together.
  kw::MutexLock lock(copy->mutex_);  // not yet shared, but the rule holds for every request
  copy->state_ = std::move(state);
  return copy;
}

GADRequest::State GADRequest::snapshot() const {
  kw::MutexLock lock(mutex_);
  return state_;
}

#define GAD_REQUEST_ACCESSORS(Type, getter, setter, field) \
  Type GADRequest::getter() const {                        \
    kw::MutexLock lock(mutex_);                            \
    return state_.field;                                   \
  }                                                        \
  void GADRequest::setter(Type value) {                    \
    kw::MutexLock lock(mutex_);                            \
    state_.field = std::move(value);                       \
  }

// Each expansion defines a getter that returns a copy and a setter that moves the value in, both
// under mutex_.
GAD_REQUEST_ACCESSORS(bool, isTesting, setTesting, testing)
GAD_REQUEST_ACCESSORS(std::optional<kw::Dictionary>, mediationExtras, setMediationExtras,
                      mediationExtras)
GAD_REQUEST_ACCESSORS(int64_t, gender, setGender, gender)
GAD_REQUEST_ACCESSORS(std::optional<kw::Date>, birthday, setBirthday, birthday)
GAD_REQUEST_ACCESSORS(std::optional<kw::Array>, keywords, setKeywords, keywords)
GAD_REQUEST_ACCESSORS(std::optional<std::string>, contentURL, setContentURL, contentURL)
GAD_REQUEST_ACCESSORS(std::optional<GADLocation>, location, setLocation, location)
GAD_REQUEST_ACCESSORS(std::optional<kw::Dictionary>, privateMediationExtras,
                      setPrivateMediationExtras, privateMediationExtras)
GAD_REQUEST_ACCESSORS(std::optional<kw::Array>, formatParameters, setFormatParameters,
                      formatParameters)
GAD_REQUEST_ACCESSORS(int64_t, responseType, setResponseType, responseType)
#undef GAD_REQUEST_ACCESSORS

kw::Array GADRequest::testDevices() const {
  kw::MutexLock lock(mutex_);
  // An unset list reads as empty, so callers need no separate unset case.
  return state_.testDevices.value_or(kw::Array());
}

void GADRequest::setTestDevices(kw::Array devices) {
  kw::MutexLock lock(mutex_);
  state_.testDevices = std::move(devices);
}

void GADRequest::setBirthdayWithMonth(int64_t month, int64_t day, int64_t year) {
  // Out-of-range components are clamped far beyond any birthday instead of overflowing.
  auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, -1000000, 1000000); };
  // Clamping keeps daysFromCivil's products within int64. The years allowed are still far outside
  // the ±1e9-day window that birthdayString accepts.
  const int64_t days = daysFromCivil(clamp(year), clamp(month), clamp(day));
  // A whole number of days times 86400 gives midnight UTC of that date, measured in seconds since
  // 1970.
  setBirthday(kw::Date{static_cast<double>(days) * 86400.0});
}

void GADRequest::addKeyword(const std::string& keyword) {
  if (keyword.empty()) return;
  kw::MutexLock lock(mutex_);
  // The first keyword creates the array, so a request with no keywords added keeps keywords unset
  // and sends no "kw".
  if (!state_.keywords) state_.keywords.emplace();
  state_.keywords->push_back(keyword);
}

void GADRequest::setLocationWithLatitude(double latitude, double longitude, double accuracy) {
  // withLatitude returns nullopt for an imprecise pair, so this call clears any earlier location.
  setLocation(GADLocation::withLatitude(latitude, longitude, accuracy));
}

void GADRequest::setLocationWithDescription(const std::string& description) {
  setLocation(GADLocation::withLocationDescription(description));
}

std::optional<bool> GADRequest::childDirectedTreatment() const {
  kw::MutexLock lock(mutex_);
  return state_.childDirectedTreatment;
}

void GADRequest::tagForChildDirectedTreatment(bool childDirected) {
  kw::MutexLock lock(mutex_);
  state_.childDirectedTreatment = childDirected;
}

// ---- extras ----

void GADRequest::registerAdNetworkExtras(const std::shared_ptr<GADAdNetworkExtras>& extras) {
  if (!extras) {
    GADMacros::pubLog(kw::format("Must specify extras for %@.", "registerAdNetworkExtras:"));
    return;
  }
  kw::MutexLock lock(mutex_);
  // insert_or_assign replaces an earlier registration of the same class name instead of keeping
  // both.
  state_.networkExtrasMap.insert_or_assign(extras->className(), extras);
}

std::shared_ptr<GADAdNetworkExtras> GADRequest::adNetworkExtrasFor(
    std::string_view className) const {
  kw::MutexLock lock(mutex_);
  return registered<GADAdNetworkExtras>(state_.networkExtrasMap, className);
}

void GADRequest::removeAdNetworkExtrasFor(std::string_view className) {
  kw::MutexLock lock(mutex_);
  // The find-then-erase form does not create an entry for an absent name, so removing an unknown
  // name changes nothing.
  if (auto found = state_.networkExtrasMap.find(className);
      found != state_.networkExtrasMap.end()) {
    state_.networkExtrasMap.erase(found);
  }
}

std::shared_ptr<GADRoDudExtras> GADRequest::networkExtras() const {
  kw::MutexLock lock(mutex_);
  // A ZIZExtras takes precedence even when a GADRoDudExtras is registered as well.
  if (auto ziz = registered<ZIZExtras>(state_.networkExtrasMap, "ZIZExtras")) return ziz;
  return registered<GADRoDudExtras>(state_.networkExtrasMap, "GADRoDudExtras");
}

void GADRequest::setAdditionalParameters(GADExtras parameters) {
  auto extras = std::make_shared<GADRoDudExtras>();
  extras->setAdditionalParameters(std::move(parameters));
  registerAdNetworkExtras(extras);
}

std::optional<GADExtras> GADRequest::takeAdditionalParameters(State& state) {
  // A ZIZExtras's parameters are never removed here, even when they carry a true "_useOnce".
  if (auto ziz = registered<ZIZExtras>(state.networkExtrasMap, "ZIZExtras")) {
    return ziz->additionalParameters();
  }
  auto extras = registered<GADRoDudExtras>(state.networkExtrasMap, "GADRoDudExtras");
  if (!extras) return std::nullopt;
  std::optional<GADExtras> parameters = extras->additionalParameters();
  // Only the copy of State passed in loses the registration. The shared extras object itself is
  // left unchanged.
  if (parameters && useOnce(*parameters)) state.networkExtrasMap.erase("GADRoDudExtras");
  return parameters;
}

std::optional<GADExtras> GADRequest::networkExtrasAdditionalParameters() {
  kw::MutexLock lock(mutex_);
  return takeAdditionalParameters(state_);
}

// ---- parameter pieces ----

bool GADRequest::isATestDevice() const {
  const GADDevice& device = GADDevice::currentDevice();
  // Below OS 6 the identifier is empty. Empty list entries are skipped below, so in that case no
  // entry can match.
  const std::string identifier = device.isOSAtLeastMajor(6, 0, 0) ? device.deviceIdentifier() : "";
  for (const kw::Value& element : testDevices()) {
    const std::string* text = element.asString();
    if (text && !text->empty() && *text == identifier) return true;
  }
  return false;
}

std::optional<kw::Dictionary> GADRequest::analyticsIDs() const {
  // The class is looked up by name at run time. When no such class is registered, or it lacks the
  // selector, nothing is added.
  const kw::Class* infoClass = kw::ClassRegistry::classNamed("GAIRoDudInfo");
  if (!infoClass || !infoClass->respondsToSelector("roDudInfo")) return std::nullopt;
  std::shared_ptr<GADRoDudInfoClass> info = infoClass->classObject<GADRoDudInfoClass>();
  if (!info) return std::nullopt;
  const kw::Value answer = info->roDudInfo();
  if (!answer.isDictionary()) return std::nullopt;
  return *answer.asDictionary();
}

std::optional<std::string> GADRequest::genderString() const {
  const int64_t value = gender();
  if (value == 1) return "1";
  if (value == 2) return "2";
  return std::nullopt;
}

std::optional<std::string> GADRequest::birthdayString() const {
  const std::optional<kw::Date> date = birthday();
  // An unset or non-finite birthday yields nothing, as does one more than 1e9 days from 1970,
  // which keeps the int64 conversion and the year in range.
  if (!date || !std::isfinite(date->secondsSince1970)) return std::nullopt;
  // Flooring maps times before 1970 to the right day. For example, -1 second gives day -1, which
  // is 1969-12-31.
  const double days = std::floor(date->secondsSince1970 / 86400.0);
  if (std::fabs(days) > 1e9) return std::nullopt;
  int64_t year = 0, month = 0, day = 0;
  civilFromDays(static_cast<int64_t>(days), year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return text;
}

std::optional<std::string> GADRequest::contentURLString() const {
  const std::optional<std::string> url = contentURL();
  if (!url) return std::nullopt;
  std::string trimmed = trimmedWhitespaceAndNewlines(*url);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void GADRequest::addZIZParameters(kw::Dictionary& parameters) const {
  std::shared_ptr<ZIZExtras> ziz;
  {
    kw::MutexLock lock(mutex_);
    ziz = registered<ZIZExtras>(state_.networkExtrasMap, "ZIZExtras");
  }
  if (!ziz) return;
  const std::optional<std::string> identifier = ziz->publisherProvidedID();
  if (!identifier) return;
  std::string trimmed = trimmedWhitespaceAndNewlines(*identifier);
  if (!trimmed.empty()) parameters.insert_or_assign("ppid", std::move(trimmed));
}

// ---- parameters ----

kw::Dictionary GADRequest::parameters() {
  State state;
  {
    // Use-once extras leave the request in the same step that reads them: one build only.
    kw::MutexLock lock(mutex_);
    // The copy is taken before consuming, so this build still sees a use-once GADRoDudExtras while
    // later builds no longer find it.
    state = state_;
    takeAdditionalParameters(state_);
  }
  // The build runs on the copy after the lock is released, because the collector step waits on the
  // main thread.
  return buildParameters(std::move(state), true);
}

kw::Dictionary GADRequest::parametersWithoutSideEffects() const {
  // The snapshot keeps the registration, so a use-once GADRoDudExtras stays for the next
  // parameters() call.
  return buildParameters(snapshot(), false);
}

kw::Dictionary GADRequest::buildParameters(State state, bool sideEffects) const {
  GADDevice& device = GADDevice::currentDevice();
  // The device's parameters form the base. Each key inserted below replaces a device key of the
  // same name.
  kw::Dictionary parameters = device.parameters();

  if (std::optional<std::set<std::string>> adapters = GADAvailableAdapterNames()) {
    kw::Array names(adapters->begin(), adapters->end());
    parameters.insert_or_assign("adapters", kw::Value(std::move(names)));
  }
  parameters.insert_or_assign("js", sdkVersion());
  if (std::shared_ptr<GADNetwork> monitor = device.network()) {
    if (auto net = monitor->networkTypeString()) parameters.insert_or_assign("net", *net);
    if (auto last = monitor->lastKnownNetworkTypeString()) {
      parameters.insert_or_assign("net_last", *last);
    }
  }
  if (state.testing) parameters.insert_or_assign("testing", "1");

  // The pieces read from the request's own state, through a request holding the snapshot.
  GADRequest view;
  {
    // The view is a fresh request holding this snapshot, so its helpers read the copy, not the
    // live state.
    kw::MutexLock lock(view.mutex_);
    view.state_ = state;
  }
  if (view.isATestDevice()) parameters.insert_or_assign("adtest", "on");
  // This consumes only from the local copy. parameters() has already removed the registration from
  // the live state.
  if (std::optional<GADExtras> extras = takeAdditionalParameters(state)) {
    parameters.insert_or_assign("extras", GADExtrasToDictionary(*extras));
  }
  if (state.mediationExtras)
    parameters.insert_or_assign("mediation_extras", *state.mediationExtras);
  if (auto gender = view.genderString()) parameters.insert_or_assign("cust_gender", *gender);
  if (auto age = view.birthdayString()) parameters.insert_or_assign("cust_age", *age);
  if (state.keywords) parameters.insert_or_assign("kw", *state.keywords);
  if (state.childDirectedTreatment) {
    parameters.insert_or_assign("tag_for_child_directed_treatment",
                                *state.childDirectedTreatment ? "1" : "0");
  }
  if (auto url = view.contentURLString()) parameters.insert_or_assign("url", *url);
  if (state.location) {
    // A location given only by a description has no wire form, so "uule" is left out.
    if (auto uule = state.location->dictionaryRepresentation()) {
      parameters.insert_or_assign("uule", *uule);
    }
  }
  if (auto ids = analyticsIDs()) parameters.insert_or_assign("analytics_join_id", *ids);

  if (sideEffects) {
    std::string collected;
    bool wrote = false;
    // The collector runs on the main thread, and this thread waits until it returns.
    GADRunSynchronouslyOnMainThread([&] {
      SignalCollector collector;
      {
        // The override is copied under the lock and called after release, so a collector that
        // replaces the override does not block on this mutex.
        kw::MutexLock lock(collectorMutex());
        collector = collectorOverride();
      }
      if (collector) {
        wrote = collector(collected);
      } else {
        GADSignalsPrepareWithVersion(sdkVersion());
        wrote = GADSignalsRequestParameter(collected);
      }
    });
    if (wrote) {
      // The collector's text is split at its first "=", and text with no key before it is dropped.
      // For example, "sig=abc=def" adds "sig" with the value "abc", while "=abc" and "sig=" add
      // nothing.
      const size_t equals = collected.find('=');
      if (equals != std::string::npos && equals > 0) {
        std::string_view value = std::string_view(collected).substr(equals + 1);
        value = value.substr(0, value.find('='));
        if (!value.empty())
          parameters.insert_or_assign(collected.substr(0, equals), std::string(value));
      }
    }
  }

  // Added after the collector's entry, so a collector key named "ppid" is replaced by the
  // publisher's value.
  view.addZIZParameters(parameters);

  if (state.formatParameters) {
    std::string templates;
    for (const kw::Value& format : *state.formatParameters) {
      // For example, [{"format": "a"}, {"format": 2}] produces the templates "a,2".
      const kw::Value& name = format["format"];
      // The native ad kinds name their format by number ({"format": 2}); it goes as its text.
      if (!format.isDictionary() || !(name.isString() || name.isInteger())) continue;
      if (!templates.empty()) templates.push_back(',');
      templates.append(name.isString() ? *name.asString() : std::to_string(*name.asInteger()));
    }
    // Both keys are sent only together, and only when at least one format was usable and
    // responseType is nonzero.
    if (!templates.empty() && state.responseType != 0) {
      parameters.insert_or_assign("native_templates", templates);
      parameters.insert_or_assign("native_version", kw::Value(state.responseType));
    }
  }
  return parameters;
}

std::string GADRequest::description() const {
  State state = snapshot();
  std::string lines;
  if (state.gender == 1) lines += "\ngender:Male";
  if (state.gender == 2) lines += "\ngender:Female";
  if (state.birthday) lines += "\nbirthday:" + kw::Value(*state.birthday).description();
  if (state.location) lines += "\nlocation:" + state.location->description();
  if (state.keywords) lines += "\nkeywords:" + kw::Value(*state.keywords).description();
  // Read without consuming: describing a request must not change what it sends.
  if (std::optional<GADExtras> extras = takeAdditionalParameters(state)) {
    // Gender values other than 1 or 2 add no line. The extras line reads from the snapshot, so the
    // live registration stays in place.
    lines += "\nadditionalParameters:" + kw::Value(GADExtrasToDictionary(*extras)).description();
  }
  return kw::format("<GADRequest %p: %@>", static_cast<const void*>(this), lines);
}

// ---- versions ----

const std::string& GADRequest::sdkVersion() {
  // Built once, on first use, and shared by every later caller.
  static const std::string version = kw::format("deze-sdk-i-v%d.%d.%d", 6, 12, 2);
  return version;
}

std::string GADRequest::sdkVersionIdentifiers() {
  constexpr std::string_view kPreRelease = "rc.1";
  // An empty constant would drop the leading "-", so a release without a pre-release tag adds
  // nothing.
  return kPreRelease.empty() ? std::string() : kw::format("-%@", kPreRelease);
}

std::string GADRequest::sdkVersionMetadata() {
  constexpr std::string_view kBuildMetadata = "6074";
  return kBuildMetadata.empty() ? std::string() : kw::format("+%@", kBuildMetadata);
}

const std::string& GADRequest::extendedSDKVersionNumber() {
  static const std::string version = kw::format("deze-sdk-i-v%d.%d.%d%@%@", 6, 12, 2,
                                                sdkVersionIdentifiers(), sdkVersionMetadata());
  return version;
}

int64_t GADRequest::requestTypeFromString(std::string_view text) {
  // Matching is exact and case-sensitive, so any other spelling yields 0.
  if (text == "rodud") return 2;
  if (text == "xfp") return 3;
  if (text == "vedarod") return 1;
  return 0;
}

void GADRequest::setSignalCollectorForTesting(SignalCollector collector) {
  // This takes the same lock as the reader in buildParameters, so a collector that is being
  // swapped is never seen half-assigned.
  kw::MutexLock lock(collectorMutex());
  collectorOverride() = std::move(collector);
}
