/*
 * Runs the default purchase path from an ad's offer to the store and back. didReceiveInAppPurchase
 * lets the publisher's delegate veto the offer, then either buys a product already in the valid
 * cache or asks the store through validateProductIDs, whose answer fills the caches before
 * purchaseOrRefuse reads them. purchaseProduct queues the offer and adds a payment.
 * paymentQueueUpdatedTransactions later pairs each finished transaction with a queued offer
 * through dequeueInAppPurchaseForTransaction. Running product requests are kept alive in a set
 * until their answer arrives, and callbacks hold only weak pointers to the observer.
 */
#include "ads/mediation/GADPaymentTransactionObserver.h"

#include <algorithm>

#include "ads/core/util/GADMacros.h"
#include "platform/storekit/SKPayment.h"
#include "platform/uikit/UIAlertView.h"

std::shared_ptr<GADPaymentTransactionObserver> GADPaymentTransactionObserver::sharedInstance() {
  // Created with new because the constructor is private; a shared_ptr owner is needed so
  // shared_from_this works when it registers with the queue.
  static const std::shared_ptr<GADPaymentTransactionObserver> instance(
      new GADPaymentTransactionObserver());
  return instance;
}

void GADPaymentTransactionObserver::enableDefaultPurchaseFlowWithDelegate(
    const std::shared_ptr<GADDefaultInAppPurchaseDelegate>& delegate) {
  // The flag keeps the observer registered with the payment queue at most once between an enable
  // and a disable.
  if (!delegate || defaultPurchaseFlowEnabled_) return;
  defaultPurchaseFlowEnabled_ = true;
  defaultInAppPurchaseDelegate_ = delegate;
  kw::SKPaymentQueue::defaultQueue().addTransactionObserver(shared_from_this());
}

void GADPaymentTransactionObserver::disableDefaultPurchaseFlow() {
  if (!defaultPurchaseFlowEnabled_) return;
  defaultPurchaseFlowEnabled_ = false;
  // Once the delegate is dropped, later paid transactions reach no one.
  defaultInAppPurchaseDelegate_ = nullptr;
  kw::SKPaymentQueue::defaultQueue().removeTransactionObserver(shared_from_this());
}

void GADPaymentTransactionObserver::didReceiveInAppPurchase(
    const std::shared_ptr<GADInAppPurchase>& purchase) {
  if (!purchase) return;
  // An offer with no product ID goes on as "", and "" is looked up and validated like any other
  // ID.
  const std::string productID = purchase->productID().value_or("");
  // A delegate answering false stops the offer before any store request: it is reported as an
  // error and the user sees the alert.
  if (defaultInAppPurchaseDelegate_ &&
      defaultInAppPurchaseDelegate_->shouldStartPurchaseForProductID(
          productID, purchase->quantity()) == false) {
    purchase->reportPurchaseStatus(GADInAppPurchase::kStatusError);
    notifyUserOfUnavailableProduct();
    return;
  }
  // A product already in the cache is bought with no store round trip.
  if (auto cached = validProductIDs_.find(productID); cached != validProductIDs_.end()) {
    purchaseProduct(cached->second, purchase);
    return;
  }
  // The callback holds only a weak pointer; if the observer is gone when the answer comes, the
  // offer is left without a status.
  std::weak_ptr<GADPaymentTransactionObserver> weak = weak_from_this();
  // The block ignores the store's answer and rereads the cache, which updateValidProducts has
  // already filled by the time the block runs.
  validateProductIDs({productID}, [weak, productID, purchase](auto, auto) {
    auto self = weak.lock();
    if (self) self->purchaseOrRefuse(productID, purchase);
  });
}

void GADPaymentTransactionObserver::purchaseOrRefuse(
    const std::string& productID, const std::shared_ptr<GADInAppPurchase>& purchase) {
  // A product the store declared invalid and a failed request both miss the cache, so both are
  // reported as an invalid product.
  if (auto valid = validProductIDs_.find(productID); valid != validProductIDs_.end()) {
    purchaseProduct(valid->second, purchase);
    return;
  }
  purchase->reportPurchaseStatus(GADInAppPurchase::kStatusInvalidProduct);
  GADMacros::pubLog("\"" + productID +
                    "\" is not a valid product ID or could not be validated. Verify your ad "
                    "configuration.");
  notifyUserOfUnavailableProduct();
}

void GADPaymentTransactionObserver::validateProductIDs(const std::set<std::string>& productIDs,
                                                       ValidationBlock block) {
  std::weak_ptr<GADPaymentTransactionObserver> weak = weak_from_this();
  // Inside the completion, the caches are updated before the block runs, so the block sees the
  // answer; the request is removed from the set last.
  auto request = GADProductsRequestDelegate::initWithProductIDs(
      productIDs, [weak, block](const std::shared_ptr<GADProductsRequestDelegate>& request,
                                std::optional<GADProductsRequestDelegate::Products> valid,
                                std::optional<std::set<std::string>> invalid) {
        auto self = weak.lock();
        if (self) self->updateValidProducts(valid, invalid);
        if (block) block(valid, invalid);
        if (self) self->activeProductsRequestDelegates_.erase(request);
      });
  // initWithProductIDs returns null for an empty ID set or an empty block; the block is then
  // called at once with (nullopt, nullopt).
  if (!request) {
    if (block) block(std::nullopt, std::nullopt);
    return;
  }
  // The set holds the only owner the observer keeps; the completion is posted asynchronously to
  // the main queue, so this insert comes before the completion's erase.
  request->startRequest();
  activeProductsRequestDelegates_.insert(request);
}

