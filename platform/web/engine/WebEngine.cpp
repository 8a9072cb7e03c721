#include "platform/web/engine/WebEngine.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessStat.h"
#include "platform/web/LeakSuppressions.txt.h"
#include "platform/web/VirtualDisplay.h"
#include "platform/web/engine/GLibRunLoopBridge.h"
#include "platform/web/engine/SanitizedSignalWait.h"
#include "platform/web/engine/URLProtocolRouter.h"

// The leak checker of sanitized builds reads its suppressions here: the list names only the
// web engine's libraries, whose process-long state it cannot see into (LeakSuppressions.txt
// says why for each). Defined beside the engine so every program with web views has it.
extern "C" const char* __lsan_default_suppressions() {
  return kw::web::kLeakSuppressions;
}

namespace kw::web {

namespace {

std::string& reason() {
  static auto* text = new std::string();
  return *text;
}

// Schemes of the application's own messages: ad creatives ("gmsg", the publisher toolbar's
// sentinel, passbacks) and the links the application hands to the system.
const char* const kDelegateSchemes[] = {
    "gmsg", "publishertoolbar", "passback",   "mailto",        "sms",  "tel",
    "itms", "itms-apps",        "itms-books", "itms-services", "cydia"};

void refuseLoad(WebKitURISchemeRequest* request, gpointer) {
  GError* error =
      g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "unsupported URL");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Opens the display for the toolkit. A display server shared by many programs starting at
// once (a parallel test run under one Xvfb) may turn a connection away now and then: it is
// asked a few more times before the web views are given up.
bool openDisplay() {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    // A failed attempt leaves the toolkit able to try again (it opens the display anew).
    if (gtk_init_check(nullptr, nullptr)) return true;
    if (attempt == kAttempts) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
}

}  // namespace

const std::vector<std::string>& WebEngine::delegateSchemes() {
  static const auto* schemes =
      new std::vector<std::string>(std::begin(kDelegateSchemes), std::end(kDelegateSchemes));
  return *schemes;
}

std::string WebEngine::pageAddress(std::string_view engineURL) {
  if (engineURL == kBlankPageURL) return "about:blank";
  // A file: URL that the extension sent to the device files, as the page named it.
  return URLProtocolRouter::fileURLOfDeviceFile(engineURL).value_or(std::string(engineURL));
}

const std::string& WebEngine::unavailableReason() {
  return reason();
}

WebEngine* WebEngine::shared() {
  static WebEngine* engine = []() -> WebEngine* {
    if (!VirtualDisplay::ensure(reason())) {
      kw::log("web views are unavailable: " + reason());
      return nullptr;
    }
    if (!openDisplay()) {
      reason() = std::string("cannot open display ") + std::getenv("DISPLAY");
      kw::log("web views are unavailable: " + reason());
      return nullptr;
    }
    GLibRunLoopBridge::install();
    auto* made = new WebEngine();
    // A page that never yields would keep its web process running after the program ends.
    kw::runBeforeExit([made] { made->endWebProcesses(); });
    return made;
  }();
  return engine;
}

WebEngine::WebEngine() {
  // Under ThreadSanitizer the collector's threads wait through our sigsuspend.
  linkSanitizedSignalWait();
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registerSchemes();
  router_ = std::make_unique<URLProtocolRouter>(context_);
}

void WebEngine::registerSchemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const std::string& scheme : delegateSchemes()) {
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), refuseLoad, nullptr, nullptr);
    // Any page may navigate to them, as it may to a link of its own.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  // The address of pages given without a base: nothing is ever loaded from it, and a page
  // there may load local files (its own origin, not a unique one, is what lets it).
  webkit_web_context_register_uri_scheme(context_, kBlankPageScheme, refuseLoad, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_local(security, kBlankPageScheme);
}

WebKitWebView* WebEngine::makeWebView(WebKitUserContentManager* content, const std::string& group,
                                      bool ownProcess) {
  WebKitWebView** shared = nullptr;
  if (!ownProcess) {
    Group& views = groups_.try_emplace(group).first->second;
    shared = &views.processes[views.next++ % views.processes.size()];
  }
  WebKitWebView* view = nullptr;
  if (shared && *shared) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", *shared,
                                        "user-content-manager", content, nullptr));
  } else {
    // A view related to none starts a web process of its own.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                        "user-content-manager", content, nullptr));
    if (shared) *shared = view;
  }
  g_object_ref_sink(view);
  return view;
}

void WebEngine::forgetWebView(WebKitWebView* view) {
  // The group's next view there starts a process of its own; views already in it keep theirs.
  for (auto& [name, group] : groups_)
    std::replace(group.processes.begin(), group.processes.end(), view,
                 static_cast<WebKitWebView*>(nullptr));
}

namespace {

// By process id, so that it may run on any thread (the engine itself is the main thread's),
// and only for a process still ours: an id of one that ended may have been given again.
void endWebProcess(int pid) {
  std::optional<ProcessStat> stat = processStat(pid);
  if (stat && stat->parent == ::getpid()) ::kill(pid, SIGKILL);
}

}  // namespace

void WebEngine::noteWebProcess(int pid) {
  {
    MutexLock lock(processesMutex_);
    if (!endingWebProcesses_) {
      webProcesses_.insert(pid);
      return;
    }
  }
  endWebProcess(pid);  // one that told of itself too late
}

void WebEngine::endWebProcesses() {
  std::set<int> processes;
  {
    MutexLock lock(processesMutex_);
    endingWebProcesses_ = true;
    processes = webProcesses_;
  }
  for (int pid : processes) endWebProcess(pid);
}

bool WebEngine::endingWebProcesses() const {
  MutexLock lock(processesMutex_);
  return endingWebProcesses_;
}

}  // namespace kw::web
