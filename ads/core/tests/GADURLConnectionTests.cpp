// The ads library's URL connection: expiration dates from real header sets, cache keys,
// loads against a local server (bodies of any status, posts, redirects ruled by the delegate,
// failures, oversized bodies, a factory that makes nothing) and the memory cache, on a
// manual clock.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADMNSURLConnectionFactory.h"
#include "ads/core/fetching/GADURLConnection.h"
#include "ads/core/public/GADRequestError.h"
#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;

// 2026-01-01 00:00:00 UTC, the manual clock's start, and the same instant as an HTTP date.
constexpr double kStart = 1767225600.0;
// Serving this as the "Date" header makes max-age count from kStart rather than from the advanced
// now, so each case shows which base the code picked.
constexpr const char* kStartText = "Thu, 01 Jan 2026 00:00:00 GMT";

// Every case gets status 200, so only the header fields decide whether an expiration date comes
// out.
kw::HTTPURLResponse responseWith(std::vector<std::pair<std::string, std::string>> headers) {
  kw::HTTPURLResponse response;
  response.statusCode = 200;
  for (auto& [name, value] : headers) response.headerFields.emplace(name, value);
  return response;
}

TEST(GADURLConnectionTest, ExpirationDatesFollowTheCachingHeaders) {
  kw::ScopedManualClock clock;  // now is kStart
  // With now at kStart + 100, a result of kStart + 300 can only come from the server's date, and
  // kStart + 400 only from now.
  clock.advanceSeconds(100);    // the server's "Date" lags 100 s behind
  const double now = kStart + 100;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty want means gad_expirationDate must give no date at all for these headers.
    std::optional<double> want;
  };
  // Trace of the Expires cases: Date is kStart and Expires is kStart + 10, so the lifetime is 10
  // s, and it is added to now, giving kStart + 110 rather than kStart + 10. A lifetime of zero,
  // such as max-age 0 or Expires equal to Date, gives no date.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"max-age from the server's date",
       {{"Date", kStartText}, {"Cache-Control", "max-age=300"}},
       kStart + 300},
      {"max-age from now without a date", {{"Cache-Control", "public, max-age=300"}}, now + 300},
      {"max-age 0", {{"Cache-Control", "max-age=0"}}, std::nullopt},
      {"negative max-age", {{"Cache-Control", "max-age=-5"}}, std::nullopt},
      {"huge max-age is held at its bound",
       {{"Date", kStartText}, {"Cache-Control", "max-age=99999999999999999999999"}},
       kStart + static_cast<double>(kGADMaximumCacheAgeSeconds)},
      {"no-store wins over Expires",
       {{"Cache-Control", "no-store"}, {"Expires", "Thu, 01 Jan 2026 01:00:00 GMT"}},
       std::nullopt},
      {"no-cache pragma wins over max-age",
       {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=300"}},
       std::nullopt},
      {"unreadable max-age falls back to Expires",
       {{"Date", kStartText},
        {"Cache-Control", "max-age=soon"},
        {"Expires", "Thu, 01 Jan 2026 00:00:10 GMT"}},
       now + 10},
      {"Expires equal to Date", {{"Date", kStartText}, {"Expires", kStartText}}, std::nullopt},
      {"Expires in another HTTP form",
       {{"Date", kStartText}, {"Expires", "Thursday, 01-Jan-26 00:00:10 GMT"}},
       now + 10},
      {"unreadable Expires", {{"Date", kStartText}, {"Expires", "0"}}, std::nullopt},
      {"unreadable Date", {{"Date", "yesterday"}, {"Cache-Control", "max-age=300"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<kw::Date> got = gad_expirationDate(responseWith(c.headers));
    // ASSERT ends the case on a presence mismatch, so the dereference below only runs when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // EXPECT_DOUBLE_EQ allows a few units of rounding in the last place, since the date is built
      // by floating-point addition.
      EXPECT_DOUBLE_EQ(got->secondsSince1970, *c.want);
    }
  }
}

// Only host, path and the slotname parameter feed the key: a and b differ in correlator, u_w and
// parameter order, yet their keys match.
TEST(GADURLConnectionTest, CacheKeysJoinHostPathAndSlotName) {
  const std::string a = GADURLConnection::cacheKeyForURL(
      "https://ads.localhost/mads/gma?slotname=unit-1&correlator=1&u_w=320");
  const std::string b = GADURLConnection::cacheKeyForURL(
      "https://ads.localhost/mads/gma?correlator=2&slotname=unit-1");
  EXPECT_EQ(a, b);
  // The key has a fixed length of 32 characters whatever the URL's length.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, GADURLConnection::cacheKeyForURL("https://ads.localhost/mads/gma?slotname=unit-2"));
  EXPECT_NE(a,
            GADURLConnection::cacheKeyForURL("https://other.localhost/mads/gma?slotname=unit-1"));
  // Without a slot name the whole URL is the key.
  EXPECT_NE(GADURLConnection::cacheKeyForURL("https://ads.localhost/x?a=1"),
            GADURLConnection::cacheKeyForURL("https://ads.localhost/x?a=2"));
}

// Records every call as a line; answers redirects and caching as told.
class Recorder : public GADURLConnectionDelegate {
 public:
  // Returned as the answer to each redirect question; the default Status lets the "/hop" redirect
  // go ahead, as the load cases show.
  kw::Status veto;
  // The answer given to every connectionLoadShouldUseCachedResponse call.
  bool useCache = false;
  // One line per delegate call, in order; tests compare the whole vector, so any extra or missing
  // call fails them.
  std::vector<std::string> events;
  // Stays empty when the finished load's bytes could not be read as text, as in the "/binary"
  // case.
  std::optional<std::string> body;
  std::string baseURL;
  kw::Status error;

  kw::Status connectionShouldRedirectToURL(GADURLConnection&, const std::string& url) override {
    events.push_back("redirect? " + url);
    return veto;
  }
  void connectionLoadDidReceiveRedirectResponse(GADURLConnection&,
                                                const kw::HTTPURLResponse& r) override {
    events.push_back("redirected " + std::to_string(r.statusCode));
  }
  bool connectionLoadShouldUseCachedResponse(GADURLConnection&,
                                             const kw::HTTPURLResponse& r) override {
    events.push_back("cache? " + std::to_string(r.statusCode));
    return useCache;
  }
  void connectionLoadDidReceiveCachedResponse(GADURLConnection&,
                                              const kw::HTTPURLResponse& r) override {
    events.push_back("cached " + std::to_string(r.statusCode));
  }
  void connectionLoadDidFinish(GADURLConnection&, const std::optional<std::string>& text,
                               const std::string& url) override {
    events.push_back("finished");
    body = text;
    baseURL = url;
  }
  void connectionLoadDidFail(GADURLConnection&, const kw::Status& e, int64_t status) override {
    events.push_back("failed " + std::to_string(status));
    error = e;
  }
  // The loop in load() stops on this, so a load that never finishes or fails makes spinMainUntil
  // report failure.
  bool ended() const {
    return !events.empty() && (events.back() == "finished" || events.back().starts_with("failed"));
  }
};

// Builds the canned answer the local server sends for a registered method and path.
Reply reply(int status, std::string body, std::multimap<std::string, std::string> headers = {}) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class GADURLConnectionLoadTest : public ::testing::Test {
 protected:
  // The tests below read this User-Agent back from the server's recorded requests.
  void SetUp() override { GADDevice::currentDevice().setUserAgentString("KernwellTest/1.0"); }

  // Starts `url` on `connection` (its recorder emptied) and runs the main loop until the delegate
  // heard the end.
  std::shared_ptr<Recorder> load(const std::string& url,
                                 std::shared_ptr<GADURLConnection> connection = nullptr,
                                 std::shared_ptr<Recorder> recorder = nullptr) {
    if (!connection) connection = GADURLConnection::make();
    if (!recorder) recorder = std::make_shared<Recorder>();
    // A recorder may be reused across loads, so only this load's events are compared.
    recorder->events.clear();
    // A refused start is recorded but the loop still runs, so it fails through spinMainUntil as
    // well.
    EXPECT_TRUE(connection->startWithURL(url, recorder).ok());
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
    return recorder;
  }

  LocalHttpServer server_;
};

// Statuses 404 and 500 still end in "finished", not "failed": the body of any status reaches the
// delegate.
TEST_F(GADURLConnectionLoadTest, BodiesOfEveryStatusArriveAsTextWithTheFinalURL) {
  server_.on("GET", "/ad", reply(200, "<html>ad</html>"));
  server_.on("GET", "/missing", reply(404, "<html>not here</html>"));
  server_.on("GET", "/broken", reply(500, "oops"));
  server_.on("GET", "/binary", reply(200, std::string("\xff\xfe\x00\x01", 4)));
  // The relative Location is resolved against the server, which is why the redirect question
  // carries the full server URL.
  server_.on("GET", "/hop", reply(302, "", {{"Location", "/ad"}}));
  // The delegate is still asked and told of the redirect response, but the load finishes on the
  // 302 itself.
  server_.on("GET", "/to-app", reply(302, "moved", {{"Location", "tinyapp://open"}}));
  struct Case {
    const char* path;
    std::vector<std::string> events;
    std::optional<std::string> body;
    const char* base;
  };
  const Case cases[] = {
      {"/ad", {"cache? 200", "finished"}, "<html>ad</html>", "/ad"},
      {"/missing", {"cache? 404", "finished"}, "<html>not here</html>", "/missing"},
      {"/broken", {"cache? 500", "finished"}, "oops", "/broken"},
      {"/binary", {"cache? 200", "finished"}, std::nullopt, "/binary"},
      {"/hop",
       {"redirect? " + server_.url("/ad"), "redirected 302", "cache? 200", "finished"},
       "<html>ad</html>",
       "/ad"},
      // A redirect to another scheme is never followed: the body is the redirect's own.
      {"/to-app",
       {"redirect? tinyapp://open", "redirected 302", "cache? 302", "finished"},
       "moved",
       "/to-app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto recorder = load(server_.url(c.path));
    EXPECT_EQ(recorder->events, c.events);
    EXPECT_EQ(recorder->body, c.body);
    EXPECT_EQ(recorder->baseURL, server_.url(c.base));
  }
  // Only the first recorded request is checked; every load in this test goes through the same
  // fixture setup.
  EXPECT_EQ(server_.requests().front().header("User-Agent"), "KernwellTest/1.0");
}

// Before any ad web view has navigated, a fresh device's first request already says who
// sends it: the device's web views' User-Agent.
TEST(GADURLConnectionFirstLoadTest, TheFirstRequestCarriesTheWebViewsUserAgent) {
  // No fixture runs here, so no User-Agent was set and the request shows the default one.
  LocalHttpServer server;
  server.on("GET", "/ad", reply(200, "<html>ad</html>"));
  auto recorder = std::make_shared<Recorder>();
  auto connection = GADURLConnection::make();
  ASSERT_TRUE(connection->startWithURL(server.url("/ad"), recorder).ok());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().front().header("User-Agent"),
            kw::webViewUserAgent(kw::DeviceProfile::current()));
}

TEST_F(GADURLConnectionLoadTest, APostCarriesItsBodyTypeAndLength) {
  server_.on("POST", "/report", reply(200, "ok"));
  auto connection = GADURLConnection::make();
  auto recorder = std::make_shared<Recorder>();
  const kw::Data body{'{', '}'};
  ASSERT_TRUE(
      connection->startWithURL(server_.url("/report"), body, "application/json", recorder).ok());
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return recorder->ended(); }));
  const RecordedRequest request = server_.requests().at(0);
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The length is the two bytes of body.
  EXPECT_EQ(request.header("Content-Length"), "2");
}

