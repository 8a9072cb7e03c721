/*
 * Builds an app-install native ad from one ad dictionary and tells a loader how to request and
 * build this kind of ad. adClassInfo returns a fixed record: two names, a check that a loader
 * delegate has the app-install interface, the request parameters, and a factory that calls
 * initWithDictionary. initWithDictionary rejects the whole ad unless the base fields, headline,
 * call to action, app icon URL and a complete attribution pair are present. imageAssetURLs lists
 * the images to fetch, and setImageForAsset stores each fetched image under the same name.
 * didReceiveAdForAdLoader passes the finished ad to a matching delegate.
 */
#include "ads/mediation/GADAdLoader.h"
#include "ads/mediation/GADNativeAd.h"

namespace {

using Setter = std::shared_ptr<kw::UIImage> GADNativeAppInstallAd::*;

}  // namespace

const GADNativeAdClass& GADNativeAppInstallAd::adClassInfo() {
  // A function-local static is built once, on the first call, and every later call returns the
  // same record.
  static const GADNativeAdClass info{
      "GADNativeAppInstallAd", "GADNativeAppInstallAdLoaderDelegate",
      [](const GADAdLoaderDelegate& d) {
        // A loader delegate matches only if it implements the app-install delegate interface; any
        // other delegate type gives false.
        return dynamic_cast<const GADNativeAppInstallAdLoaderDelegate*>(&d) != nullptr;
      },
      [](const std::shared_ptr<GADAdLoader>&) {
        // The loader argument is ignored; the format value is 2 here and 1 in the content ad's
        // record, which keeps the two kinds apart.
        return kw::Dictionary{{"format", 2}};
      },
      [](const kw::Dictionary& adObject) -> std::shared_ptr<GADNativeAd> {
        return GADNativeAppInstallAd::initWithDictionary(adObject);
      }};
  return info;
}

std::shared_ptr<GADNativeAppInstallAd> GADNativeAppInstallAd::initWithDictionary(
    const kw::Dictionary& adObject) {
  // The ad must be owned by a shared_ptr from the start, because didReceiveAdForAdLoader calls
  // shared_from_this on it.
  std::shared_ptr<GADNativeAppInstallAd> ad(new GADNativeAppInstallAd());
  // The base fields are read first; if they fail, nullptr is returned and no partly filled ad
  // leaks out.
  if (!ad->GADNativeAd::initWithDictionary(adObject)) return nullptr;
  auto headline = stringIn(adObject, "headline");
  auto callToAction = stringIn(adObject, "call_to_action");
  // The icon URL is written into the ad before the check so the check can test it; a rejected ad
  // is dropped along with it.
  ad->iconURL_ = imageURLIn(adObject, "app_icon");
  if (!headline || !callToAction || !ad->iconURL_) return nullptr;
  ad->headline_ = *headline;
  ad->callToAction_ = *callToAction;
  // Body, store and price are optional and stay empty when their keys are absent.
  ad->body_ = stringIn(adObject, "body");
  ad->store_ = stringIn(adObject, "store");
  ad->price_ = stringIn(adObject, "price");
  // Only an integer or real rating is taken: 4 becomes 4.0, while a string "4" leaves starRating_
  // unset.
  if (auto rating = adObject.find("rating");
      rating != adObject.end() && (rating->second.isInteger() || rating->second.isReal())) {
    ad->starRating_ = rating->second.doubleValue();
  }
  ad->imageURL_ = imageURLIn(adObject, "image");
  // A missing attribution object is read as an empty dictionary, so both lookups below come back
  // empty.
  auto attribution = objectIn(adObject, "attribution").value_or(kw::Dictionary{});
  ad->attributionText_ = stringIn(attribution, "text");
  ad->attributionIconURL_ = imageURLIn(attribution, "image");
  // Text and icon must both be present or both be absent; text without an image rejects the whole
  // ad.
  if (ad->attributionText_.has_value() != ad->attributionIconURL_.has_value()) return nullptr;
  return ad;
}

const std::string& GADNativeAppInstallAd::headline() const {
  // Each getter records the read by asset name before it returns the value.
  markAssetWithSelectorAsRead("headline");
  return headline_;
}

const std::string& GADNativeAppInstallAd::callToAction() const {
  markAssetWithSelectorAsRead("callToAction");
  return callToAction_;
}

std::shared_ptr<kw::UIImage> GADNativeAppInstallAd::icon() const {
  markAssetWithSelectorAsRead("icon");
  // Stays null until setImageForAsset("icon", …) has stored a fetched image.
  return icon_;
}

std::shared_ptr<kw::UIImage> GADNativeAppInstallAd::attributionIcon() const {
  markAssetWithSelectorAsRead("attributionIcon");
  return attributionIcon_;
}

std::optional<std::set<std::string>> GADNativeAppInstallAd::assetsRequiredToBeDisplayed() const {
  std::set<std::string> required{"headline", "callToAction", "icon"};
  // The attribution icon becomes required only when the ad carries its URL, which
  // initWithDictionary also pairs with text.
  if (attributionIconURL_) required.insert("attributionIcon");
  return required;
}

std::vector<std::pair<std::string, std::string>> GADNativeAppInstallAd::imageAssetURLs() const {
  std::vector<std::pair<std::string, std::string>> urls;
  // The names used here match the setter keys below, so each fetched URL's image can be stored
  // back under its own name.
  if (imageURL_) urls.emplace_back("image", *imageURL_);
  if (iconURL_) urls.emplace_back("icon", *iconURL_);
  if (attributionIconURL_) urls.emplace_back("attributionIcon", *attributionIconURL_);
  return urls;
}

bool GADNativeAppInstallAd::setImageForAsset(const std::string& name,
                                             std::shared_ptr<kw::UIImage> image) {
  // Loaded images are stored by asset name, the name of the property's getter.
  static const std::map<std::string, Setter> setters{
      {"image", &GADNativeAppInstallAd::image_},
      {"icon", &GADNativeAppInstallAd::icon_},
      {"attributionIcon", &GADNativeAppInstallAd::attributionIcon_}};
  auto found = setters.find(name);
  // An unknown name stores nothing and returns false.
  if (found == setters.end()) return false;
  // The pointer to a member picks which field the image is moved into.
  this->*(found->second) = std::move(image);
  return true;
}

void GADNativeAppInstallAd::didReceiveAdForAdLoader(const std::shared_ptr<GADAdLoader>& loader) {
  // The loader's delegate may be of another kind; a failed cast leaves it uninformed, and nothing
  // else happens.
  auto delegate =
      std::dynamic_pointer_cast<GADNativeAppInstallAdLoaderDelegate>(loader->delegate());
  if (delegate) {
    // static_pointer_cast is valid because shared_from_this points to this app-install object.
    delegate->adLoaderDidReceiveNativeAppInstallAd(
        loader, std::static_pointer_cast<GADNativeAppInstallAd>(shared_from_this()));
  }
}
