// The seam between the slot and ad mediation. The ads core declares what it calls; the
// mediation library fills it in once (registerAdMediationClasses()) with its glue, its
// configuration reader, its adapter scan and its purchase flow.
//
// GADMToGADGlue links one slot to a mediation manager. GADMConfig is the mediation
// configuration of one response. With nothing registered the core's own glue does nothing,
// no configuration can be read (a mediation response fails with
// kGADErrorMediationAdapterError), no adapter is known and the purchase flow is off.
//
// Thread-safe registration; the glue is used on the main thread. Lock order: install() holds the
// registry's lock while it hands the adapter scan to GADAdapterScan (the registry's lock, then
// the scan's).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/public/GADInAppPurchase.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIViewController.h"

class GADSlot;

class GADMConfig {
 public:
  virtual ~GADMConfig() = default;
  virtual std::shared_ptr<GADAdType> adType() const = 0;
  virtual void setAdType(std::shared_ptr<GADAdType> type) = 0;
  // Seconds from the configuration's "refresh" setting.
  virtual double refreshInterval() const = 0;
};

class GADMToGADGlue {
 public:
  virtual ~GADMToGADGlue() = default;
  // The slot the glue reports to (not owned; nullptr detaches).
  virtual void setSlot(std::weak_ptr<GADSlot> slot) { slot_ = std::move(slot); }
  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  // Detaches from the mediation manager and cancels its running mediation.
  virtual void cancel() {}
  // Starts mediation for `type` with `config`; results come back later through the slot.
  virtual void requestAdWithType(const std::shared_ptr<GADAdType>& type,
                                 const std::shared_ptr<GADMConfig>& config);
  // True when the mediated network took the new banner size itself.
  virtual bool changeAdTypeTo(const std::shared_ptr<GADAdType>&) { return false; }
  virtual void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>&) {}
  // The adapter class name of the network that delivered, or nullopt while none has.
  virtual std::optional<std::string> receivedAdapterClassName() const { return std::nullopt; }

 private:
  std::weak_ptr<GADSlot> slot_;
};

// What the mediation library registers.
struct GADMediationClasses {
  std::function<std::shared_ptr<GADMToGADGlue>()> makeGlue;
  // The configuration of a response (its parsed JSON) for an ad unit, or the error to fail with.
  std::function<kw::Result<std::shared_ptr<GADMConfig>>(const std::string& adUnitID,
                                                        const kw::Dictionary& configDict)>
      makeConfig;
  // The names of the adapter classes present (nullopt when none), computed once.
  std::function<std::optional<std::set<std::string>>()> availableAdapterNames;
  // The purchase flow's own delegate when the default purchase flow is on, else nullptr.
  std::function<std::shared_ptr<GADInAppPurchaseDelegate>()> defaultPurchaseFlowDelegate;

  // The registered classes (each member may be empty).
  static GADMediationClasses current();
  static void install(GADMediationClasses classes);
};

// A new glue: the registered one, or the core's inert glue.
std::shared_ptr<GADMToGADGlue> GADMakeMediationGlue();
// The configuration of a mediation response, or the error to fail with.
kw::Result<std::shared_ptr<GADMConfig>> GADMConfigWithAppKey(const std::string& adUnitID,
                                                             const kw::Dictionary& configDict);
// The purchase flow's delegate when its default flow is on, else nullptr.
std::shared_ptr<GADInAppPurchaseDelegate> GADDefaultPurchaseFlowDelegate();
