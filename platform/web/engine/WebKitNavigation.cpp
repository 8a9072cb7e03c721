// The navigations a page and the application start, offered to the delegate one at a time.

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/web/engine/WebEngine.h"
#include "platform/web/engine/WebKitViewEngine.h"
#include "platform/web/scripts/FrameSources.js.h"

namespace kw::web {

namespace {

// Frame addresses kept for navigations still to come; older ones are dropped past this many.
constexpr size_t kMaxFrameSources = 1024;

}  // namespace

// The frame addresses come from a script of ours in every frame of the page (see
// FrameSources.js), in a world of its own.
void WebKitViewEngine::watchFrames() {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      scripts::kFrameSources, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFrameWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-received::") + kFrameChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(frameSourceReceived), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kFrameChannel,
                                                                       kFrameWorld);
}

void WebKitViewEngine::frameSourceReceived(WebKitUserContentManager*,
                                           WebKitJavascriptResult* result, WebKitViewEngine* self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  keepScriptContext(value);
  char* text = jsc_value_to_string(value);
  self->frameSources.emplace_back(text ? text : "");
  g_free(text);
  while (self->frameSources.size() > kMaxFrameSources) self->frameSources.pop_front();
  // The navigation waiting first may be this frame's: it need not wait for its round trip.
  if (!self->pending.empty()) self->scheduleDrain();
}

URLRequest WebKitViewEngine::requestOf(WebKitURIRequest* engineRequest, bool fromPage) {
  URLRequest request =
      requestWithURL(WebEngine::pageAddress(webkit_uri_request_get_uri(engineRequest)));
  if (const char* method = webkit_uri_request_get_http_method(engineRequest))
    request.method = method;
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      request.setValueForHTTPHeaderField(value, name);
  }
  // The engine adds its User-Agent to every request it sends, after the page decided.
  if (!request.valueForHTTPHeaderField("User-Agent"))
    request.setValueForHTTPHeaderField(UIWebView::defaultUserAgent(), "User-Agent");
  if (fromPage && !request.valueForHTTPHeaderField("Referer")) {
    const char* current = webkit_web_view_get_uri(view);
    std::string page = current ? current : "";
    std::string scheme = urlScheme(page);
    if (scheme == "http" || scheme == "https")
      request.setValueForHTTPHeaderField(std::string(urlWithoutFragment(page)), "Referer");
  }
  return request;
}

// The request the application asked for with this URL, taken from those waiting.
std::optional<URLRequest> WebKitViewEngine::takeRequested(const std::string& url) {
  auto found = std::find_if(requested.begin(), requested.end(),
                            [&](const URLRequest& r) { return r.url == url; });
  if (found == requested.end()) return std::nullopt;
  URLRequest request = std::move(*found);
  requested.erase(found);
  return request;
}

// Stopping: the application's loads the engine has not asked about yet are remembered until a
// round trip sent after the stop comes back, so that their late questions are refused unseen.
void WebKitViewEngine::forgetUnaskedLoads() {
  if (requested.empty()) return;
  ++stopTripsSent;
  for (const URLRequest& request : requested) stoppedLoads.emplace_back(stopTripsSent, request.url);
  requested.clear();
  roundTrip(kFrameWorld, "kernwell-stop", [](WebKitViewEngine& engine) { engine.stopTripDone(); });
}

bool WebKitViewEngine::takeStoppedLoad(const std::string& url) {
  auto found = std::find_if(stoppedLoads.begin(), stoppedLoads.end(),
                            [&](const auto& stopped) { return stopped.second == url; });
  if (found == stoppedLoads.end()) return false;
  stoppedLoads.erase(found);
  return true;
}

void WebKitViewEngine::stopTripDone() {
  ++stopTripsDone;
  std::erase_if(stoppedLoads, [&](const auto& stopped) { return stopped.first <= stopTripsDone; });
}

gboolean WebKitViewEngine::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, WebKitViewEngine* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's own choice
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  self->offer(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? nullptr : decision);
  return TRUE;
}

GtkWidget* WebKitViewEngine::createWindow(WebKitWebView*, WebKitNavigationAction* action,
                                          WebKitViewEngine* self) {
  self->offer(action, nullptr);
  return nullptr;  // no second window: an allowed window.open loads here
}

