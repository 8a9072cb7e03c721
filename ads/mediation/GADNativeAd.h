// Native ads: ads delivered as data (texts, images and tracking information) that the
// publisher's application lays out itself. GADNativeAd is the common base: it reads the
// tracking block of the native-ad JSON, loads image assets, records which assets the
// application has read, and performs clicks and impressions only once every required asset
// was read. GADNativeAppInstallAd and GADNativeContentAd are the two concrete kinds; the ad
// loaders (GADAdLoader.h) pick the kind from the JSON through the class table.
//
// An ad reports its assets to its loading delegate exactly once, finished or failed, and only
// after every load it makes has started, on a later main-queue turn than loadAssets() (so an
// ad that loads nothing still finishes). Image downloads are bounded in time (60 s on the
// installed Clock) and in bytes, and decoding in pixels (UIImage's limits); an image over a
// limit counts as failed.
//
// Main thread only. Made with the classes' initWithDictionary (nullptr for JSON the kind
// rejects); delegates and the root view controller are not owned.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/core/public/GADBannerView.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIViewController.h"

class GADAdLoader;
class GADAdLoaderDelegate;
class GADNativeAd;

// Screen events of an ad's clicks, for the publisher; every operation is optional.
class GADNativeAdDelegate {
 public:
  virtual ~GADNativeAdDelegate() = default;
  virtual void nativeAdWillPresentScreen(const std::shared_ptr<GADNativeAd>&) {}
  virtual void nativeAdWillDismissScreen(const std::shared_ptr<GADNativeAd>&) {}
  virtual void nativeAdDidDismissScreen(const std::shared_ptr<GADNativeAd>&) {}
  virtual void nativeAdWillLeaveApplication(const std::shared_ptr<GADNativeAd>&) {}
};

// The loader that waits for an ad's images.
class GADNativeAdLoadDelegate {
 public:
  virtual ~GADNativeAdLoadDelegate() = default;
  virtual void nativeAdDidFinishLoadingAssets(const std::shared_ptr<GADNativeAd>& ad) = 0;
  virtual void nativeAdDidFailToLoadRequiredAssets(const std::shared_ptr<GADNativeAd>& ad) = 0;
};

// A kind of native ad as the loaders know it: the class operations of GADAdLoading and the
// kind's initialiser. The kinds are the entries of GADNativeAd::classTable(); compare them by
// address.
struct GADNativeAdClass {
  std::string name;
  // The publisher delegate protocol the kind needs, and the test whether a delegate has it.
  std::string requiredDelegateProtocol;
  std::function<bool(const GADAdLoaderDelegate&)> conformsToRequiredDelegateProtocol;
  // What an ad request asks for this kind ({"format": n}).
  std::function<kw::Dictionary(const std::shared_ptr<GADAdLoader>&)> requestParametersForAdLoader;
  // An ad of the kind from an ad object; nullptr when the object is rejected.
  std::function<std::shared_ptr<GADNativeAd>(const kw::Dictionary&)> initWithDictionary;
};

class GADNativeAd : public GADBannerViewDelegate, public std::enable_shared_from_this<GADNativeAd> {
 public:
  // The byte limit of one image asset (UIImage's, the decoder's limit).
  static constexpr size_t kMaxAssetBytes = kw::UIImage::kMaxDataBytes;
  // The time-out of one image request, in seconds.
  static constexpr double kAssetTimeout = 60.0;

  ~GADNativeAd() override;

  // The class table, built once: "native" -> {"2": app install, "1": content}.
  static const std::map<std::string, std::map<std::string, const GADNativeAdClass*>>& classTable();
  // The kind of `type` and `templateID`; the private-domain error 3 naming them for none.
  static kw::Result<const GADNativeAdClass*> classForType(const std::string& type,
                                                          const std::string& templateID);
  // The first element of "ads" when it is an object; nullopt otherwise.
  static std::optional<kw::Dictionary> firstAdObjectInAdConfigurationDictionary(
      const kw::Dictionary& configuration);
  // The kind of the first ad object by its "type" and "template_id"; nullptr for none.
  static const GADNativeAdClass* classFromAdConfigurationDictionary(
      const kw::Dictionary& configuration);
  // "template_id" as the table keys it: a number or a text holding a whole integer in the
  // 64-bit range, as decimal text; nullopt for anything else.
  static std::optional<std::string> templateIDKey(const kw::Value& templateID);
  // The page hosting the native-ads script: the user default "native_ad_support_url" when it
  // is a URL text, else the ad server's page reached over plain HTTP.
  static std::string supportHTMLURL();

