// GADMAdapterHTML: the adapter of networks whose mediation entry carries a ready HTML creative
// ("adxtym_html", with an optional "adxtym_passback_url"). It shows the creative in its own web
// view and reports the banner once something visible has been drawn, checked every 0.2 seconds
// on the main run loop; a navigation to the passback address reports "no ad" instead. Banners
// only.
//
// One load, one result: after the banner or the failure was reported, later checks and
// navigations to the passback say nothing more. A load that draws nothing in 101 checks stops
// checking and stays silent; the waterfall's time-out decides.
//
// Main thread only; made by its registered class (registerAdMediationClasses()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "ads/mediation/GADMWebViewRenderedChecker.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/URL.h"
#include "platform/web/UIWebView.h"

class GADMAdapterHTML : public GADMAdNetworkAdapter,
                        public GADMWebViewRenderedCheckerDelegate,
                        public kw::UIWebViewDelegate,
                        public std::enable_shared_from_this<GADMAdapterHTML> {
 public:
  static constexpr const char* kClassName = "GADMAdapterHTML";
  static constexpr double kCheckInterval = 0.2;
  static constexpr uint64_t kMaximumChecks = 101;

  ~GADMAdapterHTML() override;

  static std::string adapterVersion() { return "1.1"; }

  // GADMAdNetworkAdapter.
  void initWithGADMAdNetworkConnector(std::weak_ptr<GADMAdNetworkConnector> connector) override;
  void getBannerWithSize(const GADAdSize& size) override;
  void getInterstitial() override;
  void stopBeingDelegate() override;
  bool isBannerAnimationOK(int64_t) override { return true; }
  void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller) override;

  const std::shared_ptr<kw::UIWebView>& webView() const { return webView_; }
  uint64_t checkRenderingCount() const { return checkRenderingCount_; }
  bool isCheckingRendering() const { return checkRenderingTimer_ != nullptr; }

  // GADMWebViewRenderedCheckerDelegate.
  void webViewIsRendered(kw::UIWebView& webView, bool rendered) override;
  // UIWebViewDelegate.
  bool webViewShouldStartLoadWithRequest(kw::UIWebView& webView, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType navigationType) override;

  // True for a URL of scheme "passback", or one of the passback URL's host and path.
  bool isPassbackRequest(const kw::URLRequest& request) const;
  static bool isPathEquivalentToPath(std::string_view a, std::string_view b);
  static std::string_view stripTrailingSlashFromPath(std::string_view path);

 private:
  std::shared_ptr<GADMAdNetworkConnector> connector() const { return connector_.lock(); }
  std::optional<std::string> credential(const char* key) const;
  void clearWebView();
  void createWebViewWithSize(const GADAdSize& size);
  void startRenderingTimer();
  void stopRenderingTimer();
  void failBanner(int64_t code, const std::string& text);
  void failInterstitialRequest();
  static std::string htmlBaseURL();

  std::weak_ptr<GADMAdNetworkConnector> connector_;
  std::shared_ptr<kw::UIWebView> webView_;
  std::optional<kw::URLParts> passbackUrl_;
  std::shared_ptr<GADMWebViewRenderedChecker> webViewRenderedChecker_;
  std::shared_ptr<kw::Timer> checkRenderingTimer_;
  uint64_t checkRenderingCount_ = 0;
  // The current load has reported its result.
  bool reported_ = false;
};
