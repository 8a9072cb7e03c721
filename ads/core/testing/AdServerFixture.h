// AdServerFixture: the ad server for tests of the ads library. An HTTPS LocalHttpServer on
// 127.0.0.1 whose certificate the process trusts (URLConnection::setTrustedCertificateFile)
// and which GADEndpoints names as the ad server while the fixture lives. It serves the SDK core
// page, ad responses with chosen headers under "/ad", creatives under "/creative/" and pings
// under "/ping/", and records every request.
//
// The core page is our own: DEZE_getSdkConstants answers "loadSdkConstants" with the fixture's
// constants, DEZE_buildAdURL answers by gmsg as the request's "extras" key "core_answer" says:
//   "url" (default)  "loadAdURL" with the fixture's ad URL for the request ID
//   "errors"         "loadAdURL" with that URL and "errors"
//   "ad"             "loadAd" with a whole ad (its "ad_url" the ad URL; "refresh_rate" from
//                    the extras key of that name) and headers {"X-Deze-Fixture": "1"}
//   "unreadable"     "loadAd" whose "ad" is not JSON
//   "invalid"        "invalidRequest"
//   "late"           nothing until DEZE_sendLateAnswers() is evaluated in the page
//   "never"          nothing
// Requests without that key get the answer DEZE_defaultAnswer names ("url" unless a test sets
// it through runInCorePage()); ad URLs begin with DEZE_base, the fixture's base URL.
// Both calls, and every DEZE_updateActiveView(...) of a Vodira Dira monitor, keep what they
// received in DEZE_received (see receivedByCorePage()); events sent to the page are kept in
// DEZE_events (eventsReceivedByCorePage()). The page decides viewability as a real core would:
// a change of a unit's "isVisible" is sent back as "visibilityChanged", its last report as
// "untrackActiveViewUnit".
//
// It also serves an MRAID implementation of its own for each kind of ad
// ("/mraid/v1/mraid_app_banner.js", "..._interstitial.js", "..._expanded_banner.js"), named
// by the constants unless a test names others: "mraid" with "ready" and "viewableChange"
// events and kind, getState, isViewable.
//
// Make it in the test's main thread; thread-safe as LocalHttpServer is.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/testing/LocalHttpServer.h"

class AdServerFixture {
 public:
  static constexpr const char* kCorePagePath = "/mads/static/sdk/native/sdk-core-v40.html";

  AdServerFixture();
  ~AdServerFixture();
  AdServerFixture(const AdServerFixture&) = delete;
  AdServerFixture& operator=(const AdServerFixture&) = delete;

  kw::testing::LocalHttpServer& server() { return server_; }
  std::string baseUrl() const { return server_.baseUrl(); }
  std::string corePageURL() const { return server_.url(kCorePagePath); }
  // The ad URL the core page answers for `requestID`.
  std::string adURLForRequestID(const std::string& requestID) const;

  // The constants DEZE_getSdkConstants answers with (strings), beside the three MRAID paths
  // of the fixture's scripts, which a key of the same name replaces.
  void setConstants(kw::Dictionary constants);
  // The status the core page is served with (200 by default).
  void setCorePageStatus(int status);
  size_t corePageFetchCount() const;
  // While held, a request for the core page waits for its answer (tests that must attach
  // something before the first ad can arrive); the destructor releases it too.
  void holdCorePage();
  void releaseCorePage();
  // The reply of "/ad".
  void setAdReply(kw::testing::Reply reply);
  // Requests that arrived for `path` (exact, without the query).
  std::vector<kw::testing::RecordedRequest> requestsFor(const std::string& path) const;
  // Whether a request for `path` arrived with the query item "ad" set to `number`.
  bool requestedForAd(const std::string& path, int number) const;

  // The answer of "/ad" for a creative numbered `number` that, `loopAfterMs` after its page
  // has loaded, asks for "/creative/looping?ad=<number>" and then never yields; its impression
  // goes to "/ping/impression?ad=<number>", and the next ad comes after `refresh` seconds.
  kw::testing::Reply loopingAd(int number, int loopAfterMs, const std::string& refresh) const;

  // What the active SDK core page received, in order: [{"call", "argument"}...]; null when the
  // page cannot tell. Main thread.
  static kw::Value receivedByCorePage();
  // Evaluates `script` in the active SDK core page; its result read as JSON (null when the
  // page cannot tell). Main thread.
  static kw::Value runInCorePage(const std::string& script);
  // The events the active SDK core page was sent (DEZE_ReceiveMessage), in order:
  // [{"name", "info"}...]; null when the page cannot tell. Main thread.
  static kw::Value eventsReceivedByCorePage();
  // Sends the answers the page held back ("late"); main thread.
  static void sendLateAnswers();

 private:
  std::string corePageHTML() const;
  kw::Dictionary constantsServed() const;

  mutable std::mutex mutex_;
  kw::Dictionary constants_;
  kw::Dictionary defaultConstants_;
  int corePageStatus_ = 200;
  bool corePageHeld_ = false;
  std::condition_variable corePageReleased_;
  kw::testing::Reply adReply_;
  // Last, so that it stops serving before what its handlers read goes away.
  kw::testing::LocalHttpServer server_{kw::testing::LocalHttpServer::Scheme::Https};
};
