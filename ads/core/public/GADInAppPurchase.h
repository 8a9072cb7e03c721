// GADInAppPurchase: the in-app purchase an ad offers (a product, a quantity from 1 to 10, the
// URLs that report its outcome), and GADInAppPurchaseDelegate, the publisher's handler of such
// offers. The purchase flow completes them and reports the outcome: reportPurchaseStatus pings
// the reporting URLs with the outcome filled in and, when paid, reports a conversion through
// the conversion-tracking class "ACTConversionReporter" when one is registered.
//
// Reporting templates take the keywords "sku", "quantity", "status", "sessionid", "appid",
// "appversion", "osversion", "sdkversion" and "timestamp"; values go in percent-encoded as for
// a query (unreserved characters and "@" kept), other keywords are removed.
//
// A purchase is a plain value object, used on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The optional conversion-tracking library's reporter, made through the class registry by the
// class named "ACTConversionReporter" (instance methods "initWithProductID:value:isRepeatable:"
// and "report").
class ACTConversionReporter {
 public:
  static constexpr const char* kClassName = "ACTConversionReporter";
  virtual ~ACTConversionReporter() = default;
  virtual void initWithProductID(const std::optional<std::string>& productID,
                                 const std::optional<std::string>& value, bool isRepeatable) = 0;
  virtual bool report() = 0;
};

class GADInAppPurchase {
 public:
  enum Status : int64_t {
    kStatusError = 0,
    kStatusSuccess = 1,
    kStatusCancel = 2,
    kStatusInvalidProduct = 3
  };
  // True exactly for 1 to 10.
  static bool quantityIsValid(int64_t quantity) { return quantity >= 1 && quantity <= 10; }
  // "success", "cancel", "invalid product", or "error" for any other status.
  static std::string stringForStatus(int64_t status);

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
  int64_t purchaseStatus() const { return purchaseStatus_; }
  void setPurchaseStatus(int64_t status) { purchaseStatus_ = status; }

  // Stores the status, pings every reporting URL with it and, for status 1, reports the
  // conversion.
  void reportPurchaseStatus(int64_t status);
  // The template with its keywords filled in.
  std::string expandedURLStringForURLStringFormat(std::string_view format) const;
  // True when a registered conversion reporter reported; otherwise the error (domain
  // "com.dadoza.ads.private", code 2).
  kw::Status reportConversion() const;
  static void pingReportingURLStrings(const std::vector<std::string>& urls);
  std::string description() const;

 private:
  std::optional<std::string> productID_;
  int64_t quantity_ = 1;
  std::vector<std::string> formats_;
  int64_t purchaseStatus_ = 0;
};

class GADInAppPurchaseDelegate {
 public:
  virtual ~GADInAppPurchaseDelegate() = default;
  virtual void didReceiveInAppPurchase(const std::shared_ptr<GADInAppPurchase>& purchase) = 0;
};
