#include "ads/core/testing/AdServerFixture.h"

#include <algorithm>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "platform/foundation/Json.h"
#include "platform/net/URLConnection.h"

namespace {

constexpr const char* kCorePageScript = R"JS(
var DEZE_received = [];
var DEZE_defaultAnswer = 'url';
var DEZE_late = [];
var DEZE_events = [];
function DEZE_ReceiveMessage(name, info) {
  DEZE_events.push({name: name, info: info === undefined ? null : info});
}
function DEZE_send(name, params) {
  var pieces = [];
  for (var key in params)
    pieces.push(encodeURIComponent(key) + '=' + encodeURIComponent(params[key]));
  var frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'gmsg://sdk-core/' + name + '?' + pieces.join('&');
  document.documentElement.appendChild(frame);
  frame.parentNode.removeChild(frame);
}
function DEZE_getSdkConstants(argument) {
  DEZE_received.push({call: 'DEZE_getSdkConstants', argument: argument === undefined ? null : argument});
  DEZE_send('loadSdkConstants', DEZE_constants);
}
function DEZE_buildAdURL(parameters) {
  DEZE_received.push({call: 'DEZE_buildAdURL', argument: parameters === undefined ? null : parameters});
  if (!parameters) return;
  var extras = parameters.extras || {};
  var mode = extras.core_answer || DEZE_defaultAnswer;
  var id = parameters.request_id;
  var url = DEZE_base + '/ad?request_id=' + encodeURIComponent(id);
  if (mode === 'url') {
    DEZE_send('loadAdURL', {request_id: id, url: url});
  } else if (mode === 'errors') {
    DEZE_send('loadAdURL', {request_id: id, url: url, errors: 'bad request'});
  } else if (mode === 'invalid') {
    DEZE_send('invalidRequest', {request_id: id, reason: 'unknown slot'});
  } else if (mode === 'ad') {
    var ad = {ad_url: url};
    if (extras.refresh_rate !== undefined) ad.refresh_rate = Number(extras.refresh_rate);
    DEZE_send('loadAd', {request_id: id, ad: JSON.stringify(ad),
                         header: JSON.stringify({'X-Deze-Fixture': '1'})});
  } else if (mode === 'unreadable') {
    DEZE_send('loadAd', {request_id: id, ad: '{not json', header: '{}'});
  } else if (mode === 'late') {
    DEZE_late.push({request_id: id, url: url});
  }
}
// The core decides viewability from the units: each change of a unit's "isVisible" (the first
// sample included) is sent as "visibilityChanged", and a unit's last report ("u") as
// "untrackActiveViewUnit".
var DEZE_visibility = {};
function DEZE_updateActiveView(parameters) {
  DEZE_received.push({call: 'DEZE_updateActiveView', argument: parameters});
  var units = (parameters && parameters.units) || [];
  units.forEach(function(unit) {
    if (unit.doneReasonCode === 'u') {
      DEZE_send('untrackActiveViewUnit', {});
      return;
    }
    var key = String(unit.hashCode);
    var visible = unit.isVisible === '1' ? '1' : '0';
    if (DEZE_visibility[key] === visible) return;
    DEZE_visibility[key] = visible;
    DEZE_send('visibilityChanged', {isVisible: visible});
  });
}
function DEZE_sendLateAnswers() {
  var late = DEZE_late;
  DEZE_late = [];
  late.forEach(function(answer) { DEZE_send('loadAdURL', answer); });
  return late.length;
}
)JS";

