// The mediation configuration read from server JSON, the adapter registry's class checks and
// scan, and the boxed ad-size utilities.
#include <gtest/gtest.h>

#include <limits>

#include "MediationTestSupport.h"
#include "ads/core/public/GADRequest.h"
#include "ads/mediation/GADMAdSizeUtilities.h"
#include "ads/mediation/GADMAdapterRegistry.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "ads/mediation/GADMediationConfig.h"
#include "platform/foundation/Json.h"
#include "platform/testing/LogCapture.h"

namespace {

using mediation_testing::configFromJSON;
using mediation_testing::ScriptedAdapter;

// Fixture for the configuration and registry tests: every test gets the library's mediation
// classes and the scripted test adapters registered, and `parse` builds a configuration under app
// key "unit/a" while keeping its error, unlike `configFromJSON`, which only hands back the
// configuration.
class GADMConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both registrations run before any parse, so adapter names such as "KWScriptedAdapter" or
    // "GADMAdapterDadozaRoDudAds" can resolve to classes; without them the network entries would
    // all end with a null adapter class.
    registerAdMediationClasses();
    ScriptedAdapter::registerClasses();
  }

  // A JSON syntax error is recorded as a test failure that names the text. The returned `Result`
  // carries the error from `initWithAppKey`, so callers can check its domain, code and message.
  static kw::Result<std::shared_ptr<GADMediationConfig>> parse(const std::string& json) {
    auto parsed = kw::parseJson(json);
    EXPECT_TRUE(parsed.ok()) << json;
    return GADMediationConfig::initWithAppKey("unit/a", *parsed.value().asDictionary());
  }
};

TEST_F(GADMConfigTest, DefaultsOfAConfigurationWithAnEmptyNetworkList) {
  // With nothing but an empty network list, every other field keeps its default: the helper's app
  // key "unit/mediated", no interstitial, an invalid size, refresh 0, a 10 second network
  // time-out, animation 8, and no impression list or qdata.
  auto config = configFromJSON(R"({"ad_networks": []})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->appKey(), "unit/mediated");
  EXPECT_FALSE(config->adType()->isInterstitial());
  EXPECT_EQ(config->adType()->adSize(), kGADAdSizeInvalid);
  EXPECT_FALSE(config->adType()->isValid());
  EXPECT_EQ(config->refreshInterval(), 0);
  EXPECT_EQ(config->adNetworkTimeout(), 10.0);
  EXPECT_EQ(config->bannerAnimationType(), 8);
  EXPECT_TRUE(config->adNetworkConfigs().empty());
  EXPECT_FALSE(config->impressionURLs());
  EXPECT_FALSE(config->qdata());
}

TEST_F(GADMConfigTest, SettingsAreReadStrictlyAndWrongValuesKeepTheirDefaults) {
  struct Case {
    const char* settings;
    double refresh;
    double timeout;
    int64_t animation;
  };
  // Worked cases: refresh 29999 and -5 are kept but 30000 falls back to 0; timeout 2500 ms, as a
  // number or a string, becomes 2.5 s; 0 or -100 keep 10 s; animation 0 and "3" are taken, while
  // 9, -1 and "x" keep 8.
  const Case cases[] = {
      {R"({"refresh": 29999})", 29999, 10, 8},
      {R"({"refresh": 30000})", 0, 10, 8},
      {R"({"refresh": "45"})", 45, 10, 8},
      {R"({"refresh": -5})", -5, 10, 8},
      {R"({"refresh": [1]})", 0, 10, 8},
      {R"({"ad_network_timeout_millis": 2500})", 0, 2.5, 8},
      {R"({"ad_network_timeout_millis": "2500"})", 0, 2.5, 8},
      // Zero or less would time every network out at once.
      {R"({"ad_network_timeout_millis": 0})", 0, 10, 8},
      {R"({"ad_network_timeout_millis": -100})", 0, 10, 8},
      // Numbers beyond 64 bits are wrongly typed, not converted.
      {R"({"ad_network_timeout_millis": 1e300})", 0, 10, 8},
      {R"({"refresh": -1e300})", 0, 10, 8},
      {R"({"ad_network_timeout_millis": "99999999999999999999999"})", 0, 10, 8},
      {R"({"ad_network_timeout_millis": 9223372036854775807})", 0, 9223372036854775.807, 8},
      {R"({"ad_transition_anim": 9})", 0, 10, 8},
      {R"({"ad_transition_anim": -1})", 0, 10, 8},
      {R"({"ad_transition_anim": 0})", 0, 10, 0},
      {R"({"ad_transition_anim": "3"})", 0, 10, 3},
      {R"({"ad_transition_anim": "x"})", 0, 10, 8},
  };
  for (const Case& c : cases) {
    // Each case is spliced into `{"ad_networks": [], "settings": ...}`, and every expectation
    // streams the settings text, so a failing row names itself.
    auto config =
        configFromJSON(std::string(R"({"ad_networks": [], "settings": )") + c.settings + "}");
    ASSERT_TRUE(config) << c.settings;
    EXPECT_EQ(config->refreshInterval(), c.refresh) << c.settings;
    // A double comparison within a few units in the last place is needed here: 9223372036854775807
    // ms divided by 1000 has no exact double, so exact equality on that row could fail.
    EXPECT_DOUBLE_EQ(config->adNetworkTimeout(), c.timeout) << c.settings;
    EXPECT_EQ(config->bannerAnimationType(), c.animation) << c.settings;
  }
}

TEST_F(GADMConfigTest, TemplatesAreTakenOnlyAsArrays) {
  // Only arrays count as template lists: a string `imp_urls` leaves the list absent, while an
  // empty `nofill_urls` array stays present but empty. The glue tests show why the difference
  // matters: an empty list pings nothing, while an absent one falls back to the default template.
  auto config = configFromJSON(
      R"({"ad_networks": [], "qdata": "q1", "settings": {"imp_urls": "http://x.localhost/",
          "click_urls": ["http://c.localhost/@gw_adnetid@"], "nofill_urls": []}})");
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->impressionURLs());
  ASSERT_TRUE(config->clickURLs());
  EXPECT_EQ(config->clickURLs()->size(), 1u);
  ASSERT_TRUE(config->noFillURLs());
  EXPECT_TRUE(config->noFillURLs()->empty());
  EXPECT_EQ(config->qdata(), "q1");
}