  // Publisher-facing properties.
  std::shared_ptr<GADNativeAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADNativeAdDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<kw::UIViewController> rootViewController() const {
    return rootViewController_.lock();
  }
  void setRootViewController(std::weak_ptr<kw::UIViewController> c) {
    rootViewController_ = std::move(c);
  }
  const std::string& adUnitID() const { return adUnitID_; }
  void setAdUnitID(std::string adUnitID) { adUnitID_ = std::move(adUnitID); }
  const kw::Dictionary& adConfiguration() const { return adConfiguration_; }
  const std::shared_ptr<GADSlot>& slot() const { return slot_; }
  void setSlot(std::shared_ptr<GADSlot> slot) { slot_ = std::move(slot); }
  std::shared_ptr<GADNativeAdLoadDelegate> loadingDelegate() const {
    return loadingDelegate_.lock();
  }
  void setLoadingDelegate(std::weak_ptr<GADNativeAdLoadDelegate> d) {
    loadingDelegate_ = std::move(d);
  }

  const std::string& dadozaClickTrackingURLString() const { return dadozaClickTrackingURLString_; }
  const std::set<std::string>& thirdPartyClickTrackingURLs() const {
    return thirdPartyClickTrackingURLs_;
  }
  const std::set<std::string>& impressionTrackingURLs() const { return impressionTrackingURLs_; }
  const kw::Array& clickActions() const { return clickActions_; }
  const std::set<std::string>& readAssets() const { return readAssets_; }
  const std::set<std::string>& requestedAssets() const { return requestedAssets_; }
  const std::set<std::string>& completedAssets() const { return completedAssets_; }
  bool failedToLoadRequiredAssets() const { return failedToLoadRequiredAssets_; }
  bool hasRecordedImpression() const { return hasRecordedImpression_; }

  // The kind's own answers.
  virtual const GADNativeAdClass* adClass() const = 0;
  virtual std::string clickActionTemplateID() const { return ""; }
  virtual std::optional<std::set<std::string>> assetsRequiredToBeDisplayed() const {
    return std::nullopt;
  }
  // GADAdLoading: hands the ad to the loader's delegate by the kind's operation.
  virtual void didReceiveAdForAdLoader(const std::shared_ptr<GADAdLoader>& loader) = 0;

  void markAssetWithSelectorAsRead(const std::string& name) const { readAssets_.insert(name); }
  std::set<std::string> requiredAssets() const {
    return assetsRequiredToBeDisplayed().value_or(std::set<std::string>{});
  }

  // Starts every image load of the kind; the loading delegate hears the outcome once.
  void loadAssets();
  // Clicks and impressions, refused with a log line until every required asset was read.
  void performClickOnAsset(const std::string& assetName);
  void recordImpression();

  // GADBannerViewDelegate: screen events of the click slot reach the publisher's delegate.
  void adViewWillPresentScreen(const std::shared_ptr<GADBannerView>&) override;
  void adViewWillDismissScreen(const std::shared_ptr<GADBannerView>&) override;
  void adViewDidDismissScreen(const std::shared_ptr<GADBannerView>&) override;
  void adViewWillLeaveApplication(const std::shared_ptr<GADBannerView>&) override;

  class AssetLoad;

 protected:
  GADNativeAd() = default;
  // The base part of initWithDictionary: false when the tracking block is unusable.
  bool initWithDictionary(const kw::Dictionary& adObject);
  // The kind's images in loading order: asset name and URL (absent entries skipped).
  virtual std::vector<std::pair<std::string, std::string>> imageAssetURLs() const = 0;
  // Stores a loaded image under its asset name; false for a name the kind does not know.
  virtual bool setImageForAsset(const std::string& name, std::shared_ptr<kw::UIImage> image) = 0;

  // Reading helpers over an ad object; values of another JSON type count as absent.
  static std::optional<std::string> stringIn(const kw::Dictionary& d, const std::string& key);
  static std::optional<std::string> imageURLIn(const kw::Dictionary& d, const std::string& key);
  static std::optional<kw::Dictionary> objectIn(const kw::Dictionary& d, const std::string& key);

 private:
  void loadImageWithURL(const std::optional<std::string>& url, const std::string& name);
  void finishedLoadingAssetWithName(const std::string& name);
  void failedToLoadAssetWithName(const std::string& name);
  void evaluateAssets();
  bool allRequiredAssetsRead(const std::string& refusal) const;
  void toDelegate(
      const std::function<void(GADNativeAdDelegate&, const std::shared_ptr<GADNativeAd>&)>& call);

