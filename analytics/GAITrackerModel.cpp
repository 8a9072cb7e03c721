/*
 * Builds the parameter set for one tracker's hits. A class-wide state, made once, holds the
 * default and forced parameters, the screen-view counter, the optional advertising-identifier
 * access and the table from keys to computing methods. Each model keeps its own parameters on top
 * of that state, and a lookup returns an own value first, otherwise running the named computation.
 * buildDictionary merges required, own and forced values, fills the client identifier and adds a
 * fresh cache buster. The data store supplies and persists the client identifier, the hashed
 * advertising identifier and the change counts.
 */
#include "analytics/GAITrackerModel.h"

#include <atomic>
#include <random>

#include "analytics/GAIDataStore.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAILog.h"
#include "analytics/GAIThread.h"
#include "platform/adsupport/TAGAdIdAccessing.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"

namespace {

// Inclusive at both ends; a generator is seeded from std::random_device on every call.
uint32_t randomBetween(uint32_t low, uint32_t high) {
  std::random_device device;
  std::mt19937 generator(device());
  return std::uniform_int_distribution<uint32_t>(low, high)(generator);
}

std::string nonEmptyString(const kw::Value& value) {
  const std::string* text = value.asString();
  return text ? *text : std::string();
}

// "&an" takes the bundle name, else the bundle identifier, else it is left out with a warning.
// "&av" is set only when the short version is a string, and unlike the other keys "gaiVersion" has
// no "&".
kw::Dictionary makeDefaultParameters() {
  kw::Dictionary defaults;
  const std::string bundleName =
      nonEmptyString(kw::MainBundle::objectForInfoDictionaryKey("CFBundleName"));
  const std::string bundleIdentifier = kw::MainBundle::bundleIdentifier();
  if (!bundleName.empty()) {
    defaults["&an"] = bundleName;
  } else if (!bundleIdentifier.empty()) {
    defaults["&an"] = bundleIdentifier;
  } else {
    GAI_LOG(kGAILogLevelWarning, "+[GAITrackerModel initialize]",
            "could not load application name or identifier.");
  }
  const kw::Value shortVersion =
      kw::MainBundle::objectForInfoDictionaryKey("CFBundleShortVersionString");
  if (shortVersion.isString()) defaults["&av"] = shortVersion;
  if (!bundleIdentifier.empty()) defaults["&aid"] = bundleIdentifier;
  defaults["gaiVersion"] = "3.10";
  return defaults;
}

// The access class, kept only when it answers both class operations.
std::shared_ptr<TAGAdIdAccessing> findAdIdAccess() {
  const kw::Class* access = kw::ClassRegistry::classNamed("TAGActualAdIdAccess");
  std::shared_ptr<TAGAdIdAccessing> object;
  if (access != nullptr && access->respondsToSelector("retrieveId") &&
      access->respondsToSelector("retrieveTrackingFlag")) {
    object = access->classObject<TAGAdIdAccessing>();
  }
  if (!object) {
    GAI_LOG(kGAILogLevelVerbose, "+[GAITrackerModel initialize]",
            "idfa class missing, won't collect idfa");
  }
  return object;
}

// Class-wide state, built once in the order the tracker has always used.
struct ClassState {
  kw::Dictionary defaultParameters;
  std::atomic<uint32_t> screenViewCounter;
  std::shared_ptr<TAGAdIdAccessing> adIdAccess;
  kw::Dictionary forcedParameters;
  std::map<std::string, std::string, std::less<>> methodsForKeys;
  std::vector<std::string> requiredParameters;

  // The screen-view counter starts at a random value in [1, 2147483646], inside the positive int32
  // range that willSendScreenView keeps.
  ClassState()
      : defaultParameters(makeDefaultParameters()),
        screenViewCounter(randomBetween(1, 2147483646)),
        adIdAccess(findAdIdAccess()),
        forcedParameters(kw::dict({{"&_v", "mi3.1.0"}, {"&v", "1"}})) {
    // Computed keys enter requiredParameters in call order, so this sequence is the order in which
    // buildDictionary evaluates them. The default keys come after them.
    addComputed("&ul", "language");
    // "&idfa" and "&ate" are required only when the access class was found.
    if (adIdAccess) {
      addComputed("&idfa", "idfa");
      addComputed("&ate", "adTargetingEnabled");
    }
    addComputed("&sr", "screenResolution");
    addComputed("&a", "rodudId");
    addComputed("&_crc", "crc");
    addComputed("&cid", "clientId");
    addComputed("&ds", "dataSource");
    for (const auto& [key, value] : defaultParameters) requiredParameters.push_back(key);
  }