// Names are matched exactly: "Banner" and "" both give a non-interstitial type with an invalid
// size, and "interstitial" has no banner size at all.
TEST_F(GADMConfigTest, AdTypeNames) {
  struct Case {
    const char* name;
    bool interstitial;
    GADAdSize size;
  };
  const Case cases[] = {
      {"banner", false, kGADAdSizeBanner},
      {"largebanner", false, kGADAdSizeLargeBanner},
      {"mrec", false, kGADAdSizeMediumRectangle},
      {"fullbanner", false, kGADAdSizeFullBanner},
      {"leaderboard", false, kGADAdSizeLeaderboard},
      {"skyscraper", false, kGADAdSizeSkyscraper},
      {"interstitial", true, kGADAdSizeInvalid},
      {"Banner", false, kGADAdSizeInvalid},
      {"", false, kGADAdSizeInvalid},
  };
  for (const Case& c : cases) {
    auto type = GADMediationConfig::adTypeFromString(c.name);
    EXPECT_EQ(type->isInterstitial(), c.interstitial) << c.name;
    EXPECT_EQ(type->adSize(), c.size) << c.name;
  }
  // A number in place of a name is not mapped to any size.
  auto numeric = configFromJSON(R"({"ad_networks": [], "ad_type": 3})");
  EXPECT_EQ(numeric->adType()->adSize(), kGADAdSizeInvalid);
}

