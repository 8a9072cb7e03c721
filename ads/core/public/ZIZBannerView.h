// The publisher-ad-server variants of the ad objects. Over the plain banner (and interstitial,
// ZIZInterstitial.h) they add app events, named messages a creative sends to the application;
// rendering of raw HTML ads by the publisher ("custom rendering"), reported back through a
// ZIZRawHTMLAd; and, for banners, manual impressions and a list of valid ad sizes.
//
// Main thread only; every delegate is held weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/public/GADBannerView.h"

class GADInterstitial;

// Every operation is optional.
class GADAppEventDelegate {
 public:
  virtual ~GADAppEventDelegate() = default;
  virtual void adViewDidReceiveAppEvent(const std::shared_ptr<GADBannerView>&, const std::string&,
                                        const std::optional<std::string>&) {}
  virtual void interstitialDidReceiveAppEvent(const std::shared_ptr<GADInterstitial>&,
                                              const std::string&,
                                              const std::optional<std::string>&) {}
};

class GADAdSizeDelegate {
 public:
  virtual ~GADAdSizeDelegate() = default;
  virtual void adViewWillChangeAdSizeTo(const std::shared_ptr<GADBannerView>&,
                                        const GADAdSize&) = 0;
};

// What a raw HTML ad reports to the ad object that handed it out.
class ZIZRawHTMLAdDelegate {
 public:
  virtual ~ZIZRawHTMLAdDelegate() = default;
  virtual void recordClick() = 0;
  virtual void recordCustomAdImpression() = 0;
  virtual void finishedRenderingAdView(const std::shared_ptr<kw::UIView>& view) = 0;
};

// A raw HTML ad the publisher renders itself.
class ZIZRawHTMLAd {
 public:
  ZIZRawHTMLAd(std::string adHTML, std::string adBaseURL)
      : adHTML_(std::move(adHTML)), adBaseURL_(std::move(adBaseURL)) {}

  const std::string& adHTML() const { return adHTML_; }
  const std::string& adBaseURL() const { return adBaseURL_; }
  std::shared_ptr<ZIZRawHTMLAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ZIZRawHTMLAdDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  void recordClick();
  void recordImpression();
  void finishedRenderingAdView(const std::shared_ptr<kw::UIView>& view);

 private:
  std::string adHTML_;
  std::string adBaseURL_;
  std::weak_ptr<ZIZRawHTMLAdDelegate> delegate_;
};

class ZIZBannerView;

class ZIZRawHTMLBannerViewDelegate {
 public:
  virtual ~ZIZRawHTMLBannerViewDelegate() = default;
  // nullopt: does not answer, which counts as yes.
  virtual std::optional<bool> bannerViewShouldUseCustomRenderingForAdHTML(
      const std::shared_ptr<ZIZBannerView>&, const std::string&, const std::string&) {
    return std::nullopt;
  }
  // False: does not implement it.
  virtual bool bannerViewRenderRawHTMLAd(const std::shared_ptr<ZIZBannerView>&,
                                         const std::shared_ptr<ZIZRawHTMLAd>&) {
    return false;
  }
};

// The root of the ad's base URL ("/" resolved against it), offered to the publisher as the
// base of a raw HTML ad; "" when the ad has no usable base URL.
std::string ZIZRawHTMLBaseURL(const std::shared_ptr<GADAd>& ad);

class ZIZBannerView : public GADBannerView, public ZIZRawHTMLAdDelegate {
 public:
  // nullptr (with the plain banner's log line) for a size that is not valid.
  static std::shared_ptr<ZIZBannerView> initWithAdSize(const GADAdSize& size);

  explicit ZIZBannerView(kw::CGRect frame) : GADBannerView(frame) {}
  std::string className() const override { return "ZIZBannerView"; }

  std::shared_ptr<GADAppEventDelegate> appEventDelegate() const { return appEventDelegate_.lock(); }
  void setAppEventDelegate(std::weak_ptr<GADAppEventDelegate> d) {
    appEventDelegate_ = std::move(d);
  }
  std::shared_ptr<GADAdSizeDelegate> adSizeDelegate() const { return adSizeDelegate_.lock(); }
  void setAdSizeDelegate(std::weak_ptr<GADAdSizeDelegate> d) { adSizeDelegate_ = std::move(d); }
  std::shared_ptr<ZIZRawHTMLBannerViewDelegate> rawHTMLBannerViewDelegate() const {
    return rawHTMLBannerViewDelegate_.lock();
  }
  void setRawHTMLBannerViewDelegate(std::weak_ptr<ZIZRawHTMLBannerViewDelegate> d) {
    rawHTMLBannerViewDelegate_ = std::move(d);
  }
  const std::optional<std::vector<GADAdSize>>& validAdSizesList() const { return validAdSizes_; }
  void setValidAdSizesWithSizes(std::vector<GADAdSize> sizes) { validAdSizes_ = std::move(sizes); }

  bool enableManualImpressions() const;
  void setEnableManualImpressions(bool enabled);
  // Pings the ad's manual tracking URLs.
  void recordImpression();
  // A new size without reloading the ad.
  void resize(const GADAdSize& size) { setAdSizeAndReload(size, false); }

  // GADSlotDelegate.
  std::optional<std::vector<GADAdSize>> validAdSizes() override { return validAdSizes_; }
  bool slotWillResizeToAdSize(GADSlot& slot, const GADAdSize& size) override;
  void slotDidReceiveAppEvent(GADSlot& slot, const std::string& name,
                              const std::optional<std::string>& info) override;
  // Yes when the publisher's raw-HTML delegate takes the ad. A delegate that says it renders
  // but has no render operation fails the load (code 12) and answers no.
  std::optional<bool> slotShouldUseCustomRenderingForAd(GADSlot& slot,
                                                        const std::shared_ptr<GADAd>& ad) override;

  // ZIZRawHTMLAdDelegate.
  void recordClick() override;
  void recordCustomAdImpression() override;
  void finishedRenderingAdView(const std::shared_ptr<kw::UIView>& view) override;

 private:
  std::shared_ptr<ZIZBannerView> zizSelf() {
    return std::static_pointer_cast<ZIZBannerView>(shared_from_this());
  }

  std::weak_ptr<GADAppEventDelegate> appEventDelegate_;
  std::weak_ptr<GADAdSizeDelegate> adSizeDelegate_;
  std::weak_ptr<ZIZRawHTMLBannerViewDelegate> rawHTMLBannerViewDelegate_;
  std::optional<std::vector<GADAdSize>> validAdSizes_;
};

// A banner whose swipe delegate is accepted and forgotten.
class ZIZSwipeableBannerView : public ZIZBannerView {
 public:
  // nullptr (with the plain banner's log line) for a size that is not valid. Hides the
  // inherited initialiser, which would make a plain ZIZBannerView.
  static std::shared_ptr<ZIZSwipeableBannerView> initWithAdSize(const GADAdSize& size);

  explicit ZIZSwipeableBannerView(kw::CGRect frame) : ZIZBannerView(frame) {}
  std::string className() const override { return "ZIZSwipeableBannerView"; }
  std::shared_ptr<void> swipeDelegate() const { return nullptr; }
  void setSwipeDelegate(const std::shared_ptr<void>&) {}
};