void WebKitViewEngine::offer(WebKitNavigationAction* action, WebKitPolicyDecision* decision) {
  Pending navigation;
  auto type =
      static_cast<UIWebViewNavigationType>(webkit_navigation_action_get_navigation_type(action));
  WebKitURIRequest* engineRequest = webkit_navigation_action_get_request(action);
  std::string url = WebEngine::pageAddress(webkit_uri_request_get_uri(engineRequest));
  if (decision) {
    if (type == UIWebViewNavigationTypeOther && takeStoppedLoad(url)) {
      webkit_policy_decision_ignore(decision);
      return;
    }
    if (auto approvedOpen = approved.find(url);
        approvedOpen != approved.end() && type == UIWebViewNavigationTypeOther) {
      approved.erase(approvedOpen);
      webkit_policy_decision_use(decision);
      return;
    }
    navigation.decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  }
  std::optional<URLRequest> asked =
      type == UIWebViewNavigationTypeOther ? takeRequested(url) : std::nullopt;
  navigation.request = asked ? std::move(*asked) : requestOf(engineRequest, true);
  navigation.type = type;
  // The application's own loads, history and reloads, and window.open (which loads in this
  // view) are of the page's own document; what else the page starts may be a frame's.
  navigation.request.mainDocumentURL = url;
  navigation.fromPage = decision && !asked && type != UIWebViewNavigationTypeBackForward &&
                        type != UIWebViewNavigationTypeReload;
  navigation.application = decision && asked;
  // A navigation the page starts while the engine's question about the application's load
  // waits here ends that question in the engine: answered later, the load goes nowhere.
  if (!asked && (navigation.fromPage || !decision)) {
    for (Pending& waiting : pending) waiting.overtaken = waiting.overtaken || waiting.application;
    // Once allowed, the load can still be overtaken until its page commits: the engine may
    // have taken the page's navigation before the answer. A redirect is the load's own.
    if (!webkit_navigation_action_is_redirect(action)) moveOvertakenApplicationLoad();
  }
  // The engine asks about an "about:" frame while the page waits for the answer, so no
  // round trip to the page can come back before it: the addresses already here decide.
  if (navigation.fromPage && urlScheme(url) != "about") {
    navigation.flush = flushesSent + 1;  // the round trip in flight left before it
    if (!flushInFlight()) sendFlush();
  }
  queue(std::move(navigation));
}

// A round trip to the page: when it comes back, every frame address the page gave before
// the navigations now waiting has arrived (they travel the same way, in order).
void WebKitViewEngine::sendFlush() {
  ++flushesSent;
  // An error (a page ended or gone) brings nothing more: decide with what is here.
  roundTrip(kFrameWorld, "kernwell-flush", [](WebKitViewEngine& engine) { engine.flushDone(); });
  probe();  // a page that never yields never answers: the watch ends it
}

void WebKitViewEngine::flushDone() {
  ++flushesDone;
  bool more = std::any_of(pending.begin(), pending.end(),
                          [&](const Pending& p) { return p.flush > flushesDone; });
  if (more && !flushInFlight()) sendFlush();
  scheduleDrain();
}

// Whether it is known yet whose navigation this is. A frame's address that has arrived says
// what the round trip would: addresses arrive in order and only the navigation waiting first
// takes one, so the address is still there when the round trip comes back. That saves the
// wait for a page that is busy when its frames send their messages.
bool WebKitViewEngine::settled(const Pending& navigation) const {
  if (navigation.flush <= flushesDone) return true;
  return std::find(frameSources.begin(), frameSources.end(), navigation.request.url) !=
         frameSources.end();
}

// A navigation the page started is a frame's when a frame element was given its address;
// each address is taken once, by the first navigation to it.
void WebKitViewEngine::settleFrame(Pending& navigation) {
  if (!navigation.fromPage) return;
  auto found = std::find(frameSources.begin(), frameSources.end(), navigation.request.url);
  if (found == frameSources.end()) return;
  frameSources.erase(found);
  std::string page = currentURL();
  navigation.request.mainDocumentURL = page.empty() && shownRequest() ? shownRequest()->url : page;
}

void WebKitViewEngine::scheduleDrain() {
  if (drainScheduled || draining) return;
  drainScheduled = true;
  RunLoop::main().perform([this, life = std::weak_ptr<Life>(life)] {
    auto alive = life.lock();
    if (!alive || !alive->alive) return;
    drainScheduled = false;
    drain();
  });
}

// One navigation at a time, in order; a navigation offered while the delegate decides (it
// may turn the run loop) waits for its turn.
void WebKitViewEngine::drain() {
  std::weak_ptr<Life> weak = life;
  draining = true;
  while (!pending.empty() && settled(pending.front())) {
    Pending navigation = std::move(pending.front());
    pending.pop_front();
    settleFrame(navigation);
    bool allowed = true;
    if (auto decider = delegate()) {
      allowed =
          decider->webViewShouldStartLoadWithRequest(owner, navigation.request, navigation.type);
    }
    auto alive = weak.lock();
    if (!alive || !alive->alive) {
      if (navigation.decision) {
        webkit_policy_decision_ignore(navigation.decision);
        g_object_unref(navigation.decision);
      }
      return;
    }
    decide(navigation, allowed);
  }
  draining = false;
}