// The status in "failed" is the one received before the failure: -1 when no response had come, 200
// when the body overflowed after the headers.
TEST_F(GADURLConnectionLoadTest, FailuresCarryTheStatusSoFar) {
  server_.on("GET", "/hop", reply(302, "", {{"Location", "/ad"}}));
  server_.on("GET", "/huge", reply(200, std::string(kGADMaximumBodyBytes + 1, 'x')));
  server_.on("GET", "/fits", reply(200, std::string(kGADMaximumBodyBytes, 'x')));

  auto vetoing = std::make_shared<Recorder>();
  vetoing->veto = kw::Error::make("test", 7, "no");
  load(server_.url("/hop"), nullptr, vetoing);
  EXPECT_EQ(vetoing->events,
            (std::vector<std::string>{"redirect? " + server_.url("/ad"), "failed -1"}));
  EXPECT_EQ(vetoing->error.error().code, 7);

  // Nothing listens on port 1 of the loopback address, so the connection itself is refused.
  auto refused = load("http://127.0.0.1:1/ad");
  EXPECT_EQ(refused->events, (std::vector<std::string>{"failed -1"}));
  EXPECT_EQ(refused->error.error().code, kw::kURLErrorCannotConnectToHost);

  // An oversized body fails once it passes the bound; one at the bound is whole.
  auto huge = load(server_.url("/huge"));
  // Oversize is judged after the response arrives, so the cache question is still asked first.
  EXPECT_EQ(huge->events, (std::vector<std::string>{"cache? 200", "failed 200"}));
  EXPECT_EQ(huge->error.error().code, kw::kURLErrorDataLengthExceedsMaximum);
  auto fits = load(server_.url("/fits"));
  // A body of exactly kGADMaximumBodyBytes is delivered whole.
  EXPECT_EQ(fits->body->size(), kGADMaximumBodyBytes);
}

