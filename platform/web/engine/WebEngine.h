// Main thread only.
//
// WebEngine: the process's one web engine (WebKitGTK) under every UIWebView. Made on first
// use: it opens GTK on the display (a virtual one when headless), runs GLib inside our main
// run loop (GLibRunLoopBridge), and sets up one ephemeral web context for all views: nothing is
// written to disk, the schemes that only the delegate decides ("gmsg" and the other schemes
// pages use to talk to the application) are registered so that a navigation to them from any
// frame reaches the delegate, and the requests that registered URL protocols answer are routed
// to them (see URLProtocolRouter). Web processes are shared within a named group of views (the
// application's own pages, say, apart from ads): a group's views are spread over a few processes
// of its own, so a page that never yields stops only the pages of its own group that share its
// process, never another group's, and live processes stay bounded.
//
// Without a display the engine is unavailable: views load nothing and report a failed load.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace kw::web {

class URLProtocolRouter;

class WebEngine {
 public:
  // The engine, made on first use; nullptr when there is no display to open.
  static WebEngine* shared();
  // Why shared() answered nullptr ("" while it has not been asked or succeeded).
  static const std::string& unavailableReason();

  WebKitWebContext* context() const { return context_; }

  // A new view with its own `content` (scripts and message channels of that view alone), in
  // one of the web processes shared by the views of `group`, or with `ownProcess` in a web
  // process of its own that the ending of no other page takes down. The caller owns the
  // reference.
  WebKitWebView* makeWebView(WebKitUserContentManager* content, const std::string& group,
                             bool ownProcess = false);
  // Tells the engine a view is gone, or that its web process ended: the next view of its group
  // that would have shared that process starts a new one.
  void forgetWebView(WebKitWebView* view);
  // A web process a page told us it runs in (see the view's process reports).
  void noteWebProcess(int pid);

  // Ends every web process the engine started, at once, for a program about to exit: a page
  // that never yields would otherwise keep its process running until the engine's own watchdog
  // notices the program is gone. Views hear nothing of it; the engine loads nothing afterwards.
  // Thread-safe, as are noteWebProcess() and endingWebProcesses().
  void endWebProcesses();
  bool endingWebProcesses() const;

  // The schemes whose navigations only the delegate decides; loading one that was allowed
  // fails as an unsupported URL.
  static const std::vector<std::string>& delegateSchemes();

  // Where a page given without a base is loaded, in place of "about:blank": the engine lets
  // only a page at a local address load files, which "about:blank" never is, and such a page
  // names device files by file: URLs. The view and its delegate see "about:blank" all the same
  // (pageAddress); only the page's own scripts see this address.
  static constexpr const char* kBlankPageScheme = "kernwell-about";
  static constexpr const char* kBlankPageURL = "kernwell-about:blank";
  // An address of the engine as the view reports it: "about:blank" for kBlankPageURL, and the
  // file: URL a page named for one the extension sent to the device files.
  static std::string pageAddress(std::string_view engineURL);

  // Web processes the views of one group are spread over, in turn.
  static constexpr size_t kProcessesPerGroup = 2;

 private:
  // The views of one group: for each of its processes a live view whose process new views
  // there share (nullptr once that view is gone: the next one starts a process), and whose
  // turn is next.
  struct Group {
    std::vector<WebKitWebView*> processes = std::vector<WebKitWebView*>(kProcessesPerGroup);
    size_t next = 0;
  };

  WebEngine();
  void registerSchemes();

  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<URLProtocolRouter> router_;
  std::map<std::string, Group, std::less<>> groups_;
  // Every web process a page reported, and whether they are being ended (the program exits).
  mutable Mutex processesMutex_;
  std::set<int> webProcesses_ KW_GUARDED_BY(processesMutex_);
  bool endingWebProcesses_ KW_GUARDED_BY(processesMutex_) = false;
};

}  // namespace kw::web