TEST_F(GADMConfigTest, NetworkEntries) {
  // The capture collects only what is logged while it lives, so it is made before the
  // configuration is parsed.
  kw::testing::LogCapture log;
  // Entry 7 is not a dictionary and is dropped, so three configs remain. The numeric id 17 turns
  // into the string "17". An array `extras` and a string `imp_urls` are left absent, and a failed
  // adapter lookup keeps the entry with a null class.
  auto config = configFromJSON(R"({"ad_networks": [
      7,
      {"id": 17, "adapters": ["KWMissingAdapter", "KWOtherMissing"], "allocation_id": 42,
       "data": {"pubid": "pub-1", "k": "v"}, "extras": [1], "ad": {"a": 1},
       "imp_urls": "http://x.localhost/"},
      {"id": "n2", "adapters": ["KWOldAPIAdapter", "KWScriptedAdapter"], "imp_urls": ["u"]},
      {"id": "n3", "adapters": ["KWOldAPIAdapter", "KWOldAPIAdapter", "KWNotAnAdapter"]}
  ]})");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->adNetworkConfigs().size(), 3u);
  const auto& first = *config->adNetworkConfigs()[0];
  EXPECT_EQ(first.networkID(), "17");
  EXPECT_EQ(first.adapterClass(), nullptr);
  EXPECT_EQ(first.publisherID(), "pub-1");
  EXPECT_EQ(first.allocationIDString(), "42");
  EXPECT_FALSE(first.extras());
  ASSERT_TRUE(first.ad());
  EXPECT_FALSE(first.impressionURLs());
  // A null adapter class prints as "(null)", and the description shows the publisher ID from
  // `data.pubid`.
  EXPECT_EQ(first.description(), "networkID:17 adapter:(null) data:pub-1");
  const auto& second = *config->adNetworkConfigs()[1];
  // In the second entry the old-API name is passed over and the next listed name, a current
  // adapter, is chosen.
  ASSERT_NE(second.adapterClass(), nullptr);
  EXPECT_EQ(second.adapterClass()->name(), "KWScriptedAdapter");
  EXPECT_EQ(config->adNetworkConfigs()[2]->adapterClass(), nullptr);

  const std::vector<std::string> messages = log.messages();
  auto logged = [&](const std::string& text) {
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("Cannot find an ad network adapter with the name(s): "));
  EXPECT_TRUE(logged("KWOtherMissing"));
  // One old name with a class found: the message ends there.
  bool oneOldName = false;
  for (const auto& m : messages)
    oneOldName |= m.ends_with(
        "Ad network adapter KWOldAPIAdapter implements an old API. Please update the adapter.");
  EXPECT_TRUE(oneOldName);
  EXPECT_TRUE(
      logged("Ad network adapters (KWOldAPIAdapter, KWOldAPIAdapter) implement an old API. "
             "Please update the adapters. No valid adapters found for this ad network."));
}

TEST_F(GADMConfigTest, FailuresOfTheWholeConfiguration) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A missing or non-array `ad_networks` gives the generic invalid-response text. A network
  // dictionary with no id, or with an array id, fails the whole configuration, unlike the
  // non-dictionary entry 7 above, which was merely skipped.
  const Case cases[] = {
      {R"({})", "Request Error: The mediation response was invalid."},
      {R"({"ad_networks": {"id": 1}})", "Request Error: The mediation response was invalid."},
      {R"({"ad_networks": [{"adapters": []}]})",
       "The RoDud Mediation response was invalid: An ad network config has no network ID."},
      {R"({"ad_networks": [{"id": [1]}]})",
       "The RoDud Mediation response was invalid: An ad network config has an invalid network "
       "ID."},
  };
  for (const Case& c : cases) {
    auto config = parse(c.json);
    ASSERT_FALSE(config.ok()) << c.json;
    EXPECT_EQ(config.error().domain, kGADErrorDomain);
    EXPECT_EQ(config.error().code, kGADErrorMediationDataError) << c.json;
    EXPECT_EQ(config.error().localizedDescription(), c.message) << c.json;
  }
}