TEST_F(GADURLConnectionLoadTest, OneLoadAtATimeAndNothingAfterCancel) {
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  // Whenever opener is destroyed, even by an ASSERT leaving early, its deleter sets the promise
  // and frees the server handler blocked on it.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->set_value(); });
  // The handler holds back the reply until the gate opens, which keeps the load in progress.
  server_.on("GET", "/slow", [opened](const RecordedRequest&) {
    opened.wait();
    return reply(200, "late");
  });
  auto connection = GADURLConnection::make();
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(connection->startWithURL(server_.url("/slow"), recorder).ok());
  EXPECT_TRUE(connection->isInProgress());
  // While a load runs, a second start is refused with code 2 in kGADErrorDomain and does not
  // replace the first.
  const kw::Status refused = connection->startWithURL(server_.url("/other"), recorder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().domain, kGADErrorDomain);
  EXPECT_EQ(refused.error().code, 2);
  EXPECT_EQ(refused.error().localizedDescription(),
            "Ignoring -- Currently loading " + server_.url("/slow"));
  // Waiting for the request makes the cancel land mid-load, not before the request was sent.
  ASSERT_TRUE(server_.waitForRequests(1));
  connection->cancel();
  EXPECT_FALSE(connection->isInProgress());
  // The slow reply is released only after cancel, so any late answer would reach a cancelled
  // connection.
  opener.reset();
  server_.on("GET", "/next", reply(200, "next"));
  // Running the loop for a new load gives the cancelled one time to call its delegate; its
  // recorder staying empty shows that it never did.
  load(server_.url("/next"));  // a later load on the same loop ends; the cancelled one said nothing
  EXPECT_TRUE(recorder->events.empty());
}

