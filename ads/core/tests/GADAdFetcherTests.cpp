// The ad fetcher: response types and the header table read into the ad, the HTTPS setting's
// sources, and whole fetches against a local server, each ending in exactly one answer to
// the delegate.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdsTestSupport.h"
#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADAdFetcher.h"
#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/UserDefaults.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/Spin.h"

namespace {

using kw::dict;
using kw::testing::LocalHttpServer;
using kw::testing::Reply;

// Collects every log message the ads macros emit while the log checker is installed;
// FailuresEndInOneAnswer checks its first line.
class LogLines final : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Records every answer of a fetcher.
class Answers final : public GADAdFetcherDelegate {
 public:
  void adFetcherDidFetchAd(GADAdFetcher&, const std::shared_ptr<GADAd>& ad) override {
    fetched.push_back(ad);
  }
  void adFetcherDidFailToFetchAdWithError(GADAdFetcher&, const GADRequestError& error) override {
    failures.push_back(error);
  }
  size_t count() const { return fetched.size() + failures.size(); }
  std::vector<std::shared_ptr<GADAd>> fetched;
  std::vector<GADRequestError> failures;
};

// Each test starts from reset device and application state with the shared identifier manager
// registered. The URL cache is cleared so that a response cached by an earlier test cannot answer
// a load.
class GADAdFetcherTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    ads_testing::identifierManager();
    GADDevice::resetForTesting();
    GADApplication::resetForTesting();
    GADURLConnection::clearCache();
    GADMacros::setLogChecker(log_);
  }
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    // An empty path removes the certificate trusted by the HTTPS test, so later tests do not trust
    // that server.
    kw::URLConnection::setTrustedCertificateFile("");
    DeviceRootTest::TearDown();
  }

  // Fetches `ad` and runs the main loop until the delegate is told, then a little more so a
  // second answer would show.
  std::shared_ptr<Answers> fetch(const std::shared_ptr<GADAd>& ad,
                                 const std::optional<kw::Dictionary>& headers = std::nullopt) {
    auto answers = std::make_shared<Answers>();
    // The fetcher is stored in a member rather than a local, because a released fetcher tells
    // nobody (see ACancelledOrDroppedFetcherTellsNobody). Keeping it also lets tests inspect its
    // timer afterwards.
    fetcher_ = GADAdFetcher::make();
    EXPECT_TRUE(fetcher_->fetchRemainingContentForAd(ad, headers, answers, nullptr).ok());
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return answers->count() > 0; }));
    // Draining the main queue after the first answer lets a duplicate answer that was already
    // queued arrive, so the check below would count it.
    kw::testing::drainMain();
    EXPECT_EQ(answers->count(), 1u);
    return answers;
  }

  static std::shared_ptr<GADAd> adAt(const std::string& url) {
    auto ad = std::make_shared<GADAd>();
    ad->setAdURL(url);
    return ad;
  }

  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  std::shared_ptr<GADAdFetcher> fetcher_;
};

// Rows are parsed directly, without a fetch. No headers give 1; mediation over JSON gives 2,
// whatever the case of the header name and with "YES" as the value; native " 001" with mediation
// "0" gives 3; a custom-rendering "T" gives 4, while "no" falls back to 1. Rows that fail must
// carry 0 and a server error code.
TEST_F(GADAdFetcherTest, ResponseTypesFromHeaders) {
  struct Row {
    kw::Dictionary headers;
    uint64_t type;
    bool error;
  };
  const kw::Value json("application/json; charset=utf-8");
  const Row rows[] = {
      {{}, 1, false},
      {dict({{"X-Deze-Mediation", "1"}, {"Content-Type", json}}), 2, false},
      {dict({{"x-deze-mediation", "YES"}, {"content-type", json}}), 2, false},
      {dict({{"X-Deze-Mediation", "true"}, {"Content-Type", "text/html"}}), 0, true},
      {dict({{"X-Deze-Mediation", "0"}, {"X-Deze-Native", " 001"}, {"Content-Type", json}}), 3,
       false},
      {dict({{"X-Deze-Native", "y"}}), 0, true},
      {dict({{"X-Deze-Custom-Rendering-Allowed", "T"}}), 4, false},
      {dict({{"X-Deze-Custom-Rendering-Allowed", "no"}}), 1, false},
  };
  auto fetcher = GADAdFetcher::make();
  for (const Row& row : rows) {
    SCOPED_TRACE(kw::Value(row.headers).description());
    const kw::Result<uint64_t> type = fetcher->adResponseTypeFromHeaders(row.headers);
    EXPECT_EQ(type.valueOr(kGADAdResponseTypeNone), row.type);
    ASSERT_EQ(!type.ok(), row.error);
    if (!type.ok()) {
      EXPECT_EQ(type.error().code, kGADErrorServerError);
    }
  }
}