TEST_F(GADMConfigTest, CheckedIntegersRefuseWhatSixtyFourBitsCannotHold) {
  struct Case {
    kw::Value value;
    std::optional<int64_t> expected;
  };
  // Doubles are truncated toward zero (2.9 to 2, -2.9 to -2). 2^63 is refused, while -2^63 is
  // exactly int64 min and is kept. NaN and infinity are refused. Strings are read by a
  // leading-blank-skipping prefix (" 12abc" gives 12). true gives 1.
  const Case cases[] = {
      {kw::Value(int64_t{5}), 5},
      {kw::Value(2.9), 2},
      {kw::Value(-2.9), -2},
      {kw::Value(9223372036854775808.0), std::nullopt},
      {kw::Value(-9223372036854775808.0), std::numeric_limits<int64_t>::min()},
      {kw::Value(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {kw::Value(std::numeric_limits<double>::infinity()), std::nullopt},
      {kw::Value(" 12abc"), 12},
      {kw::Value("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
      {kw::Value("9223372036854775808"), std::nullopt},
      {kw::Value("abc"), std::nullopt},
      {kw::Value(true), 1},
      {kw::Value(kw::Array{}), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GADMediationConfig::checkedIntegerValue(c.value), c.expected)
        << c.value.description();
}

TEST_F(GADMConfigTest, RegistryListsSubclassesAndMakesOnlyCurrentAdapters) {
  // The reset drops the cached scan, so the names listed come from the classes registered at this
  // point.
  GADMAdapterRegistry::resetForTesting();
  auto names = GADMAdapterRegistry::availableAdapterNames();
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->contains("KWScriptedAdapter"));
  EXPECT_TRUE(names->contains("KWScriptedAdapterChild"));
  EXPECT_TRUE(names->contains("KWOldAPIAdapter"));
  EXPECT_TRUE(names->contains("GADMAdapterDadozaRoDudAds"));
  EXPECT_FALSE(names->contains("KWNotAnAdapter"));

  struct Case {
    const char* name;
    bool isAdapter;
    bool current;
    bool made;
  };
  // Current API alone is not enough: KWNotAnAdapter passes that check but is no adapter, and
  // KWOldAPIAdapter is an adapter but old. Only rows that pass both checks get an instance from
  // `makeAdapter`.
  const Case cases[] = {
      {"KWScriptedAdapter", true, true, true}, {"KWScriptedAdapterChild", true, true, true},
      {"KWOldAPIAdapter", true, false, false}, {"KWNotAnAdapter", false, true, false},
      {"NSObject", false, false, false},
  };
  for (const Case& c : cases) {
    const kw::Class* cls = kw::ClassRegistry::classNamed(c.name);
    EXPECT_EQ(GADMAdapterRegistry::classIsAdapterClass(cls), c.isAdapter) << c.name;
    EXPECT_EQ(GADMAdapterRegistry::classImplementsCurrentAdapterAPI(cls), c.current) << c.name;
    EXPECT_EQ(GADMAdapterRegistry::makeAdapter(cls) != nullptr, c.made) << c.name;
  }
  // The scan ran once: a class registered later is not listed until a reset.
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("KWLateAdapter").superclass("KWScriptedAdapter"));
  EXPECT_FALSE(GADMAdapterRegistry::availableAdapterNames()->contains("KWLateAdapter"));
  GADMAdapterRegistry::resetForTesting();
  // After the reset the scan runs again and finds the late class through its superclass.
  EXPECT_TRUE(GADMAdapterRegistry::availableAdapterNames()->contains("KWLateAdapter"));
}

TEST_F(GADMConfigTest, ClassesWhoseSuperclassesLoopAreNoAdaptersAndTheScanEnds) {
  // KWRingA names KWRingB as its superclass before that class is registered, and the two then name
  // each other, so walking up the superclass chain never reaches a root.
  kw::ClassRegistry::registerClass(kw::ClassDescription("KWRingA").superclass("KWRingB"));
  kw::ClassRegistry::registerClass(kw::ClassDescription("KWRingB").superclass("KWRingA"));
  GADMAdapterRegistry::resetForTesting();
  auto names = GADMAdapterRegistry::availableAdapterNames();
  ASSERT_TRUE(names);
  // The scan still finishes and lists the real adapters, which shows the loop is cut short rather
  // than hanging the test.
  EXPECT_TRUE(names->contains("KWScriptedAdapter"));
  EXPECT_FALSE(names->contains("KWRingA"));
  for (const char* name : {"KWRingA", "KWRingB"}) {
    const kw::Class* cls = kw::ClassRegistry::classNamed(name);
    EXPECT_FALSE(GADMAdapterRegistry::classIsAdapterClass(cls)) << name;
    EXPECT_EQ(GADMAdapterRegistry::makeAdapter(cls), nullptr) << name;
    EXPECT_EQ(GADMAdapterRegistry::classSide(cls), nullptr) << name;
  }
}

// Not a fixture of GADMConfigTest: this one starts with no adapter class registered.
TEST(GADMAdapterScanTest, RequestsNameTheAdapterClassesOnlyWhenThereAreAny) {
  GADMediationClasses classes;
  // The hook makes requests ask the adapter registry for names; with no adapter class found, the
  // names are null and the request leaves out the "adapters" key entirely.
  classes.availableAdapterNames = [] { return GADMAdapterRegistry::availableAdapterNames(); };
  GADMediationClasses::install(classes);
  GADMAdapterRegistry::resetForTesting();
  EXPECT_FALSE(GADMAdapterRegistry::availableAdapterNames());
  EXPECT_FALSE(GADRequest::request()->parametersWithoutSideEffects().contains("adapters"));

  ScriptedAdapter::registerClasses();
  // A reset is needed after registering, because the cached scan would still be empty. The names
  // are compared as a set since no order is fixed. GADMAdapterDadozaRoDudAds is absent because
  // this test never calls `registerAdMediationClasses`.
  GADMAdapterRegistry::resetForTesting();
  const kw::Dictionary parameters = GADRequest::request()->parametersWithoutSideEffects();
  ASSERT_TRUE(parameters.contains("adapters"));
  std::set<std::string> names;
  for (const kw::Value& name : *parameters.at("adapters").asArray())
    names.insert(name.stringValue());
  EXPECT_EQ(names, (std::set<std::string>{"KWOldAPIAdapter", "KWScriptedAdapter",
                                          "KWScriptedAdapterChild"}));
  // Installing an empty set of classes removes the hook, so it does not reach later tests.
  GADMediationClasses::install({});
}

TEST_F(GADMConfigTest, BoxedAdSizes) {
  const GADMBoxedValue banner = GADMBoxedValue::valueWithGADAdSize(kGADAdSizeBanner);
  // `wrongType` carries the banner's bytes under a different encoding, and `shortBytes` has the
  // right encoding but only three bytes; decoding either fails and leaves `size` at its {7,7},3
  // start.
  const GADMBoxedValue wrongType{"{CGSize=dd}", banner.bytes};
  const GADMBoxedValue shortBytes{GADMAdSizeUtilities::kGADAdSizeEncoding, {1, 2, 3}};
  GADAdSize size{{7, 7}, 3};
  EXPECT_FALSE(GADMAdSizeUtilities::decodeNSValue(wrongType, size));
  EXPECT_FALSE(GADMAdSizeUtilities::decodeNSValue(shortBytes, size));
  EXPECT_EQ(size, (GADAdSize{{7, 7}, 3}));
  ASSERT_TRUE(GADMAdSizeUtilities::decodeNSValue(banner, size));
  EXPECT_EQ(size, kGADAdSizeBanner);

  EXPECT_EQ(GADMAdSizeUtilities::GADAdSizeEqualToSize(banner, banner).boolValue(), true);
  // A value that does not decode is treated as the invalid size by every helper, so it equals
  // nothing, is not valid and prints as the invalid size.
  EXPECT_EQ(GADMAdSizeUtilities::GADAdSizeEqualToSize(banner, wrongType).boolValue(), false);
  EXPECT_EQ(GADMAdSizeUtilities::isGADAdSizeValid(banner).boolValue(), true);
  EXPECT_EQ(GADMAdSizeUtilities::isGADAdSizeValid(wrongType).boolValue(), false);
  auto cgSize = GADMAdSizeUtilities::CGSizeFromGADAdSize(banner).sizeValue();
  ASSERT_TRUE(cgSize);
  EXPECT_EQ(cgSize->width, 320);
  EXPECT_EQ(GADMAdSizeUtilities::stringFromGADAdSize(wrongType),
            GADAdSizeToString(kGADAdSizeInvalid));
}

}  // namespace
