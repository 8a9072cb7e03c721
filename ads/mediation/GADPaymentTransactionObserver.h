// GADPaymentTransactionObserver: the default purchase flow's engine, one per process. While
// the flow is on, slots hand it every purchase offer in place of the publisher's own purchase
// delegate. It checks the product with the store (remembering valid and invalid identifiers
// for the life of the process), buys it through the default payment queue, and watches that
// queue: a paid transaction goes to the publisher's delegate, a failed or cancelled one is
// reported on its offer and finished here. Offers wait in a queue until a transaction of the
// same product and quantity ends; a transaction nobody offered gets an offer without
// reporting URLs.
//
// Nothing is bought while the flow is off: an offer whose check ends after the flow was
// switched off is reported as failed (status 0) and no payment is made.
//
// Main thread only (the shared instance may be fetched from any thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/core/public/GADInAppPurchase.h"
#include "ads/mediation/GADDefaultInAppPurchase.h"
#include "ads/mediation/GADProductsRequestDelegate.h"
#include "platform/storekit/SKPaymentQueue.h"

class GADPaymentTransactionObserver
    : public kw::SKPaymentTransactionObserver,
      public GADInAppPurchaseDelegate,
      public std::enable_shared_from_this<GADPaymentTransactionObserver> {
 public:
  static constexpr const char* kUnavailableTitle = "Whoops!";
  static constexpr const char* kUnavailableMessage = "Sorry, the product is currently unavailable.";

  static std::shared_ptr<GADPaymentTransactionObserver> sharedInstance();

  bool isDefaultPurchaseFlowEnabled() const { return defaultPurchaseFlowEnabled_; }
  const std::shared_ptr<GADDefaultInAppPurchaseDelegate>& defaultInAppPurchaseDelegate() const {
    return defaultInAppPurchaseDelegate_;
  }
  // Switches the flow on with `delegate` and starts watching the payment queue; nothing
  // changes while it is on, or for a null delegate.
  void enableDefaultPurchaseFlowWithDelegate(
      const std::shared_ptr<GADDefaultInAppPurchaseDelegate>& delegate);
  void disableDefaultPurchaseFlow();

  // An offer from an ad.
  void didReceiveInAppPurchase(const std::shared_ptr<GADInAppPurchase>& purchase) override;

  using ValidationBlock =
      std::function<void(std::optional<GADProductsRequestDelegate::Products> validProducts,
                         std::optional<std::set<std::string>> invalidIDs)>;
  // Asks the store about `productIDs`, merges its answer into the caches, then calls `block`
  // (may be empty) with the answer; (nullopt, nullopt) when the store could not answer.
  void validateProductIDs(const std::set<std::string>& productIDs, ValidationBlock block);
  // Adds the valid products and drops the invalid identifiers; a failed answer changes nothing.
  void updateValidProducts(const std::optional<GADProductsRequestDelegate::Products>& valid,
                           const std::optional<std::set<std::string>>& invalid);
  // Queues the offer and adds a payment of its quantity; while the flow is off, reports the
  // offer as failed instead.
  void purchaseProduct(const kw::SKProduct& product,
                       const std::shared_ptr<GADInAppPurchase>& inAppPurchase);
  void enqueueInAppPurchase(const std::shared_ptr<GADInAppPurchase>& inAppPurchase);
  // The first queued offer of the transaction's product and quantity, taken from the queue;
  // a new offer without reporting URLs when none matches.
  std::shared_ptr<GADInAppPurchase> dequeueInAppPurchaseForTransaction(
      const kw::SKPaymentTransaction& transaction);
  void completeTransaction(const std::shared_ptr<kw::SKPaymentTransaction>& transaction);
  void failedTransaction(const std::shared_ptr<kw::SKPaymentTransaction>& transaction);
  // Shows the "Whoops!" alert.
  void notifyUserOfUnavailableProduct();

  void paymentQueueUpdatedTransactions(
      kw::SKPaymentQueue& queue, const kw::SKPaymentQueue::Transactions& transactions) override;

  const std::map<std::string, kw::SKProduct>& validProductIDs() const { return validProductIDs_; }
  const std::set<std::string>& invalidProducts() const { return invalidProducts_; }
  const std::vector<std::shared_ptr<GADInAppPurchase>>& activeInAppPurchases() const {
    return activeInAppPurchases_;
  }
  size_t activeProductsRequestCount() const { return activeProductsRequestDelegates_.size(); }

  // Switches the flow off and forgets the caches, queued offers and running requests.
  void resetForTesting();

 private:
  GADPaymentTransactionObserver() = default;
  void purchaseOrRefuse(const std::string& productID,
                        const std::shared_ptr<GADInAppPurchase>& purchase);

  bool defaultPurchaseFlowEnabled_ = false;
  std::shared_ptr<GADDefaultInAppPurchaseDelegate> defaultInAppPurchaseDelegate_;
  std::set<std::shared_ptr<GADProductsRequestDelegate>> activeProductsRequestDelegates_;
  std::vector<std::shared_ptr<GADInAppPurchase>> activeInAppPurchases_;
  std::map<std::string, kw::SKProduct> validProductIDs_;
  std::set<std::string> invalidProducts_;
};
