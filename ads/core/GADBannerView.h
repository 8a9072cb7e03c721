// GADBannerView: a view that shows banner ads of one ad unit, and GADBannerViewDelegate, the
// object told how its requests end. The ad size comes from the frame the banner is made with.
//
// The banner needs a root view controller (the controller that would present the ad's
// full-screen content) before it can request anything; a request without one fails at once
// with an invalid-request error. Fetching and rendering ads belong to the banner's slot;
// until the slot is in place an accepted request stays pending and the slot's two events
// (an ad finished loading, a load failed) are what reach the delegate.
//
// Main thread only; the delegate is called on the main thread and is not owned, nor is the
// root view controller.
#pragma once

#include <memory>
#include <string>

#include "ads/core/GADAdSize.h"
#include "ads/core/GADRequest.h"
#include "ads/core/GADRequestError.h"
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
};

class GADBannerView : public kw::UIView {
 public:
  // The banner of the frame's size (a standard ad size when the size is one).
  explicit GADBannerView(kw::CGRect frame);
  std::string className() const override { return "GADBannerView"; }

  GADAdSize adSize() const { return adSize_; }
  const std::string& adUnitID() const { return adUnitID_; }
  void setAdUnitID(std::string adUnitID) { adUnitID_ = std::move(adUnitID); }

  std::shared_ptr<GADBannerViewDelegate> delegate() const { return delegate_.lock(); }
  // Kept without owning it; nullptr clears it.
  void setDelegate(const std::shared_ptr<GADBannerViewDelegate>& delegate) { delegate_ = delegate; }
  std::shared_ptr<kw::UIViewController> rootViewController() const {
    return rootViewController_.lock();
  }
  void setRootViewController(const std::shared_ptr<kw::UIViewController>& controller);

  // Starts loading `request`; without a root view controller the request fails instead.
  void loadRequest(const std::shared_ptr<GADRequest>& request);
  // The request accepted last and not yet answered, or nullptr.
  std::shared_ptr<GADRequest> pendingRequest() const { return pendingRequest_; }

  // The slot's events: an ad finished loading, or loading failed with `error`. Each reaches
  // the delegate on the main thread before the call returns.
  void slotFinishedLoadingAdContent();
  void slotDidFailToLoadAdContentWithError(const GADRequestError& error);

  std::string textDescription() const override;

 private:
  std::shared_ptr<GADBannerView> self();

  GADAdSize adSize_;
  std::string adUnitID_;
  std::weak_ptr<GADBannerViewDelegate> delegate_;
  std::weak_ptr<kw::UIViewController> rootViewController_;
  std::shared_ptr<GADRequest> pendingRequest_;
};