void WebKitViewEngine::moveOvertakenApplicationLoad() {
  if (!applicationLoad || !applicationLoad->allowed || applicationLoad->moved) return;
  applicationLoad->moved = true;
  loadInFreshPageSoon();
}

void WebKitViewEngine::decide(Pending& navigation, bool allowed) {
  if (allowed) decidedSinceStop = true;
  const bool latestApplicationLoad =
      navigation.application && applicationLoad && applicationLoad->url == navigation.request.url;
  if (latestApplicationLoad && allowed) applicationLoad->allowed = true;
  if (latestApplicationLoad && allowed && navigation.overtaken) {
    // The page keeps navigating itself: the load goes to a fresh page, where nothing can
    // take it over before it starts.
    webkit_policy_decision_ignore(navigation.decision);
    g_object_unref(navigation.decision);
    loadInFreshPage(*applicationLoad);
    return;
  }
  if (navigation.decision) {
    if (allowed) {
      webkit_policy_decision_use(navigation.decision);
    } else {
      webkit_policy_decision_ignore(navigation.decision);
    }
    g_object_unref(navigation.decision);
    return;
  }
  if (!allowed || !view) return;
  if (navigation.fetchFirst) {
    startFetch(navigation.request);
    return;
  }
  // A window.open: loaded here as if by the application, so the engine's own rule of what a
  // page may navigate to is kept by hand.
  if (!pageMayOpen(navigation.request.url)) {
    kw::log("web view: the page may not open " + navigation.request.url);
    return;
  }
  approved.insert(navigation.request.url);
  load(navigation.request);
}

// What the shown page could navigate its own top to: web pages, blank pages, and device files
// unless the page came from the network. No page opens a data: page or runs a javascript: URL
// at the top.
bool WebKitViewEngine::pageMayOpen(const std::string& url) const {
  const std::string scheme = urlScheme(url);
  if (scheme == "http" || scheme == "https" || scheme == "about") return true;
  if (scheme != "file") return false;
  const std::string pageScheme = urlScheme(currentURL());
  return pageScheme != "http" && pageScheme != "https";
}

// The engine loads pages with GET only: a request with another method or a body is sent by
// us, and the engine shows the answer as the page at the address that answered.
void WebKitViewEngine::startFetch(URLRequest request) {
  if (!request.valueForHTTPHeaderField("User-Agent"))
    request.setValueForHTTPHeaderField(UIWebView::defaultUserAgent(), "User-Agent");
  quiet = false;
  failed = false;
  loadActive = true;
  fetchStartTold = true;
  if (auto listener = delegate()) listener->webViewDidStartLoad(owner);
  std::string url = request.url;
  std::weak_ptr<Life> weak = life;
  fetch = fetchFromNetwork(std::move(request), [weak, url](Result<FetchResult> result) {
    auto alive = weak.lock();
    if (!alive || !alive->alive) return;
    alive->engine->fetched(url, std::move(result));
  });
}

void WebKitViewEngine::fetched(const std::string& url, Result<FetchResult> result) {
  fetch.reset();
  if (!result.ok()) {
    fetchStartTold = false;
    Error error = result.error();
    error.userInfo[kURLErrorFailingURLKey] = url;
    error.userInfo[kURLErrorFailingURLStringKey] = url;
    fail(error);
    return;
  }
  const FetchResult& answer = result.value();
  std::string shown = answer.response.url.empty() ? url : answer.response.url;
  approved.insert(shown);
  fetchedPage = shownRequest();
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  const std::string& type = answer.response.mimeType;
  const std::string& encoding = answer.response.textEncodingName;
  webkit_web_view_load_bytes(view, bytes, type.empty() ? nullptr : type.c_str(),
                             encoding.empty() ? nullptr : encoding.c_str(), shown.c_str());
  g_bytes_unref(bytes);
}

// A newer load or a stop ends the fetch in flight; a newer load reports it cancelled.
void WebKitViewEngine::endFetch(bool report) {
  if (!fetch) return;
  fetch->cancel();
  fetch.reset();
  fetchStartTold = false;
  if (!report) return;
  std::string url = shownRequest() ? shownRequest()->url : std::string();
  fail(urlError(kURLErrorCancelled, "cancelled", url));
}

void WebKitViewEngine::dropPending() {
  for (Pending& navigation : pending) {
    if (navigation.decision) {
      webkit_policy_decision_ignore(navigation.decision);
      g_object_unref(navigation.decision);
    }
  }
  pending.clear();
  requested.clear();
  approved.clear();
}

void WebKitViewEngine::queue(Pending navigation) {
  pending.push_back(std::move(navigation));
  scheduleDrain();
}

}  // namespace kw::web
