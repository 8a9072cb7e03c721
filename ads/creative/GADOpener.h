// GADOpener: performs the click actions of one ad (opening the browser, the store, mail and
// text composers, the calendar, the web app, the publisher toolbar) and guards against clicks
// nobody made. Every web-view delegate owns one and shares it with its opener and MRAID
// handlers.
//
// Only what the web-view delegates and handlers call is here; the actions open nothing yet.
// They are virtual so that an owner (or a test) may put its own opener in place.
//
// Main thread only. The slot, web view and view controller are not owned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIViewController.h"

class GADSlot;
class GADWebView;

// A resize's offset from the ad's origin.
struct GADMRAIDOffset {
  double dx = 0;
  double dy = 0;
};

// Told what an opened click action did. Both required.
class GADOpenerDelegate {
 public:
  virtual ~GADOpenerDelegate() = default;
  virtual void didOpenInApplication() = 0;
  virtual void didLeaveApplication() = 0;
};

class GADOpener {
 public:
  virtual ~GADOpener() = default;

  const std::string& navigationURL() const { return navigationURL_; }
  void setNavigationURL(std::string url) { navigationURL_ = std::move(url); }
  const std::string& referringURL() const { return referringURL_; }
  void setReferringURL(std::string url) { referringURL_ = std::move(url); }
  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  void setSlot(std::weak_ptr<GADSlot> slot) { slot_ = std::move(slot); }
  std::shared_ptr<GADWebView> webView() const { return webView_.lock(); }
  void setWebView(std::weak_ptr<GADWebView> view) { webView_ = std::move(view); }
  std::shared_ptr<kw::UIViewController> viewController() const { return viewController_.lock(); }
  void setViewController(std::weak_ptr<kw::UIViewController> c) { viewController_ = std::move(c); }

  bool didOpenAnotherApplication() const { return didOpenAnotherApplication_; }
  void setDidOpenAnotherApplication(bool opened) { didOpenAnotherApplication_ = opened; }
  std::shared_ptr<GADOpenerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADOpenerDelegate> d) { delegate_ = std::move(d); }

  virtual void openPublisherToolbar(const std::string& adUnitID, const std::string& adContent);
  // `supportedOrientations` 1: any orientation.
  virtual void openBrowserToURL(const std::string& url, int64_t supportedOrientations);
  virtual void openEmailComposer(const std::string& url);
  virtual void openSmsComposer(const std::string& url);
  virtual void openApp(const std::string& url);
  virtual void openWebAppWithSize(kw::CGSize size, GADMRAIDOffset offset);
  virtual void openCalendarWithDictionary(const std::map<std::string, std::string>& parameters);
  // Whether an action may open now (false for clicks nobody made).
  virtual bool shouldPerformOpenAction();

 private:
  std::string navigationURL_;
  std::string referringURL_;
  std::weak_ptr<GADSlot> slot_;
  std::weak_ptr<GADWebView> webView_;
  std::weak_ptr<kw::UIViewController> viewController_;
  std::weak_ptr<GADOpenerDelegate> delegate_;
  bool didOpenAnotherApplication_ = false;
};
