// ZIZInterstitial: the publisher-ad-server interstitial. Over the plain interstitial it passes
// the creative's app events to its app-event delegate and lets the publisher render raw HTML
// ads itself (see ZIZBannerView.h); an interstitial rendered that way cannot be presented by
// the library.
//
// Main thread only; delegates are held weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADInterstitial.h"
#include "ads/core/public/ZIZBannerView.h"

class ZIZInterstitial;

class ZIZRawHTMLInterstitialViewDelegate {
 public:
  virtual ~ZIZRawHTMLInterstitialViewDelegate() = default;
  // nullopt: does not answer, which counts as yes.
  virtual std::optional<bool> interstitialShouldUseCustomRenderingForAdHTML(
      const std::shared_ptr<ZIZInterstitial>&, const std::string&, const std::string&) {
    return std::nullopt;
  }
  virtual void interstitialRenderRawHTMLAd(const std::shared_ptr<ZIZInterstitial>&,
                                           const std::shared_ptr<ZIZRawHTMLAd>&) = 0;
};

class ZIZInterstitial : public GADInterstitial, public ZIZRawHTMLAdDelegate {
 public:
  static std::shared_ptr<ZIZInterstitial> make();

  bool isCustomAdRenderingEnabled() const { return customAdRenderingEnabled_; }
  std::shared_ptr<GADAppEventDelegate> appEventDelegate() const { return appEventDelegate_.lock(); }
  void setAppEventDelegate(std::weak_ptr<GADAppEventDelegate> d) {
    appEventDelegate_ = std::move(d);
  }
  std::shared_ptr<ZIZRawHTMLInterstitialViewDelegate> rawHTMLInterstitialDelegate() const {
    return rawHTMLInterstitialDelegate_.lock();
  }
  void setRawHTMLInterstitialDelegate(std::weak_ptr<ZIZRawHTMLInterstitialViewDelegate> d) {
    rawHTMLInterstitialDelegate_ = std::move(d);
  }

  void presentFromRootViewController(const std::shared_ptr<kw::UIViewController>& root) override;

  // GADSlotDelegate.
  void slotDidReceiveAppEvent(GADSlot& slot, const std::string& name,
                              const std::optional<std::string>& info) override;
  std::optional<bool> slotShouldUseCustomRenderingForAd(GADSlot& slot,
                                                        const std::shared_ptr<GADAd>& ad) override;

  // ZIZRawHTMLAdDelegate.
  void recordClick() override;
  void recordCustomAdImpression() override;
  void finishedRenderingAdView(const std::shared_ptr<kw::UIView>& view) override;

 private:
  ZIZInterstitial() = default;
  std::shared_ptr<ZIZInterstitial> zizSelf() {
    return std::static_pointer_cast<ZIZInterstitial>(shared_from_this());
  }
  std::optional<bool> decideCustomRendering(GADSlot& slot, const std::shared_ptr<GADAd>& ad);

  bool customAdRenderingEnabled_ = false;
  std::weak_ptr<GADAppEventDelegate> appEventDelegate_;
  std::weak_ptr<ZIZRawHTMLInterstitialViewDelegate> rawHTMLInterstitialDelegate_;
};
