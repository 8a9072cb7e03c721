/*
 * Scripted test adapters that the mediation code creates through the class registry, plus helpers
 * that turn JSON text into mediation configurations. A test registers the classes, the registry
 * factory builds an adapter, and the mediation code passes it a connector. The adapter reads its
 * script from the connector's credentials when it starts, then answers each banner or interstitial
 * request as that script says. Answers and failures go back through the same connector, which is
 * held weakly, so an adapter whose connector has gone stays silent.
 */
#include "MediationTestSupport.h"

#include "ads/core/public/GADRequestError.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/RunLoop.h"

namespace mediation_testing {

// A function-local static shared by every test in the process; it holds adapters only from the
// KWScriptedAdapter and KWScriptedAdapterChild factories, and nothing is removed until a test
// clears it.
std::vector<std::shared_ptr<ScriptedAdapter>>& ScriptedAdapter::live() {
  static std::vector<std::shared_ptr<ScriptedAdapter>> adapters;
  return adapters;
}

void ScriptedAdapter::registerClasses() {
  using kw::ClassDescription;
  // The selectors KWScriptedAdapter declares. KWNotAnAdapter reuses the same set, so it differs
  // from a real adapter only in the protocol it lacks.
  const std::set<std::string, std::less<>> current = {"initWithGADMAdNetworkConnector:",
                                                      "getBannerWithSize:",
                                                      "getInterstitial",
                                                      "stopBeingDelegate",
                                                      "isBannerAnimationOK:",
                                                      "presentInterstitialFromRootViewController:"};
  kw::ClassRegistry::registerClass(ClassDescription(kClassName)
                                       .superclass("NSObject")
                                       .protocols({"GADMAdNetworkAdapter"})
                                       .instanceMethods(current)
                                       .factory<GADMAdNetworkAdapter>([] {
                                         auto adapter = std::make_shared<ScriptedAdapter>();
                                         live().push_back(adapter);
                                         return adapter;
                                       }));
  // The child gives no protocols or methods of its own, so anything it is found to have comes from
  // its superclass.
  kw::ClassRegistry::registerClass(ClassDescription("KWScriptedAdapterChild")
                                       .superclass(kClassName)
                                       .factory<GADMAdNetworkAdapter>([] {
                                         auto adapter = std::make_shared<ScriptedAdapter>();
                                         live().push_back(adapter);
                                         return adapter;
                                       }));
  // The description declares only the old selectors, but its factory still builds a
  // ScriptedAdapter. This instance is not kept in live().
  kw::ClassRegistry::registerClass(
      ClassDescription("KWOldAPIAdapter")
          .superclass("NSObject")
          .protocols({"GADMAdNetworkAdapter"})
          .instanceMethods({"getBanner", "stopBeingDelegate"})
          .factory<GADMAdNetworkAdapter>([] { return std::make_shared<ScriptedAdapter>(); }));
  kw::ClassRegistry::registerClass(
      ClassDescription("KWNotAnAdapter")
          .superclass("NSObject")
          .instanceMethods(current)
          .factory<GADMAdNetworkAdapter>([] { return std::make_shared<ScriptedAdapter>(); }));
}

// The script is read once, here. When the connector is already gone or has no "script" credential,
// `script` keeps its value, and run() then only counts requests.
void ScriptedAdapter::initWithGADMAdNetworkConnector(
    std::weak_ptr<GADMAdNetworkConnector> connector) {
  connector_ = std::move(connector);
  if (auto c = this->connector()) {
    const kw::Dictionary credentials = c->credentials();
    auto found = credentials.find("script");
    if (found != credentials.end()) script = found->second.stringValue();
  }
}

// The kind is set before run(), so answer() and fail() pick the banner or the interstitial
// callback of the latest request.
void ScriptedAdapter::getBannerWithSize(const GADAdSize&) {
  interstitial = false;
  run();
}

void ScriptedAdapter::getInterstitial() {
  interstitial = true;
  run();
}

// Each request is counted whatever the script is; "never", "stubborn" and unknown scripts stop
// here with no answer.
void ScriptedAdapter::run() {
  ++requests;
  if (script == "deliver") {
    answer();
  } else if (script == "later") {
    // The posted block holds only a weak reference. If the adapter is freed before that loop turn,
    // for instance when live() is cleared, nothing is answered.
    std::weak_ptr<ScriptedAdapter> weak = weak_from_this();
    kw::RunLoop::main().perform([weak] {
      if (auto adapter = weak.lock()) adapter->answer();
    });
  } else if (script == "fail") {
    auto c = connector();
    // With no connector the credentials are empty and the defaults are used, though fail() returns
    // early anyway in that case.
    const kw::Dictionary credentials = c ? c->credentials() : kw::Dictionary{};
    auto domain = credentials.find("domain");
    auto code = credentials.find("code");
    // Example: credentials {"script": "fail", "code": 3} fail with kGADErrorDomain and code 3;
    // with no "code" entry the code is 1.
    fail(domain == credentials.end() ? kGADErrorDomain : domain->second.stringValue(),
         code == credentials.end() ? 1 : code->second.integerValue());
  }
}

void ScriptedAdapter::answer() {
  // After stopBeingDelegate every script stays silent except "stubborn", which is how tests drive
  // late answers from stopped adapters.
  if (stopped && script != "stubborn") return;
  auto c = connector();
  if (!c) return;
  if (interstitial) {
    c->adapterDidReceiveInterstitial(*this, view);
  } else {
    c->adapterDidReceiveAdView(*this, view);
  }
}

void ScriptedAdapter::fail(const std::string& domain, int64_t code) {
  if (stopped && script != "stubborn") return;
  auto c = connector();
  if (!c) return;
  const kw::Error error = kw::Error::make(domain, code, "scripted failure");
  if (interstitial) {
    c->adapterDidFailInterstitial(*this, error);
  } else {
    c->adapterDidFailAd(*this, error);
  }
}

// Failures are reported with EXPECT, so the test continues. JSON that is not an object gives an
// empty dictionary, and a configuration that fails to build returns nullptr.
std::shared_ptr<GADMediationConfig> configFromJSON(const std::string& json) {
  auto parsed = kw::parseJson(json);
  EXPECT_TRUE(parsed.ok()) << json;
  const kw::Dictionary* dictionary = parsed.ok() ? parsed.value().asDictionary() : nullptr;
  EXPECT_NE(dictionary, nullptr) << json;
  auto config = GADMediationConfig::initWithAppKey("unit/mediated",
                                                   dictionary ? *dictionary : kw::Dictionary{});
  EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().description());
  return config.ok() ? config.value() : nullptr;
}

// The pieces are joined as given, without escaping, so moreData must already be JSON members.
// Example: ("a", "fail", "\"code\": 3") gives {"id": "a", "adapters": ["KWScriptedAdapter"],
// "data": {"script": "fail", "code": 3}}.
std::string scriptedNetwork(const std::string& id, const std::string& script,
                            const std::string& moreData) {
  return R"({"id": ")" + id + R"(", "adapters": ["KWScriptedAdapter"], "data": {"script": ")" +
         script + "\"" + (moreData.empty() ? "" : ", " + moreData) + "}}";
}

}  // namespace mediation_testing