// The MRAID implementation the fixture serves for each kind of ad (its name in KIND): "ready"
// on the SDK's ready event, "viewableChange" (with the new value) when the SDK's visibility
// event changes it; the creative's own DEZE_ReceiveMessage, when it has one, still hears
// every event.
constexpr const char* kMRAIDScript = R"JS(
(function () {
  var listeners = {};
  var state = 'loading';
  var viewable = false;
  function fire(name, args) {
    (listeners[name] || []).slice().forEach(function (listener) { listener.apply(null, args); });
  }
  window.mraid = {
    kind: KIND,
    getVersion: function () { return '2.0'; },
    getState: function () { return state; },
    isViewable: function () { return viewable; },
    addEventListener: function (name, listener) {
      (listeners[name] = listeners[name] || []).push(listener);
    },
    removeEventListener: function (name, listener) {
      listeners[name] = (listeners[name] || []).filter(function (l) { return l !== listener; });
    }
  };
  var creative = window.DEZE_ReceiveMessage;
  window.DEZE_ReceiveMessage = function (name, info) {
    if (name === 'onReadyEventReceived') {
      state = 'default';
      fire('ready', []);
    } else if (name === 'onAdVisibilityChanged') {
      var now = !!info && info.visible === '1';
      if (now !== viewable) {
        viewable = now;
        fire('viewableChange', [viewable]);
      }
    }
    if (creative) creative(name, info);
  };
})();
)JS";

// Fragments are allowed so a bare string such as the base URL becomes a JavaScript string literal.
// On failure, "null" still keeps the page script parsable.
std::string jsonText(const kw::Value& value) {
  kw::JsonWriteOptions options;
  options.allowFragments = true;
  auto text = kw::writeJson(value, options);
  return text.ok() ? text.value() : "null";
}

// Callers get an empty Value when there is no active core page or web view, or when the returned
// text does not parse as JSON.
kw::Value evaluateInCorePage(const std::string& script) {
  auto page = GADSDKCoreController::sharedInstance()->activeSDKCoreWebView();
  if (!page || !page->webView()) return kw::Value();
  std::string text = page->webView()->stringByEvaluatingJavaScriptFromString(script);
  auto value = kw::parseJson(text, {});
  return value.ok() ? value.value() : kw::Value();
}

}  // namespace

AdServerFixture::AdServerFixture() {
  // These global settings must be in place before anything fetches from the server.
  kw::URLConnection::setTrustedCertificateFile(server_.certificatePath());
  GADEndpoints::setForTesting(GADEndpoints{server_.baseUrl(), "", ""});
  adReply_.body = "<html><body>ad</body></html>";
  adReply_.contentType = "text/html";
  // While the page is held, the handler blocks on the server's thread. The wait releases mutex_,
  // so releaseCorePage can clear the flag and wake it.
  server_.on("GET", kCorePagePath, [this](const kw::testing::RecordedRequest&) {
    kw::testing::Reply reply;
    std::unique_lock lock(mutex_);
    corePageReleased_.wait(lock, [this] { return !corePageHeld_; });
    reply.status = corePageStatus_;
    reply.contentType = "text/html";
    // corePageHTML reads constants_ through constantsServed, which takes no lock of its own; here
    // mutex_ is already held.
    reply.body = corePageStatus_ == 200 ? corePageHTML() : "<html><body>Not Found</body></html>";
    return reply;
  });
  server_.on("GET", "/ad", [this](const kw::testing::RecordedRequest&) {
    std::lock_guard lock(mutex_);
    // A copy is returned under the lock, so setAdReply may swap the reply between requests.
    return adReply_;
  });
  server_.on("GET", "/creative/*",
             kw::testing::Reply{200, "<html><body>creative</body></html>", "text/html", {}});
  server_.on("GET", "/ping/*", kw::testing::Reply{200, "", "text/plain", {}});
  // For example, "banner" is served at /mraid/v1/mraid_app_banner.js, prefixed with var KIND =
  // 'banner';, and its full URL becomes the constant "mraid_banner_path". The core page then
  // points the SDK at the fixture's scripts.
  for (const char* kind : {"banner", "interstitial", "expanded_banner"}) {
    const std::string path = std::string("/mraid/v1/mraid_app_") + kind + ".js";
    server_.on("GET", path,
               kw::testing::Reply{200,
                                  "var KIND = '" + std::string(kind) + "';" + kMRAIDScript,
                                  "application/javascript",
                                  {}});
    defaultConstants_[std::string("mraid_") + kind + "_path"] = server_.url(path);
  }
}

AdServerFixture::~AdServerFixture() {
  // A handler still waiting on a held page is released before the server is destroyed along with
  // the fixture.
  releaseCorePage();
  GADEndpoints::setForTesting(std::nullopt);
  kw::URLConnection::setTrustedCertificateFile("");
}

