// The slot's clicks and pings: which hosts count as the ad server's, the click signal added
// to ad-server click URLs, and the tracking URLs of the current ad reaching a server.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AdsTestSupport.h"
#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADStatisticDictionary.h"
#include "platform/device/UserDefaults.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::Reply;

class GADSlotClicksTest : public kw::testing::DeviceRootTest {
 protected:
  // Device, application and click-tracker state are reset before each test, so stored domains and
  // click counts from one test don't reach the next.
  void SetUp() override {
    DeviceRootTest::SetUp();
    ads_testing::identifierManager();
    GADDevice::resetForTesting();
    GADApplication::resetForTesting();
    GADClickTrackerCollection::resetForTesting();
  }
  void TearDown() override {
    GADClickTrackerCollection::resetForTesting();
    DeviceRootTest::TearDown();
  }
};

TEST_F(GADSlotClicksTest, AdServerHostsAreTheListedDomainsAndTheirSubdomains) {
  struct Row {
    const char* domains;  // nullptr: none stored
    const char* url;
    bool ad;
  };
  // With no stored list or an empty one, the dadoza.localhost domain and its subdomains count; a
  // stored list replaces that default.
  const Row rows[] = {
      {nullptr, "https://ads.dadoza.localhost/aclk?x=1", true},
      {nullptr, "https://dadoza.localhost/", true},
      {nullptr, "https://other.localhost/aclk", false},
      {"", "https://ads.dadoza.localhost/aclk", true},
      {".ads.example,.clicks.example", "https://x.ads.example/c", true},
      {".ads.example,.clicks.example", "https://clicks.example/c", true},
      {".ads.example,.clicks.example", "https://evilads.example/c", false},
      {"ads.example", "https://evilads.example/c", false},
      {"ads.example", "https://ADS.Example/c", true},
      // A stray comma leaves an empty item, which matches nothing.
      {".ads.example,", "https://thirdparty.example/c", false},
      {",", "https://thirdparty.example/c", false},
      {".ads.example", "about:blank", false},
      {".ads.example", "not a url", false},
  };
  // Each row clears "as_domains" first, so a row without a list really sees none.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.domains ? row.domains : "(none)") + " " + row.url);
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    defaults.removeObjectForKey("as_domains");
    if (row.domains) defaults.setObject(kw::Value(row.domains), "as_domains");
    // Listed domains match the bare domain and its subdomains, compared case-insensitively, but a
    // mere suffix does not: "evilads.example" fails against "ads.example"; non-http URLs never
    // match.
    EXPECT_EQ(GADSlot::isDadozaAdURL(row.url), row.ad);
  }
}

TEST_F(GADSlotClicksTest, AdServerClickURLsWithAnAiValueGainTheClickSignal) {
  auto slot = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
  auto ad = std::make_shared<GADAd>();
  // The click signal and the "pit" statistic need a current ad, which this sets.
  slot->finishedLoadingAdResponse(ad);

  const std::string plain = "https://other.localhost/aclk?ai=abc";
  // Only ad-server URLs with an "ai" query value change; other hosts, gmsg URLs, and server URLs
  // lacking ai or any query come back unchanged.
  EXPECT_EQ(slot->spamClickURLWithURL(plain), plain);
  EXPECT_EQ(slot->spamClickURLWithURL("about:blank"), "about:blank");
  EXPECT_EQ(slot->spamClickURLWithURL("gmsg://mobileads.dadoza.com/click?ai=abc"),
            "gmsg://mobileads.dadoza.com/click?ai=abc");
  const std::string noAi = "https://ads.dadoza.localhost/aclk?x=1";
  EXPECT_EQ(slot->spamClickURLWithURL(noAi), noAi);
  const std::string noQuery = "https://ads.dadoza.localhost/aclk";
  EXPECT_EQ(slot->spamClickURLWithURL(noQuery), noQuery);

  const std::string click = "https://ads.dadoza.localhost/pagead/ticket1/ticket2?ai=abc&x=1";
  const std::string opened = slot->spamClickURLWithURL(click);
  // Exactly one key, "&ms=", is appended after the existing query, and the path after "/pagead/"
  // is stored on the ad as "pit".
  ASSERT_TRUE(opened.starts_with(click + "&ms=")) << opened;
  EXPECT_EQ(opened.find('&', click.size() + 1), std::string::npos);  // one key more
  EXPECT_EQ(ad->statistics()->objectForKey("pit"), kw::Value("ticket1/ticket2"));
}

TEST_F(GADSlotClicksTest, PingsSendTheCurrentAdsURLsAndClicksAreCounted) {
  LocalHttpServer server;
  for (const char* path : {"/click", "/impression", "/manual"}) {
    server.on("GET", path, Reply{200, "", "text/plain", {}});
  }
  auto slot = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
  auto ad = std::make_shared<GADAd>();
  ad->addClickURLsFromArray(std::vector<std::string>{server.url("/click")});
  ad->addImpressionURLsFromArray(std::vector<std::string>{server.url("/impression")});
  ad->addManualImpressionURLsFromArray(std::vector<std::string>{server.url("/manual")});
  // With no current ad this sends nothing, so exactly three requests reach the server.
  slot->pingClickURLs();  // no current ad yet: nothing
  slot->finishedLoadingAdResponse(ad);
  slot->pingClickURLs();
  slot->pingImpressionURLs();
  slot->pingManualTrackingURLs();
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server.requestCount() == 3; }));
  // A multiset is used because the three pings may arrive in any order.
  std::multiset<std::string> paths;
  for (const auto& request : server.requests()) paths.insert(request.path);
  EXPECT_EQ(paths, (std::multiset<std::string>{"/click", "/impression", "/manual"}));

  slot->adWasClicked();
  slot->adWasClicked();
  // Each adWasClicked adds one to "pcc" and writes an integer "tclickcurr" time.
  EXPECT_EQ(ad->statistics()->objectForKey("pcc"), kw::Value(2));
  const auto clickedAt = ad->statistics()->objectForKey("tclickcurr");
  ASSERT_TRUE(clickedAt);
  EXPECT_TRUE(clickedAt->isInteger());
}

}  // namespace