  std::weak_ptr<GADNativeAdDelegate> delegate_;
  std::weak_ptr<kw::UIViewController> rootViewController_;
  std::string adUnitID_;
  kw::Dictionary adConfiguration_;
  std::shared_ptr<GADSlot> slot_;
  std::weak_ptr<GADNativeAdLoadDelegate> loadingDelegate_;
  std::string dadozaClickTrackingURLString_;
  std::set<std::string> thirdPartyClickTrackingURLs_;
  std::set<std::string> impressionTrackingURLs_;
  kw::Array clickActions_;
  mutable std::set<std::string> readAssets_;
  std::set<std::string> requestedAssets_;
  std::set<std::string> completedAssets_;
  bool failedToLoadRequiredAssets_ = false;
  bool hasRecordedImpression_ = false;
  kw::Array adAssetActions_;
  // While loadAssets() starts its loads no outcome is judged; then at most one report.
  bool startingLoads_ = false;
  bool hasReported_ = false;
  std::vector<std::shared_ptr<AssetLoad>> loads_;
};

class GADNativeAppInstallAd : public GADNativeAd {
 public:
  static const GADNativeAdClass& adClassInfo();
  // nullptr when the ad object lacks a required field or carries half an attribution.
  static std::shared_ptr<GADNativeAppInstallAd> initWithDictionary(const kw::Dictionary& adObject);

  // Read-marking getters record their own names.
  const std::string& headline() const;
  const std::string& callToAction() const;
  std::shared_ptr<kw::UIImage> icon() const;
  std::shared_ptr<kw::UIImage> attributionIcon() const;
  // Plain getters.
  const std::optional<std::string>& body() const { return body_; }
  const std::optional<std::string>& store() const { return store_; }
  const std::optional<std::string>& price() const { return price_; }
  double starRating() const { return starRating_; }
  std::shared_ptr<kw::UIImage> image() const { return image_; }
  const std::optional<std::string>& attributionText() const { return attributionText_; }
  bool hasAttributionInformation() const { return attributionIconURL_.has_value(); }

  const GADNativeAdClass* adClass() const override { return &adClassInfo(); }
  std::string clickActionTemplateID() const override { return "2"; }
  std::optional<std::set<std::string>> assetsRequiredToBeDisplayed() const override;
  void didReceiveAdForAdLoader(const std::shared_ptr<GADAdLoader>& loader) override;

 protected:
  std::vector<std::pair<std::string, std::string>> imageAssetURLs() const override;
  bool setImageForAsset(const std::string& name, std::shared_ptr<kw::UIImage> image) override;

 private:
  std::string headline_;
  std::string callToAction_;
  std::optional<std::string> body_;
  std::optional<std::string> store_;
  std::optional<std::string> price_;
  double starRating_ = 0;
  std::optional<std::string> attributionText_;
  std::optional<std::string> imageURL_;
  std::optional<std::string> iconURL_;
  std::optional<std::string> attributionIconURL_;
  std::shared_ptr<kw::UIImage> image_;
  std::shared_ptr<kw::UIImage> icon_;
  std::shared_ptr<kw::UIImage> attributionIcon_;
};

class GADNativeContentAd : public GADNativeAd {
 public:
  static const GADNativeAdClass& adClassInfo();
  // nullptr when the ad object lacks a required field or carries half an attribution.
  static std::shared_ptr<GADNativeContentAd> initWithDictionary(const kw::Dictionary& adObject);

  // Read-marking getters record their own names.
  const std::string& headline() const;
  const std::string& body() const;
  std::shared_ptr<kw::UIImage> attributionIcon() const;
  // Plain getters.
  const std::optional<std::string>& callToAction() const { return callToAction_; }
  const std::optional<std::string>& advertiser() const { return advertiser_; }
  std::shared_ptr<kw::UIImage> image() const { return image_; }
  std::shared_ptr<kw::UIImage> logo() const { return logo_; }
  const std::optional<std::string>& attributionText() const { return attributionText_; }
  bool hasAttributionInformation() const { return attributionIconURL_.has_value(); }

  const GADNativeAdClass* adClass() const override { return &adClassInfo(); }
  std::string clickActionTemplateID() const override { return "1"; }
  std::optional<std::set<std::string>> assetsRequiredToBeDisplayed() const override;
  void didReceiveAdForAdLoader(const std::shared_ptr<GADAdLoader>& loader) override;

 protected:
  std::vector<std::pair<std::string, std::string>> imageAssetURLs() const override;
  bool setImageForAsset(const std::string& name, std::shared_ptr<kw::UIImage> image) override;

 private:
  std::string headline_;
  std::string body_;
  std::optional<std::string> callToAction_;
  std::optional<std::string> advertiser_;
  std::optional<std::string> attributionText_;
  std::optional<std::string> imageURL_;
  std::optional<std::string> logoURL_;
  std::optional<std::string> attributionIconURL_;
  std::shared_ptr<kw::UIImage> image_;
  std::shared_ptr<kw::UIImage> logo_;
  std::shared_ptr<kw::UIImage> attributionIcon_;
};
