// ZIZ activity reports: the two JSON halves, and the reports reaching a controller page on an
// https local server in order, from eight threads that race the reporter's first use, with
// the stand-in page when the controller page fails.
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/creative/ZIZActivityReporter.h"
#include "platform/foundation/Json.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"

namespace {

using ad_road::waitFor;

constexpr const char* kControllerPath = "/mads/static/sdk/native/controller.html";

// A controller page that keeps every report it is given.
constexpr const char* kControllerPage = R"HTML(<html><head><script>
window.dadoza = {contentads: {ziz: {received: [], reportActivity: function(metadata, request) {
  this.received.push({metadata: metadata, request: request});
}}}};
</script></head><body></body></html>)HTML";

kw::Value parsed(const std::optional<std::string>& json) {
  if (!json) return kw::Value("(no JSON)");
  auto value = kw::parseJson(*json, {});
  return value.ok() ? value.value() : kw::Value("(unreadable)");
}

class ZIZActivityTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    // Reports still queued run now, against nobody.
    waitFor([] { return kw::RunLoop::main().pump() == 0; });
    GADEndpoints::setForTesting(std::nullopt);
    kw::URLConnection::setTrustedCertificateFile("");
    DeviceRootTest::TearDown();
  }
  // The controller page at `base` from now on.
  static void useControllerServer(const std::string& base) {
    GADEndpoints endpoints = GADEndpoints::current();
    endpoints.zizControllerServer = base;
    GADEndpoints::setForTesting(endpoints);
  }
  // What the shared controller's page received so far.
  static kw::Value received() {
    auto text = ZIZCoreController::sharedInstance()->stringByEvaluatingJavaScriptFromString(
        "JSON.stringify(window.dadoza ? dadoza.contentads.ziz.received : null)");
    auto value = kw::parseJson(text, {});
    return value.ok() ? value.value() : kw::Value();
  }
};

TEST_F(ZIZActivityTest, TheRequestHalfHoldsOnlyWhatWasGivenAndBadValuesStandAsNull) {
  struct Case {
    const char* what;
    ZIZActivityRequest request;
    const char* json;  // the expected object, compact with sorted keys
  };
  const Case cases[] = {
      {"an ad unit alone", ZIZActivityRequest("unit/1", std::nullopt, std::nullopt),
       R"({"ad_unit_id":"unit/1"})"},
      {"a publisher-provided ID is nested", ZIZActivityRequest("unit/1", "pp-7", std::nullopt),
       R"({"ad_unit_id":"unit/1","publisher_provided":{"id":"pp-7"}})"},
      {"custom parameters as given",
       ZIZActivityRequest("unit/1", std::nullopt,
                          kw::Dictionary{{"page", "home"}, {"n", int64_t{3}}}),
       R"({"ad_unit_id":"unit/1","custom_parameters":{"n":3,"page":"home"}})"},
      {"nothing at all", ZIZActivityRequest(std::nullopt, std::nullopt, std::nullopt), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.request.JSONStringValue().value_or("(none)"), c.json);
    EXPECT_EQ(c.request.copy()->JSONStringValue(), c.request.JSONStringValue());
  }

  // A value JSON cannot carry: the half is null in the script, the other half still goes.
  ZIZActivityRequest unwritable("unit/1", std::nullopt,
                                kw::Dictionary{{"blob", kw::Value(kw::Data{1, 2})}});
  EXPECT_FALSE(unwritable.JSONStringValue());
  const std::string script = ZIZCoreController::reportScript(ZIZCoreMetadata(), unwritable);
  EXPECT_TRUE(script.starts_with("dadoza.contentads.ziz.reportActivity({")) << script;
  EXPECT_TRUE(script.ends_with(",(null))")) << script;
}

TEST_F(ZIZActivityTest, TheMetadataHalfCarriesTheDeviceAndTheVersion) {
  kw::Value metadata = parsed(ZIZCoreMetadata().JSONStringValue());
  EXPECT_EQ(metadata["sdk_version"], kw::Value(ZIZCoreMetadata::SDKVersion()));
  EXPECT_EQ(metadata["sdk_version"]["minor"].integerValue(), 12);
  ASSERT_TRUE(metadata["gad_device"].isDictionary());
  EXPECT_EQ(metadata["gad_device"], kw::Value(GADDevice::currentDevice().parameters()));
}

TEST_F(ZIZActivityTest, ReportsFromEightThreadsRacingFirstUseReachThePageInOrder) {
  kw::testing::LocalHttpServer server(kw::testing::LocalHttpServer::Scheme::Https);
  kw::URLConnection::setTrustedCertificateFile(server.certificatePath());
  server.on("GET", kControllerPath, kw::testing::Reply{200, kControllerPage, "text/html", {}});
  useControllerServer(server.baseUrl());

  constexpr int kThreads = 8;
  constexpr int kReportsEach = 3;
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &finished] {
      for (int k = 0; k < kReportsEach; ++k) {
        ZIZActivityReporter::sharedInstance()->reportWithAdUnitID(
            "unit/" + std::to_string(t), kw::Dictionary{{"k", int64_t{k}}});
      }
      ++finished;
    });
  }
  // The main thread turns: reports gather the device's facts there.
  ASSERT_TRUE(waitFor([&] { return finished == kThreads; }));
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(waitFor([&] {
    kw::Value all = received();
    return all.isArray() && all.asArray()->size() == kThreads * kReportsEach;
  }));

  // Each thread's reports in the order it made them; every report once; one controller.
  std::map<std::string, std::vector<int64_t>> byUnit;
  const kw::Value all = received();
  for (const kw::Value& report : *all.asArray()) {
    byUnit[report["request"]["ad_unit_id"].stringValue()].push_back(
        report["request"]["custom_parameters"]["k"].integerValue());
    EXPECT_EQ(report["metadata"]["sdk_version"], kw::Value(ZIZCoreMetadata::SDKVersion()));
  }
  ASSERT_EQ(byUnit.size(), static_cast<size_t>(kThreads));
  for (const auto& [unit, ks] : byUnit) EXPECT_EQ(ks, (std::vector<int64_t>{0, 1, 2})) << unit;
  size_t pageFetches = 0;
  for (const auto& request : server.requests()) pageFetches += request.path == kControllerPath;
  EXPECT_EQ(pageFetches, 1u);
  EXPECT_EQ(ZIZActivityReporter::sharedInstance()->controller(),
            ZIZCoreController::sharedInstance());
}

TEST_F(ZIZActivityTest, AFailedControllerPageGivesWayToTheEmptyPageAndReportsDoNotWait) {
  kw::testing::RefusingPort refusing;
  ASSERT_FALSE(refusing.url().empty());
  useControllerServer("https" + refusing.url().substr(4));
  ZIZActivityReporter::sharedInstance()->reportWithAdUnitID("unit/1", std::nullopt);
  auto container = ZIZCoreController::sharedInstance()->container();
  ASSERT_TRUE(waitFor([&] { return container->isLoaded(); }));
  EXPECT_EQ(ZIZCoreController::sharedInstance()->stringByEvaluatingJavaScriptFromString(
                "document.head.innerHTML + '|' + typeof window.dadoza"),
            "<script></script>|undefined");
  // The page has loaded, so a later report runs at once (and goes nowhere).
  EXPECT_TRUE(container->invokeJavaScriptFromString("1"));
  ZIZActivityReporter::sharedInstance()->reportWithAdUnitID("unit/2", std::nullopt);
}

}  // namespace