class NoConnections : public GADMConnectionFactory {
 public:
  using GADMConnectionFactory::connectionWithRequest;
  std::shared_ptr<kw::URLConnection> connectionWithRequest(const kw::URLRequest&,
                                                           std::weak_ptr<kw::URLConnectionDelegate>,
                                                           bool) override {
    // Every request yields no connection.
    return nullptr;
  }
};

TEST_F(GADURLConnectionLoadTest, AFactoryThatMakesNothingFailsTheLoadWithinTheStart) {
  GADMNSURLConnectionFactory::setSharedFactory(std::make_shared<NoConnections>());
  auto connection = GADURLConnection::make();
  auto recorder = std::make_shared<Recorder>();
  // The start still reports success; the failure is delivered before it returns, with status -1
  // and an ok error.
  EXPECT_TRUE(connection->startWithURL(server_.url("/ad"), recorder).ok());
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed -1"}));
  EXPECT_TRUE(recorder->error.ok());
  // Puts nullptr in as the shared factory, so NoConnections is not left in place for later tests.
  GADMNSURLConnectionFactory::setSharedFactory(nullptr);
}

TEST_F(GADURLConnectionLoadTest, CachedAnswersAreServedUntilTheyExpire) {
  kw::ScopedManualClock clock;
  // Each server answer carries its count, so "config 1" after two loads proves the second came
  // from the cache.
  int served = 0;
  server_.on("GET", "/mads/gma", [&](const RecordedRequest&) {
    ++served;
    return reply(200, "config " + std::to_string(served), {{"Cache-Control", "max-age=300"}});
  });
  const std::string first = server_.url("/mads/gma?slotname=unit&correlator=1");
  // It differs from first only in correlator, so both share one cache key.
  const std::string second = server_.url("/mads/gma?slotname=unit&correlator=2");

  auto caching = std::make_shared<Recorder>();
  caching->useCache = true;
  auto connection = GADURLConnection::make();
  load(first, connection, caching);
  EXPECT_EQ(caching->body, "config 1");

  // The same object, caching now on, is answered from memory at once.
  caching->events.clear();
  // The events are checked straight after the start with no loop run, so a cached answer is
  // delivered within the start.
  EXPECT_TRUE(connection->startWithURL(second, caching).ok());
  EXPECT_EQ(caching->events, (std::vector<std::string>{"cached 200", "finished"}));
  EXPECT_EQ(caching->body, "config 1");
  EXPECT_FALSE(connection->isInProgress());

  // A fresh object asks the server, then takes the entry once its delegate allows caching.
  auto fresh = load(second, nullptr, caching);
  // The server is asked, since served reaches 2, and because the delegate allows caching the
  // cached response is delivered after the cache question.
  EXPECT_EQ(caching->events, (std::vector<std::string>{"cache? 200", "cached 200", "finished"}));
  EXPECT_EQ(served, 2);

  // Past its life the entry is dropped and the server answers again.
  clock.advanceSeconds(301);
  load(first, connection, caching);
  EXPECT_EQ(caching->events, (std::vector<std::string>{"cache? 200", "finished"}));
  // The body comes from a third server answer, not from the cache.
  EXPECT_EQ(caching->body, "config 3");
}

