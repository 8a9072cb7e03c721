/*
 * Forwards switching the default purchase flow on and off to the shared transaction observer, and
 * finishes one paid purchase.
 */
#include "ads/mediation/GADDefaultInAppPurchase.h"

#include "ads/mediation/GADPaymentTransactionObserver.h"
#include "platform/storekit/SKPaymentQueue.h"

void GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(
    const std::shared_ptr<GADDefaultInAppPurchaseDelegate>& delegate) {
  GADPaymentTransactionObserver::sharedInstance()->enableDefaultPurchaseFlowWithDelegate(delegate);
}

void GADDefaultInAppPurchase::disableDefaultPurchaseFlow() {
  GADPaymentTransactionObserver::sharedInstance()->disableDefaultPurchaseFlow();
}

void GADDefaultInAppPurchase::finishTransaction() {
  // Each half is nulled after use, so a second call does nothing. The two halves run
  // independently, and the result of finishing the store transaction is not looked at.
  if (paymentTransaction_) {
    (void)kw::SKPaymentQueue::defaultQueue().finishTransaction(paymentTransaction_);
    paymentTransaction_ = nullptr;
  }
  if (inAppPurchase_) {
    inAppPurchase_->reportPurchaseStatus(GADInAppPurchase::kStatusSuccess);
    inAppPurchase_ = nullptr;
  }
}
