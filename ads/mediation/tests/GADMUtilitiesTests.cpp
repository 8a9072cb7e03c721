// Mediation event URLs: keyword filling in one pass, the characters a URL cannot hold, and the
// pings of template lists against a local event server.
#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/public/GADRequest.h"
#include "ads/mediation/GADMUtilities.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

std::optional<std::string> filled(const std::string& text, const std::optional<std::string>& qdata,
                                  const std::optional<std::string>& exitCodes = "4,0") {
  return GADMUtilities::mediationURLFrom(text, "unit/a", true, "alloc", "net7", qdata, "99", "5",
                                         exitCodes, "0,12");
}

TEST(GADMUtilitiesTest, KeywordsAreFilledInOnePassAndValuesStayAsTheyAre) {
  struct Case {
    const char* templateText;
    std::optional<std::string> qdata;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://e.localhost/p?a=@gw_adlocid@&q=@gw_qdata@&n=@gw_adnetid@&al=@gw_allocid@"
       "&s=@gw_sessid@&sq=@gw_seqnum@&d=@gw_devid@&r=@gw_adnetrefresh@&c=@gw_aec@&t=@gw_adt@",
       "qq", "http://e.localhost/p?a=unit/a&q=qq&n=net7&al=alloc&s=99&sq=5&d=&r=1&c=4,0&t=0,12"},
      // A value holding a keyword is never scanned again.
      {"http://e.localhost/?q=@gw_qdata@&c=@gw_aec@", "@gw_aec@",
       "http://e.localhost/?q=@gw_aec@&c=4,0"},
      {"http://e.localhost/?q=@gw_qdata@", "@gw_adnetid@@gw_seqnum@",
       "http://e.localhost/?q=@gw_adnetid@@gw_seqnum@"},
      // Absent qdata is empty; unknown keywords and doubled at signs stay as written.
      {"http://e.localhost/?q=@gw_qdata@&x=@other@&y=@@gw_aec@@", std::nullopt,
       "http://e.localhost/?q=&x=@other@&y=@@gw_aec@@"},
      {"http://e.localhost/?y=@@@gw_adnetid@@@", "", "http://e.localhost/?y=@@net7@@"},
      {"http://e.localhost/?x=@other@gw_adnetid@", "", "http://e.localhost/?x=@othernet7"},
      // Characters no URL can hold are escaped, every legal byte stays.
      {"http://e.localhost/?q=@gw_qdata@", "a b\x01\xC3\xA9\"<>",
       "http://e.localhost/?q=a%20b%01%C3%A9%22%3C%3E"},
      {"http://e.localhost/?q=@gw_qdata@", "a%2Fb&c=d/e?f:g",
       "http://e.localhost/?q=a%2Fb&c=d/e?f:g"},
      {"", "", std::nullopt},
      {"@gw_qdata@", "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filled(c.templateText, c.qdata), c.expected) << c.templateText;
  // A keyword whose value is absent stays: click pings carry no exit codes.
  EXPECT_EQ(filled("http://e.localhost/?c=@gw_aec@", "", std::nullopt),
            "http://e.localhost/?c=@gw_aec@");
}

TEST(GADMUtilitiesTest, TheSpareAtSignAfterAFilledKeywordOpensTheNextOne) {
  struct Case {
    const char* templateText;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://e.localhost/?id=@gw_adnetid@@gw_allocid@", "http://e.localhost/?id=net7alloc"},
      {"http://e.localhost/?id=@gw_adnetid@@@@gw_allocid@", "http://e.localhost/?id=net7@@alloc"},
      {"http://e.localhost/?id=@gw_adnetid@@gw_allocid@@gw_seqnum@",
       "http://e.localhost/?id=net7alloc5"},
      // Nothing to open: the spare "@" stays as written.
      {"http://e.localhost/?id=@gw_adnetid@@other@", "http://e.localhost/?id=net7@other@"},
      {"http://e.localhost/?id=@gw_adnetid@@", "http://e.localhost/?id=net7@"},
      // After a keyword that is not filled the "@@" is a literal pair, which opens nothing.
      {"http://e.localhost/?id=@other@@gw_allocid@", "http://e.localhost/?id=@other@@gw_allocid@"},
  };
  for (const Case& c : cases) EXPECT_EQ(filled(c.templateText, ""), c.expected) << c.templateText;
}

class GADMTrackingTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    server_.on("GET", "/imp", kw::testing::Reply{200, "", "text/plain", {}});
    server_.on("GET", "/nofill", kw::testing::Reply{200, "", "text/plain", {}});
    server_.on("GET", "/t", kw::testing::Reply{200, "", "text/plain", {}});
    GADEndpoints endpoints = GADEndpoints::current();
    endpoints.adEventServer = server_.baseUrl();
    GADEndpoints::setForTesting(endpoints);
  }
  void TearDown() override {
    GADEndpoints::setForTesting(std::nullopt);
    DeviceRootTest::TearDown();
  }
  void track(const std::optional<kw::Array>& templates, const std::string& defaultTemplate) {
    gad_trackMediationURLsFromTemplates(*GADClickTrackerCollection::sharedInstance(), templates,
                                        defaultTemplate, "net7", std::nullopt, std::nullopt,
                                        "unit/a", false, "0,5", "4,0");
  }
  // Every request so far, once `count` arrived.
  std::vector<kw::testing::RecordedRequest> requestsOnce(size_t count) {
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return server_.requestCount() >= count; }));
    return server_.requests();
  }

  kw::testing::LocalHttpServer server_;
};

TEST_F(GADMTrackingTest, TheDefaultTemplateIsUsedOnlyWithoutAList) {
  track(std::nullopt, GADMUtilities::defaultNoFillTemplate());
  auto requests = requestsOnce(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/nofill");
  EXPECT_EQ(requests[0].queryParameter("ad_loc"), "unit/a");
  EXPECT_EQ(requests[0].queryParameter("qdata"), "");
  EXPECT_EQ(requests[0].queryParameter("js"), GADRequest::sdkVersion());
  EXPECT_EQ(requests[0].queryParameter("aec"), "4,0");
  EXPECT_EQ(requests[0].queryParameter("adt"), "0,5");
  EXPECT_EQ(requests[0].queryParameter("session_id"),
            GADApplication::sharedApplication().currentSession()->sessionIDAsString());

  // An empty list pings nothing; then each string of a list is pinged, other entries skipped.
  track(kw::Array{}, GADMUtilities::defaultNoFillTemplate());
  track(kw::Array{server_.url("/t?n=@gw_seqnum@"), 3, server_.url("/t?n=@gw_seqnum@")},
        GADMUtilities::defaultNoFillTemplate());
  requests = requestsOnce(3);
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(requests[i].path, "/t");
}

}  // namespace
