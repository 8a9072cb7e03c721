// Bad-ad reports against an https report server on 127.0.0.1: the body for each kind of
// debug text, where a report goes, and two reports in quick succession.
#include <set>

#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/creative/GADBadAdUtil.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/LocalHttpServer.h"

namespace {

using ad_road::waitFor;

class BadAdReportTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Connections must accept the local https server's certificate for reports to reach it.
    kw::URLConnection::setTrustedCertificateFile(server_.certificatePath());
    server_.on("POST", "/s/reportAd", kw::testing::Reply{204, "", "text/plain", {}});
    // Points the report endpoint at the local server, so the fallback report URL is this server's
    // /s/reportAd.
    useReportServer(server_.baseUrl());
  }
  void TearDown() override {
    // Pumps until a pass does no work, so outstanding report connections finish before the
    // endpoints and certificate are reset.
    waitFor([] { return kw::RunLoop::main().pump() == 0; });
    GADEndpoints::setForTesting(std::nullopt);
    kw::URLConnection::setTrustedCertificateFile("");
    DeviceRootTest::TearDown();
  }
  static void useReportServer(const std::string& base) {
    GADEndpoints endpoints = GADEndpoints::current();
    endpoints.adReportServer = base;
    GADEndpoints::setForTesting(endpoints);
  }

  kw::testing::LocalHttpServer server_{kw::testing::LocalHttpServer::Scheme::Https};
};

TEST_F(BadAdReportTest, TheDebugTextArrivesAsJSONWithBadBytesReplaced) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    kw::Value header;
  };
  const Case cases[] = {
      {"plain text", "creative 42 \"quoted\"\nline", kw::Value("creative 42 \"quoted\"\nline")},
      {"no text", std::nullopt, kw::Value()},
      {"invalid UTF-8", std::string("ab\xFF\xC3(c\xE2\x82"), kw::Value("ab\uFFFD\uFFFD(c\uFFFD")},
  };
  auto reporter = std::make_shared<GADBadAdUtil>();
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reporter->reportBadAd(c.text);
    ++sent;
    // Waiting for the count to equal the number of reports sent so far shows that each report
    // makes exactly one request.
    ASSERT_TRUE(waitFor([&] { return server_.requestCount() == sent; }));
    const kw::testing::RecordedRequest request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/s/reportAd");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    auto body = kw::parseJson(request.body, {});
    ASSERT_TRUE(body.ok()) << request.body;
    // Without text the debugHeader is expected as JSON null; invalid bytes are expected replaced
    // by U+FFFD.
    EXPECT_EQ(body.value(), kw::Value(kw::Dictionary{{"debugHeader", c.header}}));
    // JSON escapes newlines inside strings, so a raw newline in the body can only come from
    // formatting.
    EXPECT_NE(request.body.find('\n'), std::string::npos) << "pretty-printed";
  }
}

TEST_F(BadAdReportTest, TheStoredReportPathWinsOnlyWhenItIsAnHttpsURL) {
  struct Case {
    const char* what;
    kw::Value stored;
    std::string expected;
  };
  // The address used whenever the stored path is not accepted.
  const std::string fallback = server_.url("/s/reportAd");
  const Case cases[] = {
      {"nothing stored", kw::Value(), fallback},
      {"empty", kw::Value(""), fallback},
      {"https", kw::Value("https://reports.example.localhost/bad"),
       "https://reports.example.localhost/bad"},
      {"plain http", kw::Value("http://reports.example.localhost/bad"), fallback},
      {"not a URL", kw::Value("::"), fallback},
      {"not text", kw::Value(int64_t{7}), fallback},
  };
  auto& defaults = kw::UserDefaults::standard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored.isNull())
      defaults.removeObjectForKey("bad_ad_report_path");
    else
      defaults.setObject(c.stored, "bad_ad_report_path");
    // value_or makes a missing URL comparable and readable in a failure message.
    EXPECT_EQ(GADBadAdUtil::badAdURL().value_or("(none)"), c.expected);
  }
  defaults.removeObjectForKey("bad_ad_report_path");
  // Without any https endpoint there is nowhere to send a report, and nothing is sent.
  useReportServer("");
  EXPECT_EQ(GADBadAdUtil::badAdURL(), std::nullopt);
  auto reporter = std::make_shared<GADBadAdUtil>();
  reporter->reportBadAd(std::string("text"));
  EXPECT_EQ(reporter->connection(), nullptr);
}

TEST_F(BadAdReportTest, ASecondReportLeavesTheFirstToFinishUnobserved) {
  auto reporter = std::make_shared<GADBadAdUtil>();
  reporter->reportBadAd(std::string("first"));
  auto first = reporter->connection();
  ASSERT_TRUE(first);
  // A second report replaces the reporter's connection while the first has not finished.
  reporter->reportBadAd(std::string("second"));
  auto second = reporter->connection();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->delegate(), reporter);
  // Nothing has turned the main run loop: the first is still under way, and goes on.
  EXPECT_TRUE(first->isInProgress());
  // The first connection loses its delegate but is kept in the unobserved list, so it keeps
  // running to completion.
  EXPECT_EQ(first->delegate(), nullptr);
  EXPECT_EQ(reporter->unobservedConnections(),
            std::vector<std::shared_ptr<GADURLConnection>>{first});
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 2; }));
  // A multiset because the two requests may reach the server in either order.
  std::multiset<std::string> bodies;
  for (const auto& request : server_.requests()) {
    auto body = kw::parseJson(request.body, {});
    ASSERT_TRUE(body.ok());
    bodies.insert(body.value()["debugHeader"].stringValue());
  }
  EXPECT_EQ(bodies, (std::multiset<std::string>{"first", "second"}));
}

}  // namespace
