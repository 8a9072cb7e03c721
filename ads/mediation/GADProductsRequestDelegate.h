// GADProductsRequestDelegate: one store products request and the block that hears its result
// once, on the main queue: the products found by identifier and the identifiers the store
// declared invalid, or (nullopt, nullopt) when the request failed. The owner keeps this object
// alive while the request runs; destroying it cancels the request.
//
// Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/storekit/SKProductsRequest.h"

class GADProductsRequestDelegate : public kw::SKProductsRequestDelegate,
                                   public std::enable_shared_from_this<GADProductsRequestDelegate> {
 public:
  using Products = std::map<std::string, kw::SKProduct>;
  using CompletionBlock = std::function<void(const std::shared_ptr<GADProductsRequestDelegate>&,
                                             std::optional<Products> validProducts,
                                             std::optional<std::set<std::string>> invalidIDs)>;

  // nullptr when there is nothing to ask for or no block.
  static std::shared_ptr<GADProductsRequestDelegate> initWithProductIDs(
      const std::set<std::string>& productIDs, CompletionBlock completionBlock);
  ~GADProductsRequestDelegate() override;

  const std::shared_ptr<kw::SKProductsRequest>& productsRequest() const { return productsRequest_; }

  // Makes this object the request's delegate and starts it.
  void startRequest();
  // Cancels the request; the block is not called after this.
  void cancelRequest();

  void productsRequestDidReceiveResponse(kw::SKProductsRequest& request,
                                         const kw::SKProductsResponse& response) override;
  void requestDidFailWithError(kw::SKProductsRequest& request, const kw::Error& error) override;

 private:
  GADProductsRequestDelegate() = default;
  // Calls the block once on the main queue, then forgets it.
  void complete(std::optional<Products> validProducts,
                std::optional<std::set<std::string>> invalidIDs);

  std::shared_ptr<kw::SKProductsRequest> productsRequest_;
  CompletionBlock completionBlock_;
};
