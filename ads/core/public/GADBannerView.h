// GADBannerView: the public banner ad, a view the application places in its layout, gives an
// ad unit, a root view controller and a delegate, and asks to loadRequest(). The banner's
// GADSlot does all ad work; the banner turns its geometry into the slot's ad type, shows the
// view the slot hands it (the slot's web view, or a mediated network's view) and turns the
// slot's events into GADBannerViewDelegate callbacks on the main thread.
//
// Made through the initialisers below (each may answer nullptr for an invalid size).
// Main thread only; the delegate, the purchase delegate and the root view controller are not
// owned. Every delegate callback runs on the main thread while the caller waits.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADAdSize.h"
#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

class GADBannerView;

// Every operation is optional.
class GADBannerViewDelegate {
 public:
  virtual ~GADBannerViewDelegate() = default;
  virtual void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) {}
  virtual void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                                 const GADRequestError&) {}
  virtual void adViewWillPresentScreen(const std::shared_ptr<GADBannerView>&) {}
  virtual void adViewWillDismissScreen(const std::shared_ptr<GADBannerView>&) {}
  virtual void adViewDidDismissScreen(const std::shared_ptr<GADBannerView>&) {}
  virtual void adViewWillLeaveApplication(const std::shared_ptr<GADBannerView>&) {}
};

class GADBannerView : public kw::UIView, public GADSlotDelegate, public GADSlotAdEventDelegate {
 public:
  // The initialisers. initWithAdSize logs and answers nullptr for a size that is not valid;
  // initWithFrameAdSize answers nullptr silently.
  static std::shared_ptr<GADBannerView> initWithAdSizeOrigin(const GADAdSize& size,
                                                             kw::CGPoint origin);
  static std::shared_ptr<GADBannerView> initWithAdSize(const GADAdSize& size);
  static std::shared_ptr<GADBannerView> initWithFrame(kw::CGRect frame);
  static std::shared_ptr<GADBannerView> init() { return initWithFrame(kw::CGRectZero); }
  static std::shared_ptr<GADBannerView> initWithFrameAdSize(kw::CGRect frame,
                                                            const GADAdSize& size);

  // Use the initialisers; the constructor alone makes a banner without its slot.
  explicit GADBannerView(kw::CGRect frame) : kw::UIView(frame) {}
  ~GADBannerView() override;
  std::string className() const override { return "GADBannerView"; }

  const std::shared_ptr<GADSlot>& slot() const { return slot_; }
  void setSlot(std::shared_ptr<GADSlot> slot) { slot_ = std::move(slot); }
  const std::shared_ptr<kw::UIView>& adView() const { return adView_; }
  void setAdView(const std::shared_ptr<kw::UIView>& view);

  std::string adUnitID() const { return slot_ ? slot_->adUnitID() : std::string(); }
  void setAdUnitID(std::string adUnitID);
  // The size of the slot's ad type; all zero without one.
  GADAdSize adSize() const;
  void setAdSize(const GADAdSize& size);
  // Nothing for the current size; an invalid size is logged and changes nothing.
  bool setAdSizeAndReload(const GADAdSize& size, bool reload) override;

