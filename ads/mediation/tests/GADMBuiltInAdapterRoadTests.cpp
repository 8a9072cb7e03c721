// The built-in network adapter on the whole road: the ad server (a local HTTPS server) answers
// the outer banner with a mediation response naming the library's own network; the inner
// banner asks the SDK core page with the mediation data, fetches its ad from the same server,
// renders it, and the outer banner shows the inner one with its click protection.
#include <chrono>

#include <gtest/gtest.h>

#include "MediationRoadTest.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADBannerView.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/mediation/GADMAdapterDadozaRoDudAds.h"
#include "ads/mediation/GADMediationGlue.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/FakeAdIdentifierManager.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::spinMainUntilOnHostTime;

class Recorder : public GADBannerViewDelegate {
 public:
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) override {
    events.push_back("received");
  }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                         const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code) + " " + error.localizedDescription());
  }
  std::vector<std::string> events;
};

class GADMBuiltInAdapterRoadTest : public mediation_testing::MediationRoadTest {
 protected:
  void SetUp() override {
    MediationRoadTest::SetUp();
    // A device with an advertising identifier, so that it can be a test device.
    identifiers_ = kw::testing::FakeAdIdentifierManager::registerShared(
        "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF", true);
  }
  void TearDown() override { MediationRoadTest::TearDown(); }

  std::shared_ptr<kw::testing::FakeAdIdentifierManager> identifiers_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
};

TEST_F(GADMBuiltInAdapterRoadTest, TheOuterBannerShowsTheInnerAdOfTheLibrarysOwnNetwork) {
  const std::string mediation = R"({"ad_type": "banner", "qdata": "qd", "ad_networks": [
      {"id": "dz", "adapters": ["GADMAdapterDadozaRoDudAds"],
       "data": {"pubid": "unit/inner", "mad_hac": "h1"},
       "extras": {"e1": "v1", "number": 3}},
      {"id": "other", "adapters": ["KWNothing"]}]})";
  // The ad server answers the outer banner with the mediation response, then the inner one
  // with its HTML ad.
  server_->setAdReply(
      kw::testing::Reply{200, mediation, "application/json", {{"X-Deze-Mediation", "1"}}});

  auto outer = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto recorder = std::make_shared<Recorder>();
  outer->setAdUnitID("unit/outer");
  outer->setDelegate(recorder);
  outer->setRootViewController(root_);
  outer->slot()->webViewDelegate()->setAutoClickProtected(true);
  auto request = GADRequest::request();
  request->setTestDevices(kw::Array{GADDevice::currentDevice().deviceIdentifier()});
  outer->loadRequest(request);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return outer->slot()->isMediating(); }));
  server_->setAdReply(kw::testing::Reply{
      200, "<html><head><title>Inner ad</title></head><body>inner</body></html>", "text/html", {}});

  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !recorder->events.empty(); }));
  kw::RunLoop::main().pump();
  EXPECT_EQ(recorder->events, std::vector<std::string>{"received"});
  EXPECT_EQ(outer->adNetworkClassName(), "GADMAdapterDadozaRoDudAds");

  auto glue = std::dynamic_pointer_cast<GADMediationGlue>(outer->slot()->adMediationGlue());
  ASSERT_TRUE(glue);
  auto adapter = std::dynamic_pointer_cast<GADMAdapterDadozaRoDudAds>(
      glue->mediationManager()->receivedConnector()->adapter());
  ASSERT_TRUE(adapter);
  auto inner = adapter->banner();
  ASSERT_TRUE(inner);
  EXPECT_EQ(outer->adView(), inner);
  EXPECT_EQ(inner->textDescription(), "Inner ad");
  EXPECT_TRUE(inner->slot()->webViewDelegate()->isAutoClickProtected());

  // What the inner banner asked the SDK core page.
  kw::Value received = AdServerFixture::receivedByCorePage();
  ASSERT_TRUE(received.isArray()) << received.description();
  kw::Value question;
  for (size_t i = 0; i < received.count(); ++i) {
    if (received[i]["call"].stringValue() == "DEZE_buildAdURL") question = received[i]["argument"];
  }
  ASSERT_TRUE(question.isDictionary()) << received.description();
  EXPECT_EQ(question["slotname"].stringValue(), "unit/inner");
  EXPECT_EQ(question["extras"],
            kw::Value(kw::Dictionary{{"gw", "1"}, {"mad_hac", "h1"}, {"e1", "v1"}}))
      << "string extras only";
  EXPECT_EQ(question["adtest"].stringValue(), "on") << "the outer request's test device";
  EXPECT_EQ(question["quality_signals"]["request"],
            kw::Value(kw::Dictionary{
                {"man", kw::Array{kw::Array{"GADMAdapterDadozaRoDudAds"}, kw::Array{"KWNothing"}}},
                {"mcan", "GADMAdapterDadozaRoDudAds"}}));
}

}  // namespace