  void addComputed(const char* key, const char* method) {
    methodsForKeys[key] = method;
    requiredParameters.push_back(key);
  }
};

// Kept for the process, also when the tests start afresh: the analytics thread builds hits
// until the very end of the process.
constinit kw::Singleton<ClassState> gClassState({
    .make = [] { return std::make_shared<ClassState>(); },
    .keepRetired = true,
});

ClassState& classState() {
  return *gClassState.instance();
}

// The cache buster starts at a random 64-bit value on first use and counts up per hit.
std::atomic<uint64_t>& cacheBusterCounter() {
  // Two separate 32-bit draws form the high and low halves of the start value. The counter then
  // wraps on unsigned overflow.
  static std::atomic<uint64_t> counter{(uint64_t{randomBetween(0, UINT32_MAX)} << 32) |
                                       randomBetween(0, UINT32_MAX)};
  return counter;
}

using Computation = std::optional<kw::Value> (GAITrackerModel::*)();

// Maps the names stored in methodsForKeys to member functions; the table is allocated once and
// never freed.
const std::map<std::string, Computation, std::less<>>& computationsByName() {
  static const auto* table = new std::map<std::string, Computation, std::less<>>{
      {"language", &GAITrackerModel::language},
      {"screenResolution", &GAITrackerModel::screenResolution},
      {"dataSource", &GAITrackerModel::dataSource},
      {"clientId", &GAITrackerModel::clientId},
      {"rodudId", &GAITrackerModel::rodudId},
      {"cacheBuster", &GAITrackerModel::cacheBuster},
      {"crc", &GAITrackerModel::crc},
      {"idfa", &GAITrackerModel::idfa},
      {"adTargetingEnabled", &GAITrackerModel::adTargetingEnabled},
  };
  return *table;
}

// True for the null marker and for empty text; any other non-text value counts as set.
bool isEmptyOrNull(const kw::Value& value) {
  if (value.isNull()) return true;
  const std::string* text = value.asString();
  return text != nullptr && text->empty();
}

}  // namespace

// Parameters start as a copy of the class-wide defaults. Without a store, one is made on the
// analytics thread, so clientId and crc still have a store to use.
GAITrackerModel::GAITrackerModel(std::shared_ptr<GAIDataStore> dataStore)
    : parameters_(defaultParameters()), dataStore_(std::move(dataStore)) {
  if (!dataStore_) {
    GAI_LOG(kGAILogLevelWarning, "-[GAITrackerModel initWithDataStore:]",
            "nil dataStore, new dataStore instance being created for testing.");
    dataStore_ = GAIDataStore::dataStore(GAIAnalyticsThread());
  }
}

// An own entry wins even when it holds the null marker. Only keys absent from the model fall back
// to a computing method, and a key with neither gives none.
std::optional<kw::Value> GAITrackerModel::objectForKeyedSubscript(const Text& key) {
  if (!key) return std::nullopt;
  if (const auto own = parameters_.find(*key); own != parameters_.end()) return own->second;
  const auto& methods = methodsForKeys();
  const auto method = methods.find(*key);
  if (method == methods.end()) return std::nullopt;
  return performComputation(method->second);
}

void GAITrackerModel::setObjectForKeyedSubscript(const std::optional<kw::Value>& value,
                                                 const Text& key) {
  if (!key) return;
  // nullopt stores the null marker instead of erasing the key, so later lookups return null rather
  // than computing a value.
  parameters_[*key] = value.value_or(kw::Value());
}

std::shared_ptr<GAITrackerModel> GAITrackerModel::copy() const {
  return std::make_shared<GAITrackerModel>(*this);
}

std::shared_ptr<GAITrackerModel> GAITrackerModel::copyWithOverride(
    const kw::Dictionary& hit) const {
  auto copied = copy();
  // The hit's entries overwrite those of the copy, so the tracker's own model keeps nothing from a
  // single hit.
  for (const auto& [key, value] : hit) copied->setObjectForKeyedSubscript(value, key);
  return copied;
}

kw::Dictionary GAITrackerModel::buildDictionary() {
  kw::Dictionary built;
  // In order: the advertising identifier may replace the client identifier, so it is
  // computed before the change counter and the client identifier.
  for (const std::string& key : requiredParameters()) {
    built[key] = objectForKeyedSubscript(key).value_or(kw::Value());
  }
  // Own values and then forced values overwrite the required ones, so "&_v" and "&v" always take
  // the forced values.
  for (const auto& [key, value] : parameters_) built[key] = value;
  for (const auto& [key, value] : forcedParameters()) built[key] = value;
  // A "&cid" left null or empty, for example one set to the null marker, is read again from the
  // store.
  if (const auto cid = built.find("&cid"); cid == built.end() || isEmptyOrNull(cid->second)) {
    built["&cid"] = clientId().value_or(kw::Value());
  }
  // This is set last and unconditionally, so every build uses up one cache-buster value, even when
  // "&z" was set on the model.
  built["&z"] = cacheBuster().value_or(kw::Value());
  return built;
}

