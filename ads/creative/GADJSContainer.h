// GADJSContainer: a hidden web view that loads one script page from a remote URL, falls back
// once to HTML held in memory when that load fails, and evaluates JavaScript in it for a
// delegate, queueing scripts until a page has loaded. Queued scripts run in the order they
// were invoked, before the delegate hears the page finished.
//
// Thread-safe: scripts may be invoked from any thread. The flags and the pending list are
// touched only on the container's serial queue, and the main thread is never waited for while
// that queue is held (the main thread itself takes the queue when the page finishes). The first
// load starts asynchronously on the main queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/web/UIWebView.h"

class GADJSContainer;

class GADJSContainerDelegate {
 public:
  virtual ~GADJSContainerDelegate() = default;
  virtual void didStartLoadInJSContainer(GADJSContainer&) {}
  virtual void didFinishLoadInJSContainer(GADJSContainer&) {}
  virtual bool containerShouldStartLoadWithRequest(GADJSContainer&, const kw::URLRequest&,
                                                   kw::UIWebViewNavigationType) {
    return true;
  }
};

class GADJSContainer : public kw::UIWebViewDelegate,
                       public std::enable_shared_from_this<GADJSContainer> {
 public:
  // Main thread or any: the web view is made and the first load started on the main queue.
  static std::shared_ptr<GADJSContainer> make(std::string remoteURL, std::string fallbackData);
  ~GADJSContainer() override;

  // True when evaluated now, false when queued until a page has loaded.
  bool invokeJavaScriptFromString(const std::string& script);
  // Evaluates at once, loaded or not, on the main thread; the result.
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);

  std::shared_ptr<GADJSContainerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<GADJSContainerDelegate> delegate);
  bool isLoaded() const;
  // The hidden web view (main thread); nullptr until the main queue has made it.
  std::shared_ptr<kw::UIWebView> webView() const { return webView_; }

  bool webViewShouldStartLoadWithRequest(kw::UIWebView& webView, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType navigationType) override;
  void webViewDidStartLoad(kw::UIWebView& webView) override;
  void webViewDidFinishLoad(kw::UIWebView& webView) override;
  void webViewDidFailLoadWithError(kw::UIWebView& webView, const kw::Error& error) override;

 private:
  GADJSContainer(std::string remoteURL, std::string fallbackData);
  void startOnMain();
  // Runs `script` in the page on the main thread, and answers its result or drops it without
  // waiting; never called while the queue is held.
  std::string evaluateOnMain(const std::string& script);
  void invokeOnMain(const std::string& script);

  std::shared_ptr<kw::DispatchQueue> lockQueue_;
  const std::string remoteURL_;
  const std::string fallbackData_;
  // Guarded by lockQueue_.
  std::vector<std::string> pendingExpressions_;
  bool initialLoadSequence_ = true;
  bool failureLoadSequence_ = false;
  bool loaded_ = false;
  std::weak_ptr<GADJSContainerDelegate> delegate_;
  // Main thread.
  std::shared_ptr<kw::UIWebView> webView_;
};
