// The ad request: the parameters it yields (against a golden dictionary), its targeting edge
// cases, use-once extras under threads, the location's wire form, versions, copies and the
// search request.
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "AdsTestSupport.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/public/GADSearchRequest.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"

namespace {

// "GAIRoDudInfo" as an analytics component would register it; what it answers is switchable.
// One object serves the process and registers again whenever the class registry started
// afresh (after every test).
class RoDudInfo : public GADRoDudInfoClass {
 public:
  // The class method returns whatever answer holds, so a test sets the analytics answer by
  // assigning to this field.
  kw::Value roDudInfo() const override { return answer; }
  kw::Value answer;
};

// The object is static and lives for the whole process, but registration runs on every call.
// Calling this in SetUp therefore registers the class again after the registry has been reset
// between tests.
RoDudInfo& roDudInfo() {
  static const std::shared_ptr<RoDudInfo> info = std::make_shared<RoDudInfo>();
  kw::ClassRegistry::registerClass(kw::ClassDescription("GAIRoDudInfo")
                                       .superclass("NSObject")
                                       .classMethods({"roDudInfo"})
                                       .classObject<GADRoDudInfoClass>(info));
  return *info;
}

class GADRequestTest : public ::testing::Test {
 protected:
  // The identifier and the analytics answer are reset before each test so no setting leaks between
  // tests. The roDudInfo() call also registers the class again.
  void SetUp() override {
    ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
    roDudInfo().answer = kw::Value();
    // A monitor that is not checking: no network texts arrive while a test compares.
    GADDevice::currentDevice().setNetwork(GADNetwork::make());
  }
  void TearDown() override {
    // The test collector is removed so later tests start without one.
    GADRequest::setSignalCollectorForTesting(nullptr);
    ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
    roDudInfo().answer = kw::Value();
  }
};

// Golden files are read under KERNWELL_SOURCE_DIR, or under the working directory when it is
// unset. A missing or unparsable file fails the test and returns an empty value, so the comparison
// fails as well.
kw::Value goldenParameters(const char* name) {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  std::ifstream file(std::string(source ? source : ".") + "/ads/core/tests/golden/" + name);
  std::stringstream text;
  text << file.rdbuf();
  kw::Result<kw::Value> parsed = kw::parseJson(text.str());
  EXPECT_TRUE(parsed.ok()) << name;
  return parsed.valueOr(kw::Value());
}

TEST_F(GADRequestTest, AFullySetRequestYieldsTheGoldenParameters) {
  kw::ScopedManualClock clock;  // the location's time: 2026-01-01 00:00:00 UTC
  roDudInfo().answer = kw::dict({{"cid", "555.1"}});
  // The collector must be called on the main thread. Its text is a pair with an extra '=', and the
  // golden file records how that is handled.
  GADRequest::setSignalCollectorForTesting([](std::string& parameter) {
    EXPECT_TRUE(kw::RunLoop::isMainThread());
    parameter = "ms=abc=dropped";
    return true;
  });
  auto request = GADRequest::request();
  request->setTesting(true);
  // The test devices are an unrelated string, a number and the hashed identifier; only the last
  // matches this device.
  request->setTestDevices({"someone else", 42, ads_testing::kHashedIdentifier});
  request->setMediationExtras(kw::dict({{"m", "1"}}));
  request->setGender(2);
  request->setBirthdayWithMonth(3, 7, 1985);
  request->addKeyword("sports");
  // The empty keyword sits between two real ones, so the golden keywords show how it is treated.
  request->addKeyword("");
  request->addKeyword("news");
  // The content URL carries a leading no-break space, an inner space and a trailing newline and
  // tab, so the golden value shows the trimming and escaping.
  request->setContentURL(" \u00a0https://content.localhost/a b\n\t");
  request->setLocationWithLatitude(37.4, -122.1, 25);
  request->tagForChildDirectedTreatment(true);
  // The format entries mix strings, an empty dictionary, an integer and a double, so only some of
  // them give usable format values.
  request->setFormatParameters(kw::Array{kw::dict({{"format", "a"}}), kw::Dictionary(),
                                         kw::dict({{"format", 2}}), kw::dict({{"format", 1.5}}),
                                         kw::dict({{"format", "b"}})});
  request->setResponseType(2);
  // Because ZIZExtras is registered below, these parameters are not the ones that reach "extras".
  request->setAdditionalParameters({{"ignored", "GADRoDudExtras loses to ZIZExtras"}});
  auto ziz = std::make_shared<ZIZExtras>();
  ziz->setAdditionalParameters(
      GADExtras{{"a", "b"}, {"landing", GADExtrasValue::URL("https://landing.localhost/x?y=1")}});
  // The publisher ID is surrounded by whitespace. The blank-ppid case shows that whitespace alone
  // sends nothing.
  ziz->setPublisherProvidedID("  pub-1\n");
  request->registerAdNetworkExtras(ziz);

  const kw::Dictionary parameters = request->parameters();
  EXPECT_EQ(kw::Value(parameters), goldenParameters("full_request_parameters.json"))
      << kw::writeJson(kw::Value(parameters), {.pretty = true}).valueOr("");
  // The whole dictionary can travel as JSON to the core page.
  EXPECT_TRUE(kw::isValidJsonObject(kw::Value(parameters)));
  // ZIZExtras are never consumed.
  EXPECT_EQ(request->parameters()["extras"], parameters.at("extras"));
}

TEST_F(GADRequestTest, EdgeCasesOfTargetingAndExtras) {
  struct Case {
    const char* name;
    std::function<void(GADRequest&)> fill;
    kw::Dictionary expected;  // beyond "js"
  };
  // Each case sets one thing and lists only what it adds beyond the device parameters and "js". An
  // empty dictionary means the setting adds nothing. That is the case for gender 3, a blank
  // content URL, latitude 0, a location given only as a description, a blank ppid, templates
  // without a response type, a non-dictionary analytics answer, a collector pair with an empty
  // key, and a collector that returns false.
  const Case cases[] = {
      {"nothing set", [](GADRequest&) {}, {}},
      {"gender 0 and 3 add nothing", [](GADRequest& r) { r.setGender(3); }, {}},
      {"gender 1", [](GADRequest& r) { r.setGender(1); }, kw::dict({{"cust_gender", "1"}})},
      {"blank content URL", [](GADRequest& r) { r.setContentURL(" \n "); }, {}},
      {"latitude 0 is imprecise", [](GADRequest& r) { r.setLocationWithLatitude(0, 10, 5); }, {}},
      {"description alone sends no uule",
       [](GADRequest& r) { r.setLocationWithDescription("Zurich"); },
       {}},
      {"blank ppid",
       [](GADRequest& r) {
         auto ziz = std::make_shared<ZIZExtras>();
         ziz->setPublisherProvidedID("  ");
         r.registerAdNetworkExtras(ziz);
       },
       {}},
      {"templates without response type",
       [](GADRequest& r) {
         r.setFormatParameters(kw::Array{kw::dict({{"format", "a"}})});
       },
       {}},
      {"child-directed false", [](GADRequest& r) { r.tagForChildDirectedTreatment(false); },
       kw::dict({{"tag_for_child_directed_treatment", "0"}})},
      {"test devices with the identifier and a number",
       [](GADRequest& r) {
         // The number 7 matches nothing, but the hashed identifier matches, so adtest is turned
         // on.
         r.setTestDevices({7, ads_testing::kHashedIdentifier});
       },
       kw::dict({{"adtest", "on"}})},
      {"analytics answer that is no dictionary",
       [](GADRequest&) { roDudInfo().answer = kw::Value("not a dictionary"); },
       {}},
      {"collector text without a usable pair",
       [](GADRequest&) {
         GADRequest::setSignalCollectorForTesting([](std::string& p) {
           p = "=value";
           return true;
         });
       },
       {}},
      {"collector answering false",
       [](GADRequest&) {
         GADRequest::setSignalCollectorForTesting([](std::string& p) {
           p = "k=v";
           return false;
         });
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A collector with nothing to say, unless the case brings its own: the real collector's
    // text is checked with the collector.
    GADRequest::setSignalCollectorForTesting([](std::string&) { return false; });
    roDudInfo().answer = kw::Value();
    auto request = GADRequest::request();
    c.fill(*request);
    // The expected dictionary starts from the device's own parameters, takes the case's additions
    // and then gains "js" with the SDK version.
    kw::Dictionary expected = GADDevice::currentDevice().parameters();
    expected.merge(kw::Dictionary(c.expected));
    expected.emplace("js", "deze-sdk-i-v6.12.2");
    EXPECT_EQ(kw::Value(request->parameters()), kw::Value(expected))
        << kw::writeJson(kw::Value(request->parameters()), {.pretty = true}).valueOr("");
  }
}

// With the identifier manager's flag set to false, an empty test-device string must not count as a
// match.
TEST_F(GADRequestTest, AnEmptyStringNeverMatchesATestDevice) {
  ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, false);
  auto request = GADRequest::request();
  request->setTestDevices({""});
  EXPECT_FALSE(request->isATestDevice());
  EXPECT_FALSE(request->parameters().contains("adtest"));
}

// Infinity and NaN both keep the location but drop the radius, and the parameters still serialize
// as JSON. Latitude 37.4 is sent as 374000000, ten million per degree.
TEST_F(GADRequestTest, ANonFiniteAccuracyLeavesTheRadiusOutAndTheRequestStaysJson) {
  for (double accuracy :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto request = GADRequest::request();
    request->setLocationWithLatitude(37.4, -122.1, accuracy);
    const kw::Dictionary parameters = request->parameters();
    ASSERT_TRUE(parameters.contains("uule"));
    EXPECT_FALSE(parameters.at("uule").asDictionary()->contains("radius"));
    EXPECT_EQ(parameters.at("uule")["lat"], kw::Value(int64_t{374000000}));
    EXPECT_TRUE(kw::writeJson(kw::Value(parameters)).ok());
  }
}

// The first build carries the use-once extras and consumes them, which also clears networkExtras.
// The second build has no "extras" key at all.
TEST_F(GADRequestTest, UseOnceExtrasReachOneBuildOnly) {
  auto request = GADRequest::request();
  request->setAdditionalParameters({{"_useOnce", true}, {"a", "b"}});
  EXPECT_EQ(request->parameters()["extras"], kw::Value(kw::dict({{"_useOnce", true}, {"a", "b"}})));
  EXPECT_FALSE(request->parameters().contains("extras"));
  EXPECT_EQ(request->networkExtras(), nullptr);

  // A string "_useOnce" of "NO" is not true: the extras stay.
  request->setAdditionalParameters({{"_useOnce", "NO"}});
  // This build does not consume the extras, so the next build still has "extras".
  request->parameters();
  EXPECT_TRUE(request->parameters().contains("extras"));
}

// Eight threads build the parameters of one request while the main thread copies it: exactly
// one build carries the use-once extras. Written for ThreadSanitizer; passes under ASan too.
TEST_F(GADRequestTest, UseOnceExtrasUnderThreadsReachExactlyOneBuild) {
  // The collector counts its calls, which shows that all eight builds ran it.
  std::atomic<int> collected{0};
  GADRequest::setSignalCollectorForTesting([&](std::string&) {
    ++collected;
    return false;
  });
  auto request = GADRequest::request();
  request->setAdditionalParameters({{"_useOnce", true}, {"a", "b"}});
  constexpr int kThreads = 8;
  std::atomic<int> withUseOnce{0}, finished{0};
  std::vector<std::shared_ptr<kw::Thread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread builds once; only the build that consumed the extras sees _useOnce as true.
    threads.push_back(kw::Thread::start("builder", [&] {
      if (request->parameters()["extras"]["_useOnce"] == kw::Value(true)) ++withUseOnce;
      ++finished;
    }));
  }
  std::vector<std::shared_ptr<GADRequest>> copies;
  // While the builders run, the main thread keeps copying and describing the request, so those
  // reads race the consuming build. spinMainUntil also turns the main run loop, where the
  // collector is expected to run.
  ASSERT_TRUE(kw::testing::spinMainUntil([&] {
    copies.push_back(request->copy());
    (void)request->description();
    return finished == kThreads;
  }));
  for (auto& thread : threads) thread->join();
  // Exactly one build saw the extras, every build called the collector, and the extras are gone
  // afterwards.
  EXPECT_EQ(withUseOnce, 1);
  EXPECT_EQ(collected, kThreads);
  EXPECT_EQ(request->networkExtras(), nullptr);
}

// Building an invalid-request error copies the request's parameters into userInfo. It does this
// without calling the collector, so no "ms" appears, and without consuming the use-once extras.
TEST_F(GADRequestTest, AnInvalidRequestErrorReadsTheParametersWithoutSideEffects) {
  std::atomic<int> collected{0};
  GADRequest::setSignalCollectorForTesting([&](std::string& p) {
    ++collected;
    p = "ms=x";
    return true;
  });
  auto request = GADRequest::request();
  request->setAdditionalParameters({{"_useOnce", true}, {"a", "b"}});
  request->setGender(1);

  const GADRequestError error = GADRequestError::errorWithCode(kGADErrorInvalidRequest, request);
  EXPECT_EQ(error.userInfo.at("cust_gender"), kw::Value("1"));
  EXPECT_EQ(error.userInfo.at("extras")["a"], kw::Value("b"));
  EXPECT_FALSE(error.userInfo.contains("ms"));
  EXPECT_EQ(collected, 0);
  ASSERT_NE(request->networkExtras(), nullptr);
  // Another code carries no parameters.
  EXPECT_FALSE(GADRequestError::errorWithCode(kGADErrorNoFill, request).userInfo.contains("js"));
  // The extras are still there for the real build.
  EXPECT_TRUE(request->parameters().contains("extras"));
  // Only the real build calls the collector, exactly once.
  EXPECT_EQ(collected, 1);
}

TEST_F(GADRequestTest, ExtrasRegistrationAndLookup) {
  // Registering null logs a message and registers nothing.
  kw::testing::LogCapture log;
  auto request = GADRequest::request();
  request->registerAdNetworkExtras(nullptr);
  EXPECT_TRUE(log.contains("<Dadoza> Must specify extras for registerAdNetworkExtras:."));

  auto first = std::make_shared<GADRoDudExtras>();
  auto second = std::make_shared<GADRoDudExtras>();
  // A second object of the same class replaces the first under that class name.
  request->registerAdNetworkExtras(first);
  request->registerAdNetworkExtras(second);
  EXPECT_EQ(request->adNetworkExtrasFor("GADRoDudExtras"), second);
  // networkExtras prefers a registered ZIZExtras over GADRoDudExtras, and falls back to the latter
  // once ZIZExtras is removed.
  EXPECT_EQ(request->networkExtras(), second);
  auto ziz = std::make_shared<ZIZExtras>();
  request->registerAdNetworkExtras(ziz);
  EXPECT_EQ(request->networkExtras(), ziz);
  request->removeAdNetworkExtrasFor("ZIZExtras");
  EXPECT_EQ(request->networkExtras(), second);
  EXPECT_EQ(request->adNetworkExtrasFor("ZIZExtras"), nullptr);

  // A URL stays a URL for the slot and travels as its text.
  request->setAdditionalParameters({{"_requestUrl", GADExtrasValue::URL("https://ad.localhost/")},
                                    {"s", "https://ad.localhost/"}});
  // A URL value keeps its URL kind among the additional parameters, while a string that looks like
  // a URL stays a string. The build writes the URL as its text.
  std::optional<GADExtras> extras = request->networkExtrasAdditionalParameters();
  ASSERT_TRUE(extras);
  EXPECT_TRUE(extras->at("_requestUrl").isURL());
  EXPECT_FALSE(extras->at("s").isURL());
  EXPECT_EQ(request->parameters()["extras"]["_requestUrl"], kw::Value("https://ad.localhost/"));
}

TEST_F(GADRequestTest, CopiesAreIndependentAndShareTheExtrasObjects) {
  auto request = GADRequest::request();
  request->addKeyword("a");
  request->setGender(2);
  request->setLocationWithDescription("Bern");
  request->setResponseType(5);
  auto extras = std::make_shared<GADRoDudExtras>();
  request->registerAdNetworkExtras(extras);
  // The copy gets its own keywords, targeting and extras table, but the extras objects are shared.
  // Removing an entry from the copy leaves it registered in the original.
  auto copy = request->copy();
  copy->addKeyword("b");
  EXPECT_EQ(request->keywords(), (kw::Array{"a"}));
  EXPECT_EQ(copy->keywords(), (kw::Array{"a", "b"}));
  EXPECT_EQ(copy->gender(), 2);
  EXPECT_EQ(copy->responseType(), 5);
  EXPECT_EQ(copy->location(), request->location());
  EXPECT_EQ(copy->adNetworkExtrasFor("GADRoDudExtras"), extras);
  copy->removeAdNetworkExtrasFor("GADRoDudExtras");
  EXPECT_EQ(request->adNetworkExtrasFor("GADRoDudExtras"), extras);
}

TEST_F(GADRequestTest, DescriptionShowsWhatIsSetAndConsumesNothing) {
  auto request = GADRequest::request();
  // An empty request describes itself on one line; each set field adds a line that starts with
  // '\n'.
  EXPECT_EQ(request->description().find('\n'), std::string::npos);
  request->setGender(7);
  // Gender 7 is not a known value and is left out of the description.
  EXPECT_EQ(request->description().find("gender"), std::string::npos);
  request->setGender(2);
  request->addKeyword("k");
  request->setBirthdayWithMonth(12, 31, 1999);
  request->setAdditionalParameters({{"_useOnce", true}});
  const std::string text = request->description();
  EXPECT_TRUE(text.starts_with("<GADRequest 0x")) << text;
  EXPECT_NE(text.find("\ngender:Female"), std::string::npos) << text;
  // The birthday is shown at midnight UTC.
  EXPECT_NE(text.find("\nbirthday:1999-12-31 00:00:00 +0000"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkeywords:"), std::string::npos) << text;
  EXPECT_NE(text.find("\nadditionalParameters:"), std::string::npos) << text;
  // Describing the request does not consume the use-once extras.
  EXPECT_TRUE(request->parameters().contains("extras"));
}

TEST(GADRequestVersionTest, VersionsAndRequestTypes) {
  // extendedSDKVersionNumber joins the version, the identifiers and the metadata.
  // requestTypeFromString is case-sensitive and returns 0 for unknown text, as "XFP" shows.
  EXPECT_EQ(GADRequest::sdkVersion(), "deze-sdk-i-v6.12.2");
  EXPECT_EQ(GADRequest::sdkVersionIdentifiers(), "-rc.1");
  EXPECT_EQ(GADRequest::sdkVersionMetadata(), "+6074");
  EXPECT_EQ(GADRequest::extendedSDKVersionNumber(), "deze-sdk-i-v6.12.2-rc.1+6074");
  EXPECT_EQ(GADRequest::requestTypeFromString("rodud"), 2);
  EXPECT_EQ(GADRequest::requestTypeFromString("xfp"), 3);
  EXPECT_EQ(GADRequest::requestTypeFromString("vedarod"), 1);
  EXPECT_EQ(GADRequest::requestTypeFromString("XFP"), 0);
}

TEST(GADLocationTest, WireFormPrecisionAndEquality) {
  kw::ScopedManualClock clock;
  // The manual clock fixes the time. lat and long are scaled by ten million into integers, so
  // -122.1 becomes -1221000000, and radius is the accuracy times 1000, so 10 becomes 10000.
  std::optional<GADLocation> location = GADLocation::withLatitude(37.4, -122.1, 10);
  ASSERT_TRUE(location);
  EXPECT_EQ(kw::Value(*location->dictionaryRepresentation()),
            kw::Value(kw::dict({{"time", 1767225600000000.0},
                                {"lat", int64_t{374000000}},
                                {"long", int64_t{-1221000000}},
                                {"radius", 10000.0}})));
  EXPECT_EQ(location->locationDescription(), "37.400000,-122.100000");
  // The wire form is cached: a later timestamp does not change it.
  location->setTimestamp(1);
  EXPECT_EQ((*location->dictionaryRepresentation())["time"], kw::Value(1767225600000000.0));

  // Latitude 0, out-of-range coordinates and NaN are all rejected, while the bounds -90 and 180
  // are accepted. An empty description gives no location.
  EXPECT_FALSE(GADLocation::withLatitude(0, 10, 1));
  EXPECT_FALSE(GADLocation::withLatitude(91, 10, 1));
  EXPECT_FALSE(GADLocation::withLatitude(10, -180.5, 1));
  EXPECT_FALSE(GADLocation::withLatitude(std::nan(""), 10, 1));
  EXPECT_TRUE(GADLocation::withLatitude(-90, 180, 1));
  EXPECT_FALSE(GADLocation::withLocationDescription(""));

  // Two locations compare equal when their latitudes differ by 1e-8 degrees, but not when they
  // differ by 1e-6.
  auto near = GADLocation::withLatitude(37.4 + 1e-8, -122.1, 10);
  auto far = GADLocation::withLatitude(37.4 + 1e-6, -122.1, 10);
  EXPECT_EQ(*location, *near);
  EXPECT_FALSE(*location == *far);
  auto described = GADLocation::withLocationDescription("Bern");
  EXPECT_FALSE(*location == *described);
  EXPECT_EQ(*described, *GADLocation::withLocationDescription("Bern"));
  // A location given only as a description has no wire form, and equal descriptions give equal
  // hashes.
  EXPECT_FALSE(described->dictionaryRepresentation());
  EXPECT_EQ(described->hash(), GADLocation::withLocationDescription("Bern")->hash());
}

TEST(GADSearchRequestTest, ParametersTravelUnderExtras) {
  auto search = GADSearchRequest::alloc();
  // alloc returns the private subclass.
  EXPECT_EQ(search->className(), "GADSearchRequestPrivate");
  search->query = "shoes";
  // A gradient with no end color leaves gradientFrom unset.
  search->setBackgroundGradientFrom(kw::UIColor::colorWithRed(1, 0.5, 0, 1), std::nullopt);
  EXPECT_FALSE(search->gradientFrom);
  search->setBackgroundSolid(kw::UIColor::colorWithWhite(0.5, 1));
  // Colors are written as #rrggbb with each component times 255, truncated. So 0.5 gives 7f, 1
  // gives ff and 0.0039 gives 00, and white 0.5 gives #7f7f7f.
  search->headerColor = kw::UIColor::colorWithRed(1, 0.5, 0.0039, 1);
  search->borderType = 7;
  // callButtonColor 2 is sent as "dark".
  search->callButtonColor = 2;
  auto request = search->request();
  EXPECT_EQ(request->parameters()["extras"], kw::Value(kw::dict({{"q", "shoes"},
                                                                 {"bgcolor", "#7f7f7f"},
                                                                 {"hcolor", "#ff7f00"},
                                                                 {"headersize", "0"},
                                                                 {"bthick", "0"},
                                                                 {"callbuttoncolor", "dark"}})));
  // Setting a gradient with both colors clears the solid background color.
  search->setBackgroundGradientFrom(kw::UIColor::blackColor(), kw::UIColor::whiteColor());
  EXPECT_FALSE(search->backgroundColor);
  EXPECT_EQ(GADSearchRequest::hexStringFromColor(search->gradientTo), "#ffffff");
  // Border type 3 is "solid"; call button type 3 has no name and gives an empty string.
  EXPECT_EQ(GADSearchRequest::getBorderTypeString(3), "solid");
  EXPECT_EQ(GADSearchRequest::getCallButtonTypeString(3), "");
}

}  // namespace