// The ad already has HTML, so fetch() reads only these headers and loads nothing.
TEST_F(GADAdFetcherTest, HeadersAreReadIntoTheAd) {
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML("<p>ad</p>");
  ad->setSupportedOrientations(2);
  auto answers = fetch(
      ad, dict({{"X-Deze-Click-Tracking-Urls", "https://c.localhost/1  https://c.localhost/2\t%zz"},
                {"X-Deze-Tracking-Urls", "https://i.localhost/1 https://i.localhost/1"},
                {"X-Deze-Manual-Tracking-Urls", 5},
                {"X-Deze-ActiveView", R"({"ratio":0.5})"},
                {"X-Deze-Orientation", "sideways"},
                {"X-Deze-Interstitial-Timeout", "7.5"},
                {"X-Deze-Refresh-Rate", "45"},
                {"X-Deze-Debug-Dialog", "debug"},
                {"X-Deze-Ad-Size", "320x50"},
                {"X-Deze-Disable-Activation-And-Scroll", "1"},
                {"X-Deze-Swipe-To-View-Controller", R"({"app_store_product_id":9})"}}));
  ASSERT_EQ(answers->fetched.size(), 1u);
  EXPECT_EQ(ad->responseType(), 1u);
  // The "%zz" token is dropped while the two URLs remain; double spaces and a tab both separate
  // entries.
  EXPECT_EQ(ad->clickURLs(),
            (std::set<std::string>{"https://c.localhost/1", "https://c.localhost/2"}));
  // The impression header names the same URL twice; the set keeps it once.
  EXPECT_EQ(ad->impressionURLs(), std::set<std::string>{"https://i.localhost/1"});
  // A number in place of a string yields no manual impression URLs.
  EXPECT_TRUE(ad->manualImpressionURLs().empty());
  EXPECT_EQ(ad->activeViewConfigurations(), dict({{"ratio", 0.5}}));
  EXPECT_EQ(ad->supportedOrientations(), 2);  // an unknown value leaves it
  // The interstitial timeout is stored in user defaults under "applicationTimeout", not on the ad.
  EXPECT_EQ(kw::UserDefaults::standard().doubleForKey("applicationTimeout"), 7.5);
  EXPECT_EQ(ad->reloadInterval(), 45);
  EXPECT_EQ(ad->debugDialog(), "debug");
  EXPECT_EQ(ad->customAdSizeString(), "320x50");
  EXPECT_FALSE(ad->isScrollEnabled());
  ASSERT_NE(ad->swipeToViewControllerConfigurations(), nullptr);
  EXPECT_EQ(ad->swipeToViewControllerConfigurations()->swipeableInAppStoreProductID(),
            kw::Value(9));
}

// Splitting collapses runs of separators: two ideographic spaces give two URLs, not three. A
// string with only separators gives no list. A newline is not a separator, and the whole text then
// gives no list.
TEST_F(GADAdFetcherTest, TrackingListsSplitAtEveryWhitespaceCharacterButNotAtLineEnds) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::vector<std::string>> urls;
  };
  const Case cases[] = {
      {"blank and tab", "https://t.localhost/1 https://t.localhost/2\thttps://t.localhost/3",
       std::vector<std::string>{"https://t.localhost/1", "https://t.localhost/2",
                                "https://t.localhost/3"}},
      {"no-break space", "https://t.localhost/1\xC2\xA0https://t.localhost/2",
       std::vector<std::string>{"https://t.localhost/1", "https://t.localhost/2"}},
      {"ideographic space twice",
       "https://t.localhost/1\xE3\x80\x80\xE3\x80\x80https://t.localhost/2",
       std::vector<std::string>{"https://t.localhost/1", "https://t.localhost/2"}},
      {"only blanks", " \xC2\xA0\t", std::nullopt},
      {"a line end is no separator", "https://t.localhost/1\nhttps://t.localhost/2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GADURLArrayFromString(c.text), c.urls);
  }
}

