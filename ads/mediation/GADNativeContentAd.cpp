/*
 * Builds a content native ad from one ad dictionary and describes this ad kind to a loader.
 * adClassInfo gives a fixed record whose factory calls initWithDictionary and whose request format
 * is 1. initWithDictionary requires the base fields, a headline and a body. Attribution text and
 * icon must come together. The image URLs it reads feed imageAssetURLs, whose names are the keys
 * setImageForAsset accepts when fetched images come back. didReceiveAdForAdLoader delivers the ad
 * only to a content-ad delegate.
 */
#include "ads/mediation/GADAdLoader.h"
#include "ads/mediation/GADNativeAd.h"

namespace {

using Setter = std::shared_ptr<kw::UIImage> GADNativeContentAd::*;

}  // namespace

const GADNativeAdClass& GADNativeContentAd::adClassInfo() {
  // Built once on the first call; later calls return the same static record.
  static const GADNativeAdClass info{
      "GADNativeContentAd", "GADNativeContentAdLoaderDelegate",
      [](const GADAdLoaderDelegate& d) {
        // True only for delegates implementing the content-ad interface, so an app-install
        // delegate never matches.
        return dynamic_cast<const GADNativeContentAdLoaderDelegate*>(&d) != nullptr;
      },
      [](const std::shared_ptr<GADAdLoader>&) {
        return kw::Dictionary{{"format", 1}};
      },
      [](const kw::Dictionary& adObject) -> std::shared_ptr<GADNativeAd> {
        return GADNativeContentAd::initWithDictionary(adObject);
      }};
  return info;
}

std::shared_ptr<GADNativeContentAd> GADNativeContentAd::initWithDictionary(
    const kw::Dictionary& adObject) {
  // A shared_ptr owner is needed because shared_from_this is called on this ad when it is
  // delivered.
  std::shared_ptr<GADNativeContentAd> ad(new GADNativeContentAd());
  if (!ad->GADNativeAd::initWithDictionary(adObject)) return nullptr;
  auto headline = stringIn(adObject, "headline");
  auto body = stringIn(adObject, "body");
  // Only headline and body are mandatory here; call to action and advertiser below stay empty when
  // absent.
  if (!headline || !body) return nullptr;
  ad->headline_ = *headline;
  ad->body_ = *body;
  ad->callToAction_ = stringIn(adObject, "call_to_action");
  ad->advertiser_ = stringIn(adObject, "advertiser");
  ad->imageURL_ = imageURLIn(adObject, "image");
  // The server key "secondary_image" fills the logo URL, which is fetched and stored under the
  // name "logo".
  ad->logoURL_ = imageURLIn(adObject, "secondary_image");
  // A missing attribution object acts as an empty dictionary, so neither text nor icon is found
  // and the pair check below passes.
  auto attribution = objectIn(adObject, "attribution").value_or(kw::Dictionary{});
  ad->attributionText_ = stringIn(attribution, "text");
  ad->attributionIconURL_ = imageURLIn(attribution, "image");
  // A lone attribution text or lone attribution image rejects the ad.
  if (ad->attributionText_.has_value() != ad->attributionIconURL_.has_value()) return nullptr;
  return ad;
}

const std::string& GADNativeContentAd::headline() const {
  // Marks the asset as read under its getter's name before returning it.
  markAssetWithSelectorAsRead("headline");
  return headline_;
}

const std::string& GADNativeContentAd::body() const {
  markAssetWithSelectorAsRead("body");
  return body_;
}

std::shared_ptr<kw::UIImage> GADNativeContentAd::attributionIcon() const {
  markAssetWithSelectorAsRead("attributionIcon");
  return attributionIcon_;
}

std::optional<std::set<std::string>> GADNativeContentAd::assetsRequiredToBeDisplayed() const {
  std::set<std::string> required{"headline", "body"};
  // Headline and body are always required, and the attribution icon is added only when its URL
  // exists.
  if (attributionIconURL_) required.insert("attributionIcon");
  return required;
}

std::vector<std::pair<std::string, std::string>> GADNativeContentAd::imageAssetURLs() const {
  std::vector<std::pair<std::string, std::string>> urls;
  if (imageURL_) urls.emplace_back("image", *imageURL_);
  // The name "logo" must equal the setter key below, or a fetched logo would be refused.
  if (logoURL_) urls.emplace_back("logo", *logoURL_);
  if (attributionIconURL_) urls.emplace_back("attributionIcon", *attributionIconURL_);
  return urls;
}

bool GADNativeContentAd::setImageForAsset(const std::string& name,
                                          std::shared_ptr<kw::UIImage> image) {
  // Loaded images are stored by asset name, the name of the property's getter.
  static const std::map<std::string, Setter> setters{
      {"image", &GADNativeContentAd::image_},
      {"logo", &GADNativeContentAd::logo_},
      {"attributionIcon", &GADNativeContentAd::attributionIcon_}};
  auto found = setters.find(name);
  // Names outside the three keys return false and change nothing.
  if (found == setters.end()) return false;
  this->*(found->second) = std::move(image);
  return true;
}

void GADNativeContentAd::didReceiveAdForAdLoader(const std::shared_ptr<GADAdLoader>& loader) {
  // A delegate without the content-ad interface is skipped without notice.
  auto delegate = std::dynamic_pointer_cast<GADNativeContentAdLoaderDelegate>(loader->delegate());
  if (delegate) {
    delegate->adLoaderDidReceiveNativeContentAd(
        loader, std::static_pointer_cast<GADNativeContentAd>(shared_from_this()));
  }
}
