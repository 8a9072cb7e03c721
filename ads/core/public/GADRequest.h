// GADRequest: the publisher's description of one ad request (targeting, testing, per-network
// extras, and fields the library fills itself), and the request parameters it yields.
// GADLocation is a targeting location and its wire form; GADRoDudExtras and ZIZExtras are
// the network extras a request carries.
//
// Thread-safe: a request guards its state with its own lock, so the slot may build its
// parameters on a core queue while the main thread copies or reads it. Building the
// parameters runs the device-signal collector on the main thread and waits for it: never call
// parameters() from a thread the main thread is waiting on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ads/core/public/GADLocation.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

// The identifier under which the library knows the simulator among the test devices.
inline constexpr const char* kGADSimulatorID = "Simulator";

// One value of a network extras dictionary: a dynamic value or a URL object. The slot tells a
// URL apart from a text ("_requestUrl"); the request parameters carry a URL as its text.
class GADExtrasValue {
 public:
  template <typename T>
  requires std::constructible_from<kw::Value, T> GADExtrasValue(T&& value)  // NOLINT: implicit
      : value_(kw::Value(std::forward<T>(value))) {}
  // A URL object of `absoluteString`.
  static GADExtrasValue URL(std::string absoluteString);

  bool isURL() const { return std::holds_alternative<URLText>(value_); }
  // The URL's absolute string, or nullptr for a dynamic value.
  const std::string* asURL() const;
  // The dynamic value, or nullptr for a URL.
  const kw::Value* asValue() const { return std::get_if<kw::Value>(&value_); }
  // The value as the request parameters carry it (a URL as its absolute string).
  kw::Value toValue() const;

  friend bool operator==(const GADExtrasValue&, const GADExtrasValue&) = default;

 private:
  struct URLText {
    std::string absoluteString;
    friend bool operator==(const URLText&, const URLText&) = default;
  };
  GADExtrasValue() = default;
  std::variant<kw::Value, URLText> value_;
};

using GADExtras = std::map<std::string, GADExtrasValue, std::less<>>;

// The dynamic form of extras (URLs as their text).
kw::Dictionary GADExtrasToDictionary(const GADExtras& extras);
// Extras of a dictionary of dynamic values.
GADExtras GADExtrasFromDictionary(const kw::Dictionary& dictionary);

// The marker every network extras object carries; its class name keys the registration.
class GADAdNetworkExtras {
 public:
  virtual ~GADAdNetworkExtras() = default;
  virtual std::string className() const = 0;
};

// The library's own network extras: additional parameters sent under "extras".
class GADRoDudExtras : public GADAdNetworkExtras {
 public:
  std::string className() const override { return "GADRoDudExtras"; }
  std::optional<GADExtras> additionalParameters() const;
  void setAdditionalParameters(std::optional<GADExtras> parameters);

 private:
  mutable kw::Mutex mutex_;
  std::optional<GADExtras> additionalParameters_ KW_GUARDED_BY(mutex_);
};

// GADRoDudExtras with the publisher-provided identifier ("ppid").
class ZIZExtras : public GADRoDudExtras {
 public:
  std::string className() const override { return "ZIZExtras"; }
  std::optional<std::string> publisherProvidedID() const;
  void setPublisherProvidedID(std::optional<std::string> identifier);

 private:
  mutable kw::Mutex idMutex_;
  std::optional<std::string> publisherProvidedID_ KW_GUARDED_BY(idMutex_);
};

// The class side of "GAIRoDudInfo", for an analytics component that registers it.
class GADRoDudInfoClass {
 public:
  virtual ~GADRoDudInfoClass() = default;
  virtual kw::Value roDudInfo() const = 0;
};

class GADRequest {
 public:
  // A new request; the first one of the process runs the early activities and writes the
  // test-device hint to the publisher log.
  static std::shared_ptr<GADRequest> request();
  GADRequest();

  // A new request with copies of every field; the extras objects are shared.
  std::shared_ptr<GADRequest> copy() const;

  bool isTesting() const;
  void setTesting(bool testing);
  std::optional<kw::Dictionary> mediationExtras() const;
  void setMediationExtras(std::optional<kw::Dictionary> extras);
  // Identifiers of the publisher's test devices (strings; other elements are skipped).
  kw::Array testDevices() const;
  void setTestDevices(kw::Array devices);
  // 0 unknown, 1 male, 2 female.
  int64_t gender() const;
  void setGender(int64_t gender);
  std::optional<kw::Date> birthday() const;
  void setBirthday(std::optional<kw::Date> birthday);
  // The birthday at midnight UTC of that day in the Gregorian calendar.
  void setBirthdayWithMonth(int64_t month, int64_t day, int64_t year);
  std::optional<kw::Array> keywords() const;
  void setKeywords(std::optional<kw::Array> keywords);
  // Appends a keyword; an empty one is ignored.
  void addKeyword(const std::string& keyword);
  std::optional<std::string> contentURL() const;
  void setContentURL(std::optional<std::string> url);
  std::optional<GADLocation> location() const;
  void setLocation(std::optional<GADLocation> location);
  // A precise location, or none (an imprecise pair clears the location).
  void setLocationWithLatitude(double latitude, double longitude, double accuracy);
  // A location of a description, or none for an empty one.
  void setLocationWithDescription(const std::string& description);
  std::optional<bool> childDirectedTreatment() const;
  void tagForChildDirectedTreatment(bool childDirected);
  std::optional<kw::Dictionary> privateMediationExtras() const;
  void setPrivateMediationExtras(std::optional<kw::Dictionary> extras);
  std::optional<kw::Array> formatParameters() const;
  void setFormatParameters(std::optional<kw::Array> parameters);
  int64_t responseType() const;
  void setResponseType(int64_t responseType);