  std::shared_ptr<GADBannerViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<GADBannerViewDelegate>& delegate) { delegate_ = delegate; }
  std::shared_ptr<GADInAppPurchaseDelegate> inAppPurchaseDelegate() override {
    return inAppPurchaseDelegate_.lock();
  }
  void setInAppPurchaseDelegate(const std::shared_ptr<GADInAppPurchaseDelegate>& d) {
    inAppPurchaseDelegate_ = d;
  }
  std::shared_ptr<kw::UIViewController> rootViewController() override {
    return rootViewController_.lock();
  }
  void setRootViewController(const std::shared_ptr<kw::UIViewController>& controller);
  std::shared_ptr<kw::UIView> swipeToViewControllerView() override {
    return sharedAs<kw::UIView>();
  }
  std::optional<bool> createdOnMediationRequest() override { return createdOnMediationRequest_; }
  void setCreatedOnMediationRequest(bool created) { createdOnMediationRequest_ = created; }

  bool hasAutoRefreshed() const { return slot_ && slot_->hasAutoRefreshed(); }
  std::optional<std::string> adNetworkClassName() const;
  std::shared_ptr<kw::UIView> mediatedAdView() const;
  std::shared_ptr<GADWebView> webView() const { return slot_ ? slot_->webView() : nullptr; }

  // Starts loading `request`; without a root view controller the delegate hears an
  // invalid-request failure before this returns.
  void loadRequest(const std::shared_ptr<GADRequest>& request);

  // Geometry: a new size reloads the ad.
  void setFrame(kw::CGRect frame) override;
  void setBounds(kw::CGRect bounds) override;
  kw::CGSize intrinsicContentSize() const { return CGSizeFromGADAdSize(adSize()); }
  // A banner is either fully visible or invisible: 0 stays, anything else becomes 1.
  void setAlpha(double alpha) { kw::UIView::setAlpha(alpha == 0 ? 0.0 : 1.0); }
  void didMoveToWindow() override;

  // GADSlotDelegate.
  std::optional<bool> slotShouldReloadCurrentRequest(GADSlot& slot) override;
  bool slotDidReceiveAdView(GADSlot& slot, const std::shared_ptr<kw::UIView>& view) override;
  std::optional<kw::Dictionary> coordinatesOfContentInScreen(const kw::UIScreen& screen) override;
  std::optional<kw::CGRect> slotFrame() override { return frame(); }
  std::optional<kw::CGRect> slotBounds() override { return bounds(); }

  // GADSlotAdEventDelegate: each reaches the delegate on the main thread.
  void slotFinishedLoadingAdContent(GADSlot& slot) override;
  void slotDidFailToLoadAdContentWithError(GADSlot& slot, const GADRequestError& error) override;
  void slotWillPresentScreen(GADSlot& slot) override;
  void slotWillDismissScreen(GADSlot& slot) override;
  void slotDidDismissScreen(GADSlot& slot) override;
  void slotWillLeaveApplication(GADSlot& slot) override;

  // The front end's line: the title of the creative on screen (kept while the next one is
  // fetched), or "no ad".
  std::string textDescription() const override;

 protected:
  // Makes a banner of type T (a subclass) the way the initialisers do.
  template <typename T>
  static std::shared_ptr<T> make(kw::CGRect frame, const GADAdSize& size) {
    auto banner = std::make_shared<T>(frame);
    banner->commonInitWithAdSize(size);
    return banner;
  }
  template <typename T>
  static std::shared_ptr<T> makeWithAdSize(const GADAdSize& size);

  void commonInitWithAdSize(const GADAdSize& size);

 private:
  std::shared_ptr<GADBannerView> self();
  void toDelegate(const std::function<void(GADBannerViewDelegate&,
                                           const std::shared_ptr<GADBannerView>&)>& call);

  std::shared_ptr<GADSlot> slot_;
  std::shared_ptr<kw::UIView> adView_;
  std::weak_ptr<kw::UIViewController> rootViewController_;
  std::weak_ptr<GADBannerViewDelegate> delegate_;
  std::weak_ptr<GADInAppPurchaseDelegate> inAppPurchaseDelegate_;
  bool createdOnMediationRequest_ = false;
};

// The banner of search ads: a banner view with nothing of its own.
class GADSearchBannerView : public GADBannerView {
 public:
  static std::shared_ptr<GADSearchBannerView> initWithAdSize(const GADAdSize& size);
  static std::shared_ptr<GADSearchBannerView> initWithFrame(kw::CGRect frame);

  explicit GADSearchBannerView(kw::CGRect frame) : GADBannerView(frame) {}
  std::string className() const override { return "GADSearchBannerView"; }
};
