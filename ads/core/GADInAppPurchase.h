// GADInAppPurchase: the in-app purchase an ad offers (a product, a quantity from 1 to 10, the
// URLs that report its outcome), and GADInAppPurchaseDelegate, the publisher's handler of such
// offers. The purchase flow completes them.
//
// A purchase is a plain value object, used on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GADInAppPurchase {
 public:
  // True exactly for 1 to 10.
  static bool quantityIsValid(int64_t quantity) { return quantity >= 1 && quantity <= 10; }

  GADInAppPurchase() = default;  // quantity 1, no product or reporting formats

  const std::optional<std::string>& productID() const { return productID_; }
  void setProductID(std::optional<std::string> productID) { productID_ = std::move(productID); }
  int64_t quantity() const { return quantity_; }
  // Keeps a valid quantity; any other becomes 0.
  void setQuantity(int64_t quantity) { quantity_ = quantityIsValid(quantity) ? quantity : 0; }
  const std::vector<std::string>& reportingURLStringFormats() const { return formats_; }
  void setReportingURLStringFormats(std::vector<std::string> formats) {
    formats_ = std::move(formats);
  }

 private:
  std::optional<std::string> productID_;
  int64_t quantity_ = 1;
  std::vector<std::string> formats_;
};

class GADInAppPurchaseDelegate {
 public:
  virtual ~GADInAppPurchaseDelegate() = default;
  virtual void didReceiveInAppPurchase(const std::shared_ptr<GADInAppPurchase>& purchase) = 0;
};
