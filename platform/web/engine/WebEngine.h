// Main thread only.
//
// WebEngine: the process's one web engine (WebKitGTK) under every UIWebView. Made on first
// use: it opens GTK on the display (a virtual one when headless), runs GLib inside our main
// run loop (GLibRunLoopBridge), and sets up one ephemeral web context for all views: nothing is
// written to disk, the schemes that only the delegate decides ("gmsg" and the other schemes
// pages use to talk to the application) are registered so that a navigation to them from any
// frame reaches the delegate, and the requests that registered URL protocols answer are routed
// to them (see URLProtocolRouter). Web processes are shared: views join one of a few process
// groups, so a page that never yields stops only its own group and live processes stay bounded.
//
// Without a display the engine is unavailable: views load nothing and report a failed load.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // one of the shared web processes, or with `ownProcess` in a web process of its own that the
  // ending of no other page takes down. The caller owns the reference.
  WebKitWebView* makeWebView(WebKitUserContentManager* content, bool ownProcess = false);
  // Tells the engine a view is gone (its process group may then start afresh).
  void forgetWebView(WebKitWebView* view);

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

  // Web processes views are spread over (the last is reused once all are taken).
  static constexpr size_t kProcessGroups = 2;

 private:
  WebEngine();
  void registerSchemes();

  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<URLProtocolRouter> router_;
  // A live view of each group, whose web process new views of the group share.
  std::vector<WebKitWebView*> groups_;
  size_t nextGroup_ = 0;
};

}  // namespace kw::web