// This matches the URL the core page builds only when requestID needs no URL encoding, because the
// page encodes it and this method does not.
std::string AdServerFixture::adURLForRequestID(const std::string& requestID) const {
  return server_.url("/ad?request_id=" + requestID);
}

void AdServerFixture::setConstants(kw::Dictionary constants) {
  std::lock_guard lock(mutex_);
  constants_ = std::move(constants);
}

kw::Dictionary AdServerFixture::constantsServed() const {
  kw::Dictionary served = defaultConstants_;
  // Keys set through setConstants override the defaults one by one.
  for (const auto& [key, value] : constants_) served.insert_or_assign(key, value);
  return served;
}

void AdServerFixture::setCorePageStatus(int status) {
  std::lock_guard lock(mutex_);
  corePageStatus_ = status;
}

void AdServerFixture::holdCorePage() {
  std::lock_guard lock(mutex_);
  // Only later core page requests block; requests already answered are unaffected.
  corePageHeld_ = true;
}

void AdServerFixture::releaseCorePage() {
  {
    std::lock_guard lock(mutex_);
    corePageHeld_ = false;
  }
  // Waiters are notified after the lock is dropped, and they recheck corePageHeld_ before
  // returning.
  corePageReleased_.notify_all();
}

size_t AdServerFixture::corePageFetchCount() const {
  return requestsFor(kCorePagePath).size();
}

void AdServerFixture::setAdReply(kw::testing::Reply reply) {
  std::lock_guard lock(mutex_);
  adReply_ = std::move(reply);
}

std::vector<kw::testing::RecordedRequest> AdServerFixture::requestsFor(
    const std::string& path) const {
  std::vector<kw::testing::RecordedRequest> found;
  for (auto& request : server_.requests()) {
    // The path is compared exactly; query parameters are read separately, as requestedForAd does.
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

bool AdServerFixture::requestedForAd(const std::string& path, int number) const {
  const auto requests = requestsFor(path);
  return std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
    // For example, requestedForAd("/creative/looping", 3) becomes true once ad 3 has reached its
    // loop.
    return request.queryParameter("ad") == std::to_string(number);
  });
}

kw::testing::Reply AdServerFixture::loopingAd(int number, int loopAfterMs,
                                              const std::string& refresh) const {
  const std::string n = std::to_string(number);
  // After loopAfterMs from load, the page requests /creative/looping?ad=<number> and then spins
  // forever, blocking its JavaScript. Its headers carry the given refresh rate and an impression
  // ping URL tagged with the same number.
  return kw::testing::Reply{
      200,
      "<html><head><title>Ad " + n +
          "</title><script>addEventListener('load', function () { setTimeout(function () {"
          " new Image().src = '/creative/looping?ad=" +
          n + "'; while (true) {} }, " + std::to_string(loopAfterMs) +
          "); });</script></head><body>ad</body></html>",
      "text/html",
      {{"X-Deze-Refresh-Rate", refresh},
       {"X-Deze-Tracking-Urls", server_.url("/ping/impression?ad=" + n)}}};
}

std::string AdServerFixture::corePageHTML() const {
  // DEZE_constants and DEZE_base are declared before the script, whose functions read them.
  return "<!DOCTYPE html><html><head><title>SDK core</title><script>var DEZE_constants = " +
         jsonText(kw::Value(constantsServed())) +
         ";\nvar DEZE_base = " + jsonText(kw::Value(server_.baseUrl())) + ";\n" + kCorePageScript +
         "</script></head><body></body></html>";
}

kw::Value AdServerFixture::receivedByCorePage() {
  // Stringified in the page, so the result crosses as text and is parsed back into a Value.
  return evaluateInCorePage("JSON.stringify(DEZE_received)");
}

kw::Value AdServerFixture::runInCorePage(const std::string& script) {
  return evaluateInCorePage(script);
}

kw::Value AdServerFixture::eventsReceivedByCorePage() {
  return evaluateInCorePage("JSON.stringify(DEZE_events)");
}

void AdServerFixture::sendLateAnswers() {
  // The number of answers the page returns is discarded.
  evaluateInCorePage("DEZE_sendLateAnswers()");
}