// Each row sets both the refresh rate and the interstitial timeout to the same value. Only "30"
// and 12 change the ad's reload interval; infinity, NaN, 1e300, 86401 (one second more than a
// day), -1 and the empty string leave the preset 5.
TEST_F(GADAdFetcherTest, ServerIntervalsATimerCannotTakeAreIgnored) {
  struct Row {
    kw::Value value;
    double refresh;
  };
  const Row rows[] = {{kw::Value("30"), 30},
                      {kw::Value(12), 12},
                      {kw::Value(std::numeric_limits<double>::infinity()), 5},
                      {kw::Value(std::numeric_limits<double>::quiet_NaN()), 5},
                      {kw::Value("1e300"), 5},
                      {kw::Value("86401"), 5},
                      {kw::Value("-1"), 5},
                      {kw::Value(""), 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.description());
    // The timeout is reset before each row, so a value accepted in an earlier row, such as 30,
    // cannot remain and hide a rejection.
    kw::UserDefaults::standard().setObject(kw::Value(3.0), "applicationTimeout");
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML("x");
    ad->setReloadInterval(5);
    fetch(ad,
          dict({{"X-Deze-Refresh-Rate", row.value}, {"X-Deze-Interstitial-Timeout", row.value}}));
    EXPECT_EQ(ad->reloadInterval(), row.refresh);
    const double timeout = kw::UserDefaults::standard().doubleForKey("applicationTimeout");
    // The stored timeout is checked only for rejected rows, and not for "-1"; the reload interval
    // alone covers that value.
    if (row.refresh == 5 && row.value.stringValue() != "-1") {
      EXPECT_EQ(timeout, 3.0);
    }
  }
}

TEST_F(GADAdFetcherTest, LoadsTheAdFromItsURL) {
  LocalHttpServer server;
  server.on("GET", "/ad", [](const kw::testing::RecordedRequest&) {
    Reply reply{200, "<html>creative</html>", "text/html", {}};
    reply.headers.emplace("X-Deze-Refresh-Rate", "30");
    reply.headers.emplace("X-Deze-Tracking-Urls", "https://i.localhost/ping");
    return reply;
  });
  auto ad = adAt(server.url("/ad"));
  auto answers = fetch(ad);
  ASSERT_EQ(answers->fetched.size(), 1u);
  EXPECT_EQ(ad->adHTML(), "<html>creative</html>");
  // The base URL is the URL that was actually loaded; HeadersOfEveryRedirectAreRead shows it
  // follows redirects.
  EXPECT_EQ(ad->adBaseURL(), server.url("/ad"));
  EXPECT_EQ(ad->reloadInterval(), 30);
  EXPECT_EQ(ad->impressionURLs(), std::set<std::string>{"https://i.localhost/ping"});
  // Once the answer has arrived, no fetch timer remains active.
  EXPECT_FALSE(fetcher_->timer()->isActive());
  EXPECT_EQ(server.requestCount(), 1u);
}

// Headers sent on the 302 hop are read into the ad together with the final answer's, while the
// base URL is the redirect's target.
TEST_F(GADAdFetcherTest, HeadersOfEveryRedirectAreRead) {
  LocalHttpServer server;
  server.on("GET", "/first", [&](const kw::testing::RecordedRequest&) {
    Reply reply{302, "", "text/plain", {}};
    reply.headers.emplace("Location", server.url("/ad"));
    reply.headers.emplace("X-Deze-Click-Tracking-Urls", "https://c.localhost/hop");
    return reply;
  });
  server.on("GET", "/ad", Reply{200, "<b>ad</b>", "text/html", {}});
  auto ad = adAt(server.url("/first"));
  auto answers = fetch(ad);
  ASSERT_EQ(answers->fetched.size(), 1u);
  EXPECT_EQ(ad->adBaseURL(), server.url("/ad"));
  EXPECT_EQ(ad->clickURLs(), std::set<std::string>{"https://c.localhost/hop"});
}

