// GADAdNetworkJavasSciptWebViewDelegate: the slot's web-view delegate while an ad network's
// script creative renders. A navigation to the "passback" scheme, or to the passback URL's
// host and path, means the network has no ad: the slot fails with "Passback URL received."
// After the first page load the slot renders (state 5) and the page is checked every 0.2
// seconds on the clock: the first check that finds it drawn ends the ad as the banner
// delegate ends any page (valid, shown, counted); the 101st check that finds nothing fails the
// page with "Ad check timed out.". Everything else is the banner delegate's.
//
// The check timer holds nothing alive: it ends by itself when this delegate has gone, and
// each check ends it when the web view has gone. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADWebViewRenderedChecker.h"
#include "platform/runloop/RunLoop.h"

class GADAdNetworkJavasSciptWebViewDelegate
    : public GADBannerWebViewDelegate,
      public GADWebViewRenderedCheckerDelegate,
      public std::enable_shared_from_this<GADAdNetworkJavasSciptWebViewDelegate> {
 public:
  static constexpr double kCheckInterval = 0.2;
  static constexpr uint64_t kLastFailedCheck = 100;

  // Made with std::make_shared (the check timer and the checker hold it weakly).
  GADAdNetworkJavasSciptWebViewDelegate(const std::shared_ptr<GADSlot>& slot,
                                        std::optional<std::string> passbackURL);
  ~GADAdNetworkJavasSciptWebViewDelegate() override;

  const std::optional<std::string>& passbackURL() const { return passbackURL_; }
  bool renderingCheckHasStarted() const { return renderingCheckHasStarted_; }
  bool wasPassbackReceived() const { return wasPassbackReceived_; }
  uint64_t checkRenderingCount() const { return checkRenderingCount_; }
  bool isCheckingRendering() const { return checkRenderingTimer_ != nullptr; }

  // Whether `url` tells that the network has no ad. Without a passback URL only the scheme
  // does.
  bool isPassbackRequest(const std::string& url) const;

  bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                         int64_t navigationType) override;
  void webViewDidFinishLoad(GADWebView& webView) override;

  void webViewDidRenderContent(GADWebView& webView) override;
  void webViewDidFailToRenderContent(GADWebView& webView) override;

 private:
  void startRenderingTimerForWebView(GADWebView& webView);
  void stopRenderingTimer();
  void checkRendering(const std::shared_ptr<kw::Timer>& timer);

  std::optional<std::string> passbackURL_;
  bool renderingCheckHasStarted_ = false;
  bool wasPassbackReceived_ = false;
  uint64_t checkRenderingCount_ = 0;
  std::shared_ptr<kw::Timer> checkRenderingTimer_;
  std::shared_ptr<GADWebViewRenderedChecker> webViewRenderedChecker_;
};
