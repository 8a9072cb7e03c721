// The banner's road through the real SDK core page, served over HTTPS by the ad server
// fixture and run by the web engine: one page for every slot, the constants asked first, each
// slot's question answered once, the answer taking the slot to its fetch.
#include "AdRoadTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/device/UserDefaults.h"
#include "platform/foundation/Json.h"

namespace ad_road {
namespace {

// What the page received, each question's parameters narrowed to the slot's own keys (the
// request's and the device's have golden tests of their own).
kw::Value slotPartOf(const kw::Value& received) {
  static const char* kSlotKeys[] = {"slotname",  "request_id", "ad_frame",    "ad_bounds",
                                    "format",    "sz",         "smart_w",     "smart_h",
                                    "d_imp_hdr", "iap_set",    "force_https", "ad_pos"};
  kw::Array calls;
  for (size_t i = 0; i < received.count(); ++i) {
    const kw::Value& call = received[i];
    kw::Value argument = call["argument"];
    if (call["call"].stringValue() == "DEZE_buildAdURL") {
      kw::Dictionary narrowed;
      for (const char* key : kSlotKeys) {
        if (!argument[key].isNull()) narrowed[key] = argument[key];
      }
      argument = kw::Value(std::move(narrowed));
    }
    calls.emplace_back(kw::Dictionary{{"call", call["call"]}, {"argument", argument}});
  }
  return kw::Value(std::move(calls));
}

kw::Value golden(const char* name) {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  std::ifstream file(std::string(source ? source : ".") + "/ads/creative/tests/golden/" + name);
  std::stringstream text;
  text << file.rdbuf();
  auto parsed = kw::parseJson(text.str());
  EXPECT_TRUE(parsed.ok()) << name;
  return parsed.valueOr(kw::Value());
}

TEST_F(AdRoadTest, TwoBannersAskBeforeThePageLoadsAndEachReachesItsFetch) {
  server_->setConstants(
      {{"as_domains", ".ads.example.localhost"}, {"mraid_disable_redirect", "1"}});
  Banner first = makeBanner("unit/first");
  Banner second = makeBanner("unit/second");
  first.view->loadRequest(GADRequest::request());
  second.view->loadRequest(GADRequest::request());
  EXPECT_EQ(first.view->slot()->state(), GADSlotState::WaitingForAdURL);
  EXPECT_EQ(second.view->slot()->state(), GADSlotState::WaitingForAdURL);

  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 2; }));
  EXPECT_EQ(server_->corePageFetchCount(), 1u);
  ASSERT_TRUE(
      waitFor([&] { return !GADSDKCoreController::sharedInstance()->SDKConstantsNeedReload(); }));

  // The constants first, then the two questions in the order asked.
  kw::Value received = AdServerFixture::receivedByCorePage();
  ASSERT_TRUE(received.isArray()) << received.description();
  ASSERT_EQ(received.count(), 3u);
  EXPECT_EQ(slotPartOf(received), golden("core_page_received.json"))
      << kw::writeJson(slotPartOf(received), {true, false}).valueOr("");
  EXPECT_EQ(received[0]["call"].stringValue(), "DEZE_getSdkConstants");
  EXPECT_EQ(received[0]["argument"], kw::Value(kw::Dictionary{{"js", GADRequest::sdkVersion()}}));
  EXPECT_EQ(received[1]["call"].stringValue(), "DEZE_buildAdURL");
  EXPECT_EQ(received[1]["argument"]["request_id"].stringValue(), "1");
  EXPECT_EQ(received[1]["argument"]["slotname"].stringValue(), "unit/first");
  EXPECT_EQ(received[2]["argument"]["request_id"].stringValue(), "2");
  EXPECT_EQ(received[2]["argument"]["slotname"].stringValue(), "unit/second");

  EXPECT_EQ(fetches_->at(0).adURL, server_->adURLForRequestID("1"));
  EXPECT_EQ(fetches_->at(0).stateAtFetch, GADSlotState::FetchingAd);
  EXPECT_EQ(fetches_->at(1).adURL, server_->adURLForRequestID("2"));
  EXPECT_EQ(*first.states,
            (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL, GADSlotState::ReceivedAdURL,
                                       GADSlotState::Idle, GADSlotState::FetchingAd}));
  EXPECT_EQ(first.view->slot()->state(), GADSlotState::FetchingAd);
  EXPECT_EQ(interceptorCount(), 2);
  EXPECT_EQ(kw::UserDefaults::standard().stringForKey("as_domains"), ".ads.example.localhost");
  EXPECT_FALSE(interceptor().isAllowed());
  EXPECT_TRUE(first.delegate->events.empty());
}

TEST_F(AdRoadTest, AWholeAdAnswerReachesTheFetchWithItsHeaders) {
  Banner banner = makeBanner();
  banner.view->loadRequest(requestWith({{"core_answer", "ad"}}));
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  EXPECT_EQ(fetches_->at(0).adURL, server_->adURLForRequestID("1"));
  EXPECT_EQ(fetches_->at(0).headers, kw::Value(kw::Dictionary{{"X-Deze-Fixture", "1"}}));
  EXPECT_EQ(banner.view->slot()->state(), GADSlotState::FetchingAd);
}

}  // namespace
}  // namespace ad_road
