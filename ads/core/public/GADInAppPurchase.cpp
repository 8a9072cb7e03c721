/*
 * Builds an in-app purchase's reporting URLs and reports its outcome. reportPurchaseStatus stores
 * the status first, because template expansion reads it back as the "status" keyword. It then
 * expands every reporting template and hands the URLs to the shared click tracker. For status 1
 * only, it also reports a conversion through a reporter created by class name from the class
 * registry.
 */
#include "ads/core/public/GADInAppPurchase.h"

#include <cstdio>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/device/GADSession.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADKeywordTemplate.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/text/PercentEncoding.h"

namespace {

constexpr const char* kNotLinked =
    "Warning: Valid conversion tracking library was not linked. In-app purchase conversions will "
    "not be reported.";
constexpr const char* kNotReported = "Unable to report in-app purchase conversion.";

// A value as it may stand in a query: anything that could end or reshape it escaped, the at
// sign kept (templates escape it themselves).
std::string queryValue(std::string_view text) {
  // Percent-encodes everything outside the unreserved set, then puts "@" back; for example "a b@c"
  // becomes "a%20b%40c" and then "a%20b@c".
  std::string encoded = kw::percentEncode(text, kw::PercentEncodeSet::Unreserved);
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Each "%40" triple is replaced by one "@", and i skips the two characters after the "%".
    if (encoded.compare(i, 3, "%40") == 0) {
      out += '@';
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// A missing or non-string bundle version yields nothing, so the "appversion" keyword is later
// removed instead of filled.
std::optional<std::string> bundleVersion() {
  const kw::Value version = kw::MainBundle::objectForInfoDictionaryKey("CFBundleVersion");
  if (const std::string* text = version.asString()) return *text;
  return std::nullopt;
}

}  // namespace

std::string GADInAppPurchase::stringForStatus(int64_t status) {
  switch (status) {
    case kStatusSuccess:
      return "success";
    case kStatusCancel:
      return "cancel";
    case kStatusInvalidProduct:
      return "invalid product";
    default:
      // Any status outside 1 to 3, including 0, reads as "error".
      return "error";
  }
}

void GADInAppPurchase::reportPurchaseStatus(int64_t status) {
  purchaseStatus_ = status;
  std::vector<std::string> urls;
  urls.reserve(formats_.size());
  for (const std::string& format : formats_)
    urls.push_back(expandedURLStringForURLStringFormat(format));
  pingReportingURLStrings(urls);
  // The conversion result is discarded; a failure has already been logged or returned as an error,
  // and the URL pings above have been sent whatever it says.
  if (status == kStatusSuccess) (void)reportConversion();
}

std::string GADInAppPurchase::expandedURLStringForURLStringFormat(std::string_view format) const {
  GADApplication& application = GADApplication::sharedApplication();
  std::vector<std::pair<const char*, std::optional<std::string>>> values = {
      {"sku", productID_},
      {"quantity", std::to_string(quantity_)},
      {"status", std::to_string(purchaseStatus_)},
      {"sessionid",
       application.currentSession()
           ? std::optional<std::string>(application.currentSession()->sessionIDAsString())
           : std::nullopt},
      {"appid", kw::MainBundle::bundleIdentifier()},
      {"appversion", bundleVersion()},
      {"osversion", GADDevice::currentDevice().systemVersion()},
      {"sdkversion", GADRequest::sdkVersion()},
      {"timestamp", std::to_string(application.timeSinceFirstAdRequestInMilliseconds())},
  };
  std::string text(format);
  // Keywords whose value is empty (no product ID, no current session, no bundle version) are
  // skipped here and stripped by the removal pass below.
  for (const auto& [keyword, value] : values) {
    if (!value) continue;
    gad_replaceAtQuotedKeywordPattern(text, std::string(keyword),
                                      gad_escapeAts(queryValue(*value)));
  }
  // Order matters: values are substituted with their at signs escaped, leftover keywords are then
  // removed, and only after that are the escaped ats turned back into "@".
  gad_removeAtQuotedKeywords(text);
  gad_unescapeAts(text);
  return text;
}

kw::Status GADInAppPurchase::reportConversion() const {
  const kw::Class* cls = kw::ClassRegistry::classNamed(ACTConversionReporter::kClassName);
  std::shared_ptr<ACTConversionReporter> reporter;
  // Both selectors must be present; a registered class lacking either one is treated as not
  // linked.
  if (cls && cls->instancesRespondToSelector("initWithProductID:value:isRepeatable:") &&
      cls->instancesRespondToSelector("report")) {
    reporter = cls->create<ACTConversionReporter>();
  }
  // Without a usable reporter, the warning is logged and returned as error code 2.
  if (!reporter) {
    GADMacros::pubLog(kNotLinked);
    return kw::Error::make(kGADInternalErrorDomain, 2, kNotLinked);
  }
  // The reporter gets the product ID, no value, and is marked repeatable.
  reporter->initWithProductID(productID_, std::nullopt, true);
  if (reporter->report()) return kw::Status::success();
  return kw::Error::make(kGADInternalErrorDomain, 2, kNotReported);
}

void GADInAppPurchase::pingReportingURLStrings(const std::vector<std::string>& urls) {
  kw::Array array;
  array.reserve(urls.size());
  for (const std::string& url : urls) array.emplace_back(url);
  GADClickTrackerCollection::sharedInstance()->trackURLs(array, false);
}

std::string GADInAppPurchase::description() const {
  // Thirty-two bytes is enough room for a "%p" pointer rendering.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<GADInAppPurchase: ") + address +
         ">(\n  productID: " + productID_.value_or("(null)") +
         ",\n  quantity: " + std::to_string(quantity_) + ")";
}