TEST_F(GADURLConnectionLoadTest, TheMemoryCacheKeepsAtMostItsCountOfEntries) {
  server_.on("GET", "/c", reply(200, "c", {{"Cache-Control", "max-age=300"}}));
  auto caching = std::make_shared<Recorder>();
  caching->useCache = true;
  // This makes kGADMemoryCacheCountLimit + 1 distinct keys through n, one more than the limit.
  for (size_t i = 0; i <= GADURLConnection::kGADMemoryCacheCountLimit; ++i) {
    load(server_.url("/c?n=" + std::to_string(i)), nullptr, caching);
  }
  // The oldest entry, n=0, was pushed out while the newest was kept.
  EXPECT_FALSE(GADURLConnection::cachedResponseInMemoryForKey(
      GADURLConnection::cacheKeyForURL(server_.url("/c?n=0"))));
  EXPECT_TRUE(GADURLConnection::cachedResponseInMemoryForKey(GADURLConnection::cacheKeyForURL(
      server_.url("/c?n=" + std::to_string(GADURLConnection::kGADMemoryCacheCountLimit)))));
  // After clearCache no earlier entry can be found, even one that was never evicted.
  GADURLConnection::clearCache();
  EXPECT_FALSE(GADURLConnection::cachedResponseInMemoryForKey(
      GADURLConnection::cacheKeyForURL(server_.url("/c?n=1"))));
}

}  // namespace