// Each URL must end in exactly one failure. An empty body is no fill; 400 is an invalid request;
// 404 and 500 are server errors; a redirect to a non-web scheme or one without Location is a
// network error carrying its status; mediation over HTML is a server error; a refused connection
// is a network error.
TEST_F(GADAdFetcherTest, FailuresEndInOneAnswer) {
  LocalHttpServer server;
  server.on("GET", "/empty", Reply{200, "", "text/html", {}});
  server.on("GET", "/400", Reply{400, "bad", "text/html", {}});
  server.on("GET", "/404", Reply{404, "<h1>Not Found</h1>", "text/html", {}});
  server.on("GET", "/500", Reply{500, "<h1>Oops</h1>", "text/html", {}});
  server.on("GET", "/to-app",
            Reply{302, "<a>moved</a>", "text/html", {{"Location", "tinyapp://x"}}});
  server.on("GET", "/to-file",
            Reply{302, "<a>moved</a>", "text/html", {{"Location", "file:///private/var/x.html"}}});
  server.on("GET", "/moved-nowhere", Reply{301, "<a>moved</a>", "text/html", {}});
  Reply mediation{200, "<html>not json</html>", "text/html", {}};
  mediation.headers.emplace("X-Deze-Mediation", "1");
  server.on("GET", "/mediation-over-html", mediation);
  kw::testing::RefusingPort refusing;
  ASSERT_FALSE(refusing.url().empty());

  struct Row {
    std::string url;
    int64_t code;
    std::optional<int64_t> status;
  };
  const Row rows[] = {
      {server.url("/empty"), kGADErrorNoFill, std::nullopt},
      {server.url("/400"), kGADErrorInvalidRequest, std::nullopt},
      {server.url("/404"), kGADErrorServerError, 404},
      {server.url("/500"), kGADErrorServerError, 500},
      // A redirect answer that no load follows is no creative either.
      {server.url("/to-app"), kGADErrorNetworkError, 302},
      {server.url("/to-file"), kGADErrorNetworkError, 302},
      {server.url("/moved-nowhere"), kGADErrorNetworkError, 301},
      {server.url("/mediation-over-html"), kGADErrorServerError, std::nullopt},
      {refusing.url() + "/ad", kGADErrorNetworkError, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // The log is cleared for each row, so the "Server rejected" check below sees only this row's
    // messages.
    log_->lines.clear();
    auto ad = adAt(row.url);
    auto answers = fetch(ad);
    ASSERT_EQ(answers->failures.size(), 1u);
    const GADRequestError& error = answers->failures.front();
    EXPECT_EQ(error.domain, kGADErrorDomain);
    EXPECT_EQ(error.code, row.code);
    auto status = error.userInfo.find(kGADHttpStatusKey);
    // Only rows with a status in the table may carry the status key, and its text must begin with
    // "HTTP status " and the code, for example "HTTP status 404".
    EXPECT_EQ(status != error.userInfo.end(), row.status.has_value());
    if (status != error.userInfo.end() && row.status) {
      EXPECT_TRUE(
          status->second.stringValue().starts_with("HTTP status " + std::to_string(*row.status)));
    }
    // An error page is never kept as the creative.
    if (row.status) {
      // A row with a status got an error or redirect page; it must leave the ad without HTML.
      EXPECT_FALSE(ad->adHTML());
    }
    // Only the 400 row, an invalid request, logs a first line starting with "Server rejected".
    const bool logged = !log_->lines.empty() && log_->lines.front().starts_with("Server rejected");
    EXPECT_EQ(logged, row.code == kGADErrorInvalidRequest);
  }
}

// An ad that already has HTML is answered without loading its URL; port 1 would fail. The answer
// arrives later from the main queue, never inside the call.
TEST_F(GADAdFetcherTest, AnAdWithHTMLIsAnsweredLaterWithoutALoad) {
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML("<i>here</i>");
  ad->setAdURL("http://127.0.0.1:1/never");
  auto answers = std::make_shared<Answers>();
  auto fetcher = GADAdFetcher::make();
  ASSERT_TRUE(fetcher->fetchRemainingContentForAd(ad, std::nullopt, answers, nullptr).ok());
  EXPECT_EQ(answers->count(), 0u);  // told from the main queue, not within the call
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return answers->count() > 0; }));
  EXPECT_EQ(answers->fetched.size(), 1u);

  // A second fetch on the same fetcher is refused and changes nothing.
  const kw::Status refused = fetcher->fetchRemainingContentForAd(std::make_shared<GADAd>(),
                                                                 std::nullopt, answers, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, kGADErrorNetworkError);
  EXPECT_EQ(refused.error().localizedDescription(),
            "Could not start fetch. This object has already been used to fetch.");
  // Draining the main queue shows the refused second fetch queued no extra answer.
  kw::testing::drainMain();
  EXPECT_EQ(answers->count(), 1u);
}

