/*
 * Wraps one store products request and hands its result once, on the main queue, to the completion
 * block. initWithProductIDs builds the request but does not start it; startRequest must follow on
 * a shared_ptr-owned object so the weak delegate link can be formed. A response or a failure both
 * go through complete, which posts the block to the main queue and clears it. cancelRequest, which
 * the destructor also runs, detaches from the request and drops the block so no later call reaches
 * it.
 */
#include "ads/mediation/GADProductsRequestDelegate.h"

#include "platform/dispatch/Dispatch.h"

std::shared_ptr<GADProductsRequestDelegate> GADProductsRequestDelegate::initWithProductIDs(
    const std::set<std::string>& productIDs, CompletionBlock completionBlock) {
  // Nothing to ask for, or no one to tell, yields nullptr and no request.
  if (productIDs.empty() || !completionBlock) return nullptr;
  std::shared_ptr<GADProductsRequestDelegate> delegate(new GADProductsRequestDelegate());
  delegate->productsRequest_ = kw::SKProductsRequest::initWithProductIdentifiers(productIDs);
  delegate->completionBlock_ = std::move(completionBlock);
  return delegate;
}

GADProductsRequestDelegate::~GADProductsRequestDelegate() {
  cancelRequest();
}

void GADProductsRequestDelegate::startRequest() {
  // The request gets only a weak link, so it does not keep this object alive; weak_from_this is
  // empty unless a shared_ptr owns the object.
  productsRequest_->setDelegate(weak_from_this());
  productsRequest_->start();
}

void GADProductsRequestDelegate::cancelRequest() {
  productsRequest_->cancel();
  productsRequest_->setDelegate({});
  // With the block gone, any later complete call returns at once.
  completionBlock_ = nullptr;
}

void GADProductsRequestDelegate::productsRequestDidReceiveResponse(
    kw::SKProductsRequest&, const kw::SKProductsResponse& response) {
  Products products;
  for (const kw::SKProduct& product : response.products())
    products.insert_or_assign(product.productIdentifier(), product);
  const auto& invalid = response.invalidProductIdentifiers();
  complete(std::move(products), std::set<std::string>(invalid.begin(), invalid.end()));
}

void GADProductsRequestDelegate::requestDidFailWithError(kw::SKProductsRequest&, const kw::Error&) {
  complete(std::nullopt, std::nullopt);
}

void GADProductsRequestDelegate::complete(std::optional<Products> validProducts,
                                          std::optional<std::set<std::string>> invalidIDs) {
  if (!completionBlock_) return;
  // The posted task holds a strong reference, so the object lives until the block has run even if
  // its owner has already let it go.
  auto self = shared_from_this();
  kw::DispatchQueue::main()->async([self, validProducts = std::move(validProducts),
                                    invalidIDs = std::move(invalidIDs)]() mutable {
    // The block is taken out before it is called, so a second posted completion finds nothing and
    // calls nothing.
    CompletionBlock block = std::move(self->completionBlock_);
    self->completionBlock_ = nullptr;
    if (block) block(self, std::move(validProducts), std::move(invalidIDs));
  });
}