void GAITrackerModel::willSendScreenView() {
  auto& counter = classState().screenViewCounter;
  // Compare-and-swap loop: a failed exchange reloads current and the step is recomputed. Example:
  // 2147483647 steps to 2147483648, which is negative as int32, so 1 is stored.
  uint32_t current = counter.load();
  uint32_t next;
  do {
    next = current + 1;
    if (static_cast<int32_t>(next) <= 0) next = 1;  // past 2^31-1 (or 0): start again at 1
  } while (!counter.compare_exchange_weak(current, next));
}

const kw::Dictionary& GAITrackerModel::defaultParameters() {
  return classState().defaultParameters;
}

const kw::Dictionary& GAITrackerModel::forcedParameters() {
  return classState().forcedParameters;
}

const std::vector<std::string>& GAITrackerModel::requiredParameters() {
  return classState().requiredParameters;
}

const std::map<std::string, std::string, std::less<>>& GAITrackerModel::methodsForKeys() {
  return classState().methodsForKeys;
}

std::optional<kw::Value> GAITrackerModel::language() {
  return GAIHitUtil::systemLanguage();
}

std::optional<kw::Value> GAITrackerModel::screenResolution() {
  return GAIHitUtil::systemScreenResolution();
}

std::optional<kw::Value> GAITrackerModel::dataSource() {
  return kw::Value("app");
}

std::optional<kw::Value> GAITrackerModel::clientId() {
  return dataStore_->clientId();
}

std::optional<kw::Value> GAITrackerModel::rodudId() {
  // Returns the counter as decimal text; reading does not advance it.
  return std::to_string(classState().screenViewCounter.load());
}

std::optional<kw::Value> GAITrackerModel::cacheBuster() {
  // fetch_add returns the value from before the increment, so successive calls give n, n+1 and so
  // on.
  return std::to_string(cacheBusterCounter().fetch_add(1));
}

std::optional<kw::Value> GAITrackerModel::crc() {
  // More than 86400 s after the stored change time, that time is reset to now and the count to 0.
  // Example: stored 1000 and now 90000 differ by 89000, so both reset and the result is "0".
  const double last = dataStore_->lastChangeTimeStamp();
  const double now = kw::Clock::current().wallNow().secondsSince1970;
  if (now - last > 86400.0) {
    dataStore_->setLastChangeTimeStamp(now);
    dataStore_->setIdfaChangeCount(0);
  }
  return std::to_string(dataStore_->idfaChangeCount());
}

// Hashes the identifier with the current client identifier and compares the result with the stored
// hash. With no stored hash it just stores one. With a different hash it counts a change, makes a
// new client identifier and stores the hash taken against that new identifier. The raw identifier
// is returned, or none when collection is off or the access class is absent.
std::optional<kw::Value> GAITrackerModel::idfa() {
  const auto& access = classState().adIdAccess;
  if (!allowIDFACollection_ || !access) return std::nullopt;
  const std::string identifier = access->retrieveId();
  const std::string hashed = GAIHitUtil::hashIdfaClientId(identifier, dataStore_->clientId());
  const std::optional<std::string> stored = dataStore_->hashedIdfa();
  if (!stored || *stored != hashed) {
    if (stored) {
      // A new advertising identifier: count the change and start a new client identity.
      dataStore_->setIdfaChangeCount(dataStore_->idfaChangeCount() + 1);
      dataStore_->setClientId(GAIHitUtil::generateClientId());
    }
    dataStore_->setHashedIdfa(GAIHitUtil::hashIdfaClientId(identifier, dataStore_->clientId()));
  }
  return identifier;
}

std::optional<kw::Value> GAITrackerModel::adTargetingEnabled() {
  const auto& access = classState().adIdAccess;
  if (!allowIDFACollection_ || !access) return std::nullopt;
  // Gives "1" or "0" from the access class's tracking flag, under the same conditions as idfa.
  return kw::Value(access->retrieveTrackingFlag() ? "1" : "0");
}

std::optional<kw::Value> GAITrackerModel::performComputation(std::string_view name) {
  const auto& table = computationsByName();
  const auto entry = table.find(name);
  if (entry == table.end()) return std::nullopt;
  return (this->*(entry->second))();
}

uint32_t GAITrackerModel::screenViewCounter() {
  return classState().screenViewCounter.load();
}

// Stores straight into the shared counter, so the change affects every model and tracker.
void GAITrackerModel::setScreenViewCounterForTesting(uint32_t value) {
  classState().screenViewCounter.store(value);
}