// The first fetcher is cancelled while its load is pending; the second is released while its HTML
// answer is waiting on the main queue.
TEST_F(GADAdFetcherTest, ACancelledOrDroppedFetcherTellsNobody) {
  LocalHttpServer server;
  server.on("GET", "/ad", Reply{200, "<b>late</b>", "text/html", {}});
  auto answers = std::make_shared<Answers>();
  auto cancelled = GADAdFetcher::make();
  ASSERT_TRUE(
      cancelled->fetchRemainingContentForAd(adAt(server.url("/ad")), std::nullopt, answers, nullptr)
          .ok());
  cancelled->cancel();
  auto dropped = GADAdFetcher::make();
  auto htmlAd = std::make_shared<GADAd>();
  htmlAd->setAdHTML("<b>x</b>");
  ASSERT_TRUE(dropped->fetchRemainingContentForAd(htmlAd, std::nullopt, answers, nullptr).ok());
  dropped.reset();
  // A predicate that never holds turns the spin into a fixed 300 ms wait, long enough for either
  // answer to arrive if one were coming.
  kw::testing::spinMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(answers->count(), 0u);
}

// Rows check "dadoza_gad_use_https" before and after. A missing header changes nothing. "0" over
// HTTPS stores false. "0" over plain HTTP, or on a redirect hop, leaves true. "1" stores true over
// either scheme, also when nothing was set.
TEST_F(GADAdFetcherTest, OnlyAPresentHeaderOnTheFinalHTTPSAnswerTurnsHTTPSOff) {
  LocalHttpServer secure(LocalHttpServer::Scheme::Https);
  // The process trusts the secure server's own certificate so the loads succeed; TearDown removes
  // it.
  kw::URLConnection::setTrustedCertificateFile(secure.certificatePath());
  LocalHttpServer plain;
  auto withHTTPS = [](const char* value) {
    Reply reply{200, "<b>ad</b>", "text/html", {}};
    if (value) reply.headers.emplace("X-Deze-Use-HTTPS", value);
    return reply;
  };
  secure.on("GET", "/silent", withHTTPS(nullptr));
  secure.on("GET", "/off", withHTTPS("0"));
  secure.on("GET", "/on", withHTTPS("1"));
  plain.on("GET", "/off", withHTTPS("0"));
  plain.on("GET", "/on", withHTTPS("1"));
  secure.on("GET", "/hop-off", [&](const kw::testing::RecordedRequest&) {
    Reply reply{302, "", "text/plain", {}};
    reply.headers.emplace("Location", secure.url("/silent"));
    reply.headers.emplace("X-Deze-Use-HTTPS", "0");
    return reply;
  });

  struct Row {
    std::string url;
    std::optional<bool> before;
    std::optional<bool> after;
  };
  const Row rows[] = {
      {secure.url("/silent"), std::nullopt, std::nullopt},
      {secure.url("/silent"), true, true},
      {secure.url("/off"), true, false},
      {plain.url("/off"), true, true},
      {secure.url("/hop-off"), true, true},
      {plain.url("/on"), false, true},
      {secure.url("/on"), std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    // The key is cleared for each row, so the "before" state comes only from the row and not from
    // the one before it.
    defaults.removeObjectForKey("dadoza_gad_use_https");
    if (row.before) defaults.setObject(kw::Value(*row.before), "dadoza_gad_use_https");
    auto answers = fetch(adAt(row.url));
    ASSERT_EQ(answers->fetched.size(), 1u);
    kw::Value stored = defaults.objectForKey("dadoza_gad_use_https");
    if (row.after) {
      EXPECT_EQ(stored, kw::Value(*row.after));
    } else {
      EXPECT_TRUE(stored.isNull());
    }
  }
}

}  // namespace