void GADPaymentTransactionObserver::updateValidProducts(
    const std::optional<GADProductsRequestDelegate::Products>& valid,
    const std::optional<std::set<std::string>>& invalid) {
  if (valid) {
    for (const auto& [identifier, product] : *valid) {
      // A newer answer replaces an older product, and an ID that was once invalid leaves the
      // invalid set when it turns valid.
      validProductIDs_.insert_or_assign(identifier, product);
      invalidProducts_.erase(identifier);
    }
  }
  if (invalid) {
    for (const std::string& identifier : *invalid) {
      // An ID the store now calls invalid loses any cached product, so it is never bought from the
      // cache again.
      validProductIDs_.erase(identifier);
      invalidProducts_.insert(identifier);
    }
  }
}

void GADPaymentTransactionObserver::purchaseProduct(
    const kw::SKProduct& product, const std::shared_ptr<GADInAppPurchase>& inAppPurchase) {
  // An offer can outlive the flow while its product is checked: the user must not pay when
  // no delegate is left to hand the purchase over and finish it.
  if (!defaultPurchaseFlowEnabled_) {
    if (inAppPurchase) inAppPurchase->reportPurchaseStatus(GADInAppPurchase::kStatusError);
    return;
  }
  // The offer is queued before the payment is added so the transaction's end can find it.
  enqueueInAppPurchase(inAppPurchase);
  kw::SKMutablePayment payment = kw::SKMutablePayment::paymentWithProduct(product);
  // With no offer, one unit is bought.
  payment.setQuantity(inAppPurchase ? inAppPurchase->quantity() : 1);
  (void)kw::SKPaymentQueue::defaultQueue().addPayment(payment);
}

void GADPaymentTransactionObserver::enqueueInAppPurchase(
    const std::shared_ptr<GADInAppPurchase>& inAppPurchase) {
  if (inAppPurchase) activeInAppPurchases_.push_back(inAppPurchase);
}

std::shared_ptr<GADInAppPurchase> GADPaymentTransactionObserver::dequeueInAppPurchaseForTransaction(
    const kw::SKPaymentTransaction& transaction) {
  const kw::SKPayment& payment = transaction.payment();
  // The first queued offer with the same product and quantity wins, so two identical offers are
  // matched in the order they were queued.
  auto match = std::find_if(activeInAppPurchases_.begin(), activeInAppPurchases_.end(),
                            [&](const std::shared_ptr<GADInAppPurchase>& offer) {
                              return offer->quantity() == payment.quantity() &&
                                     offer->productID() == payment.productIdentifier();
                            });
  if (match != activeInAppPurchases_.end()) {
    auto offer = *match;
    activeInAppPurchases_.erase(match);
    return offer;
  }
  // A transaction no queued offer matches gets a new offer holding only the product ID and
  // quantity.
  auto offer = std::make_shared<GADInAppPurchase>();
  offer->setProductID(payment.productIdentifier());
  offer->setQuantity(payment.quantity());
  return offer;
}

void GADPaymentTransactionObserver::completeTransaction(
    const std::shared_ptr<kw::SKPaymentTransaction>& transaction) {
  const kw::SKPayment& payment = transaction->payment();
  // The transaction is not finished here; it travels with the purchase object to the delegate.
  auto purchase = std::make_shared<GADDefaultInAppPurchase>(
      payment.productIdentifier(), payment.quantity(), transaction,
      dequeueInAppPurchaseForTransaction(*transaction));
  if (defaultInAppPurchaseDelegate_) defaultInAppPurchaseDelegate_->userDidPayForPurchase(purchase);
}

void GADPaymentTransactionObserver::failedTransaction(
    const std::shared_ptr<kw::SKPaymentTransaction>& transaction) {
  auto offer = dequeueInAppPurchaseForTransaction(*transaction);
  const kw::Status& failure = transaction->error();
  // Only a store error in the store-kit domain with the cancelled code counts as a cancel; every
  // other failure is reported as an error.
  const bool cancelled = !failure.ok() && failure.error().domain == kw::SKErrorDomain &&
                         failure.error().code == kw::SKErrorPaymentCancelled;
  // offer is never null, because dequeueInAppPurchaseForTransaction builds one when no offer
  // matches.
  offer->reportPurchaseStatus(cancelled ? GADInAppPurchase::kStatusCancel
                                        : GADInAppPurchase::kStatusError);
  (void)kw::SKPaymentQueue::defaultQueue().finishTransaction(transaction);
}

void GADPaymentTransactionObserver::notifyUserOfUnavailableProduct() {
  auto alert =
      std::make_shared<kw::UIAlertView>(kUnavailableTitle, kUnavailableMessage, nullptr, "OK");
  alert->show();
}

void GADPaymentTransactionObserver::paymentQueueUpdatedTransactions(
    kw::SKPaymentQueue&, const kw::SKPaymentQueue::Transactions& transactions) {
  for (const auto& transaction : transactions) {
    // Every state other than Purchased and Failed is skipped, so those transactions are neither
    // reported nor finished here.
    switch (transaction->transactionState()) {
      case kw::SKPaymentTransactionState::Purchased:
        completeTransaction(transaction);
        break;
      case kw::SKPaymentTransactionState::Failed:
        failedTransaction(transaction);
        break;
      default:
        break;
    }
  }
}

void GADPaymentTransactionObserver::resetForTesting() {
  disableDefaultPurchaseFlow();
  // Clearing the set destroys request objects that no one else owns, and their destructor cancels
  // the store request.
  activeProductsRequestDelegates_.clear();
  activeInAppPurchases_.clear();
  validProductIDs_.clear();
  invalidProducts_.clear();
}