  // Stores `extras` under its class name (replacing one of the same class); nullptr is logged
  // ("Must specify extras for registerAdNetworkExtras:.") and ignored.
  void registerAdNetworkExtras(const std::shared_ptr<GADAdNetworkExtras>& extras);
  std::shared_ptr<GADAdNetworkExtras> adNetworkExtrasFor(std::string_view className) const;
  void removeAdNetworkExtrasFor(std::string_view className);
  // The registered ZIZExtras, else the registered GADRoDudExtras, else nullptr.
  std::shared_ptr<GADRoDudExtras> networkExtras() const;
  // Registers a GADRoDudExtras holding `parameters`.
  void setAdditionalParameters(GADExtras parameters);
  // The additional parameters of the registered extras: a ZIZExtras's, else the
  // GADRoDudExtras's, whose registration is removed when they hold a true "_useOnce".
  std::optional<GADExtras> networkExtrasAdditionalParameters();
  std::optional<GADExtras> additionalParameters() { return networkExtrasAdditionalParameters(); }

  // A test device lists this device's identifier.
  bool isATestDevice() const;
  // The dictionary of a registered "GAIRoDudInfo" class, or nullopt.
  std::optional<kw::Dictionary> analyticsIDs() const;
  // "1" or "2" for gender 1 or 2.
  std::optional<std::string> genderString() const;
  // The birthday as "yyyyMMdd".
  std::optional<std::string> birthdayString() const;
  // The content URL without blanks and line ends around it; nullopt when nothing is left.
  std::optional<std::string> contentURLString() const;
  // Sets "ppid" from a registered ZIZExtras's trimmed, non-empty publisher-provided ID.
  void addZIZParameters(kw::Dictionary& parameters) const;

  // The request parameters: device facts, adapters, version, network, targeting, extras,
  // location, analytics, the collector's one entry, "ppid" and native templates. Consumes
  // use-once extras and runs the signal collector on the main thread.
  kw::Dictionary parameters();
  // The same parameters without consuming anything or running the collector (for errors).
  kw::Dictionary parametersWithoutSideEffects() const;

  // "<GADRequest 0x...: ...>" with the gender, birthday, location, keywords and additional
  // parameters that are set (reading them consumes nothing).
  std::string description() const;

  // "deze-sdk-i-v6.12.2".
  static const std::string& sdkVersion();
  // "-rc.1" and "+6074".
  static std::string sdkVersionIdentifiers();
  static std::string sdkVersionMetadata();
  // "deze-sdk-i-v6.12.2-rc.1+6074".
  static const std::string& extendedSDKVersionNumber();
  // "rodud" 2, "xfp" 3, "vedarod" 1, anything else 0.
  static int64_t requestTypeFromString(std::string_view text);

  // Replaces the device-signal collector's request operation (tests); nullptr restores it.
  using SignalCollector = std::function<bool(std::string& parameter)>;
  static void setSignalCollectorForTesting(SignalCollector collector);

 private:
  struct State {
    bool testing = false;
    std::optional<kw::Dictionary> mediationExtras;
    std::optional<kw::Array> testDevices;
    int64_t gender = 0;
    std::optional<kw::Date> birthday;
    std::optional<kw::Array> keywords;
    std::optional<std::string> contentURL;
    std::map<std::string, std::shared_ptr<GADAdNetworkExtras>, std::less<>> networkExtrasMap;
    std::optional<GADLocation> location;
    std::optional<bool> childDirectedTreatment;
    std::optional<kw::Dictionary> privateMediationExtras;
    std::optional<kw::Array> formatParameters;
    int64_t responseType = 0;
  };

  static void initializeClass();
  State snapshot() const;
  // Takes the additional parameters out of `state`, removing use-once extras from it.
  static std::optional<GADExtras> takeAdditionalParameters(State& state);
  kw::Dictionary buildParameters(State state, bool sideEffects) const;

  mutable kw::Mutex mutex_;
  State state_ KW_GUARDED_BY(mutex_);
};
