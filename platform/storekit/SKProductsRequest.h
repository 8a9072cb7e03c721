// SKProductsRequest: asks the store which of a set of product identifiers it sells. The
// answer comes once, on the main run loop, to the request's delegate: a response (the
// products found, and the identifiers the store does not know) followed by requestDidFinish,
// or requestDidFailWithError. A cancelled request tells its delegate nothing more. The store
// behind it is the StoreStandIn: its catalogue and its script decide the answer.
//
// Thread-safe; the delegate is held weakly and hears everything on the main run loop.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/storekit/SKProduct.h"

namespace kw {

class SKProductsRequest;

// The store's answer to a products request.
class SKProductsResponse {
 public:
  SKProductsResponse(std::vector<SKProduct> products, std::vector<std::string> invalid)
      : products_(std::move(products)), invalidProductIdentifiers_(std::move(invalid)) {}
  // The products found, in the order of their identifiers.
  const std::vector<SKProduct>& products() const { return products_; }
  // The identifiers asked for that the store does not sell, in order.
  const std::vector<std::string>& invalidProductIdentifiers() const {
    return invalidProductIdentifiers_;
  }

 private:
  std::vector<SKProduct> products_;
  std::vector<std::string> invalidProductIdentifiers_;
};

class SKRequestDelegate {
 public:
  virtual ~SKRequestDelegate() = default;
  virtual void requestDidFinish(SKProductsRequest&) {}
  virtual void requestDidFailWithError(SKProductsRequest&, const Error&) {}
};

class SKProductsRequestDelegate : public SKRequestDelegate {
 public:
  virtual void productsRequestDidReceiveResponse(SKProductsRequest& request,
                                                 const SKProductsResponse& response) = 0;
};

class SKProductsRequest : public std::enable_shared_from_this<SKProductsRequest> {
 public:
  static std::shared_ptr<SKProductsRequest> initWithProductIdentifiers(
      std::set<std::string> productIdentifiers);

  const std::set<std::string>& productIdentifiers() const { return productIdentifiers_; }
  std::shared_ptr<SKProductsRequestDelegate> delegate() const;
  void setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate);

  // Sends the request to the store; a second start, or a start after cancel, does nothing.
  // The store keeps the request alive until it has answered.
  void start();
  // No answer reaches the delegate after this.
  void cancel();
  bool isCancelled() const;

 private:
  friend class StoreStandIn;
  explicit SKProductsRequest(std::set<std::string> productIdentifiers)
      : productIdentifiers_(std::move(productIdentifiers)) {}
  // The store's answer, on the main run loop: a response built from `catalogue`, or `error`.
  void deliver(const std::vector<SKProduct>& catalogue);
  void deliverFailure(const Error& error);

  const std::set<std::string> productIdentifiers_;
  mutable std::mutex mutex_;
  std::weak_ptr<SKProductsRequestDelegate> delegate_;
  bool started_ = false;
  bool cancelled_ = false;
};

}  // namespace kw
