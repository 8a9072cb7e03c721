// The default purchase flow, as the publisher sees it. Once switched on with a delegate, every
// purchase an ad offers is validated with the store and bought through its payment queue; each
// paid transaction reaches the delegate as a GADDefaultInAppPurchase, which the publisher
// finishes after handing over the purchase. Cancellations, failures and unavailable products
// are reported and finished by the flow itself.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADInAppPurchase.h"
#include "platform/storekit/SKPaymentTransaction.h"

class GADDefaultInAppPurchase;

class GADDefaultInAppPurchaseDelegate {
 public:
  virtual ~GADDefaultInAppPurchaseDelegate() = default;
  // The user paid: hand over the purchase, then call finishTransaction. Until then the store
  // keeps the transaction, and tells it again in a later run of the application.
  virtual void userDidPayForPurchase(const std::shared_ptr<GADDefaultInAppPurchase>& purchase) = 0;
  // Whether to offer this product now; nullopt (the default) lets every offer go ahead.
  virtual std::optional<bool> shouldStartPurchaseForProductID(const std::string& productID,
                                                              int64_t quantity) {
    (void)productID;
    (void)quantity;
    return std::nullopt;
  }
};

class GADDefaultInAppPurchase {
 public:
  // Switches the flow on with `delegate` (kept alive while the flow is on). Nothing changes
  // while the flow is already on, or for a null delegate.
  static void enableDefaultPurchaseFlowWithDelegate(
      const std::shared_ptr<GADDefaultInAppPurchaseDelegate>& delegate);
  // Switches the flow off; offers go to the ads' own purchase delegates again.
  static void disableDefaultPurchaseFlow();

  GADDefaultInAppPurchase(std::string productID, int64_t quantity,
                          std::shared_ptr<kw::SKPaymentTransaction> paymentTransaction,
                          std::shared_ptr<GADInAppPurchase> inAppPurchase)
      : productID_(std::move(productID)),
        quantity_(quantity),
        paymentTransaction_(std::move(paymentTransaction)),
        inAppPurchase_(std::move(inAppPurchase)) {}

  const std::string& productID() const { return productID_; }
  int64_t quantity() const { return quantity_; }
  // Both null once finished.
  const std::shared_ptr<kw::SKPaymentTransaction>& paymentTransaction() const {
    return paymentTransaction_;
  }
  const std::shared_ptr<GADInAppPurchase>& inAppPurchase() const { return inAppPurchase_; }

  // Finishes the store transaction and reports the purchase as paid (status 1). A second call
  // does nothing.
  void finishTransaction();

 private:
  std::string productID_;
  int64_t quantity_;
  std::shared_ptr<kw::SKPaymentTransaction> paymentTransaction_;
  std::shared_ptr<GADInAppPurchase> inAppPurchase_;
};
