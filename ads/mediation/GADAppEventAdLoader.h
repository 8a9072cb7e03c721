// GADAppEventAdLoader: one native-ad load on the app-event road. A hidden 320 x 50 banner
// loads a creative (the request asks for the native formats through "native_templates" and
// "native_version"); the creative sends the app event "native_ad_content" with the native-ad
// JSON; the JSON becomes a native ad whose images load before the delegate hears of it. The
// banner's ad must bring its app event within 5 seconds. Every load ends in exactly one
// delegate call; late callbacks of cancelled work are dropped by identity.
//
// States: idle; banner loading (loadingBannerView set); waiting for the app event; assets
// loading (loadingNativeAd set); done (both nil). A failure or a new loadRequest cancels.
//
// Main thread only. Made with make(); the delegate and the root view controller are not owned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/public/ZIZBannerView.h"
#include "ads/mediation/GADNativeAd.h"

class GADAdLoader;
class GADAppEventAdLoader;

class GADAppEventAdLoaderDelegate {
 public:
  virtual ~GADAppEventAdLoaderDelegate() = default;
  virtual void appEventAdLoaderDidReceiveAd(const std::shared_ptr<GADAppEventAdLoader>& loader,
                                            const std::shared_ptr<GADNativeAd>& ad) = 0;
  virtual void appEventAdLoaderDidFailToReceiveAdWithError(
      const std::shared_ptr<GADAppEventAdLoader>& loader, const GADRequestError& error) = 0;
  virtual std::shared_ptr<GADAdLoader> adLoaderForAppEventAdLoader(GADAppEventAdLoader& loader) = 0;
};

class GADAppEventAdLoader : public GADBannerViewDelegate,
                            public GADAppEventDelegate,
                            public GADNativeAdLoadDelegate,
                            public std::enable_shared_from_this<GADAppEventAdLoader> {
 public:
  static constexpr double kAppEventTimeout = 5.0;
  static constexpr const char* kNativeAdContentEvent = "native_ad_content";

  static std::shared_ptr<GADAppEventAdLoader> make(
      std::string adUnitID, std::weak_ptr<kw::UIViewController> rootViewController,
      std::vector<const GADNativeAdClass*> adTypes);
  ~GADAppEventAdLoader() override;
  GADAppEventAdLoader(const GADAppEventAdLoader&) = delete;
  GADAppEventAdLoader& operator=(const GADAppEventAdLoader&) = delete;

  std::shared_ptr<GADAppEventAdLoaderDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADAppEventAdLoaderDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<ZIZBannerView>& loadingBannerView() const { return loadingBannerView_; }
  const std::shared_ptr<GADNativeAd>& loadingNativeAd() const { return loadingNativeAd_; }
  const std::string& adUnitID() const { return adUnitID_; }
  const std::vector<const GADNativeAdClass*>& adTypes() const { return adTypes_; }

  void loadRequest(const std::shared_ptr<GADRequest>& request);
  void cancel();
  void failedToLoadAdWithError(const std::optional<GADRequestError>& error);
  void loadAssetsForAdConfiguration(const kw::Dictionary& configuration,
                                    const std::shared_ptr<GADSlot>& slot);

  // GADBannerViewDelegate.
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& banner) override;
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>& banner,
                                         const GADRequestError& error) override;
  // GADAppEventDelegate.
  void adViewDidReceiveAppEvent(const std::shared_ptr<GADBannerView>& banner,
                                const std::string& name,
                                const std::optional<std::string>& info) override;
  // GADNativeAdLoadDelegate.
  void nativeAdDidFinishLoadingAssets(const std::shared_ptr<GADNativeAd>& ad) override;
  void nativeAdDidFailToLoadRequiredAssets(const std::shared_ptr<GADNativeAd>& ad) override;

 private:
  GADAppEventAdLoader(std::string adUnitID, std::weak_ptr<kw::UIViewController> root,
                      std::vector<const GADNativeAdClass*> adTypes)
      : adUnitID_(std::move(adUnitID)),
        rootViewController_(std::move(root)),
        adTypes_(std::move(adTypes)) {}
  void cancelBannerView();
  void cancelNativeAd();
  bool isRequested(const GADNativeAdClass* adClass) const;

  std::weak_ptr<GADAppEventAdLoaderDelegate> delegate_;
  std::shared_ptr<ZIZBannerView> loadingBannerView_;
  std::shared_ptr<GADNativeAd> loadingNativeAd_;
  std::string adUnitID_;
  std::weak_ptr<kw::UIViewController> rootViewController_;
  std::vector<const GADNativeAdClass*> adTypes_;
};
