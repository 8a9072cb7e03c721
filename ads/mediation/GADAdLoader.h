// GADAdLoader: the publisher's entry point for native ads. Made for an ad unit, a root view
// controller and the native ad types the publisher accepts (GADNativeAdTypeAppInstall,
// GADNativeAdTypeContent); its delegate must take every one of them. Each loadRequest runs a
// GADAppEventAdLoader of its own and ends in one delegate call. A second road runs when a
// request is loaded on the loader's own slot and the ad server answers with a native response:
// the response goes through a GADAdPreprocessor first.
//
// Main thread only. Made with make(); the delegate and the root view controller are not owned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/mediation/GADAdPreprocessor.h"
#include "ads/mediation/GADAppEventAdLoader.h"
#include "ads/mediation/GADNativeAd.h"

inline constexpr const char* GADNativeAdTypeAppInstall = "2";
inline constexpr const char* GADNativeAdTypeContent = "1";

class GADAdLoaderDelegate {
 public:
  virtual ~GADAdLoaderDelegate() = default;
  virtual void adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<GADAdLoader>& loader,
                                                   const GADRequestError& error) = 0;
};

class GADNativeAppInstallAdLoaderDelegate : public virtual GADAdLoaderDelegate {
 public:
  virtual void adLoaderDidReceiveNativeAppInstallAd(
      const std::shared_ptr<GADAdLoader>& loader,
      const std::shared_ptr<GADNativeAppInstallAd>& ad) = 0;
};

class GADNativeContentAdLoaderDelegate : public virtual GADAdLoaderDelegate {
 public:
  virtual void adLoaderDidReceiveNativeContentAd(const std::shared_ptr<GADAdLoader>& loader,
                                                 const std::shared_ptr<GADNativeContentAd>& ad) = 0;
};

class GADAdLoader : public GADAppEventAdLoaderDelegate,
                    public GADNativeAdLoadDelegate,
                    public GADSlotAdResponseDelegate,
                    public GADSlotDelegate,
                    public std::enable_shared_from_this<GADAdLoader> {
 public:
  // The kind of an ad-type string, or nullptr.
  static const GADNativeAdClass* adClassForType(const std::string& type);

  // nullptr (with the log line "Error: Invalid ad format requested: ...") when an ad type is
  // not one of the constants.
  static std::shared_ptr<GADAdLoader> make(std::string adUnitID,
                                           std::weak_ptr<kw::UIViewController> rootViewController,
                                           const std::vector<std::string>& adTypes);
  ~GADAdLoader() override;
  GADAdLoader(const GADAdLoader&) = delete;
  GADAdLoader& operator=(const GADAdLoader&) = delete;

  std::shared_ptr<GADAdLoaderDelegate> delegate() const { return delegate_.lock(); }
  // Refused, with a log line, unless the delegate takes every ad type; the old one stays.
  void setDelegate(const std::shared_ptr<GADAdLoaderDelegate>& delegate);
  const std::string& adUnitID() const { return adUnitID_; }
  const std::vector<const GADNativeAdClass*>& adTypes() const { return adTypes_; }
  const std::shared_ptr<GADSlot>& slot() const { return slot_; }
  const std::vector<std::shared_ptr<GADAppEventAdLoader>>& appEventAdLoaders() const {
    return appEventAdLoaders_;
  }
  const std::vector<std::shared_ptr<GADAdPreprocessor>>& adPreprocessors() const {
    return adPreprocessors_;
  }
  const std::vector<std::shared_ptr<GADNativeAd>>& nativeAds() const { return nativeAds_; }

  void loadRequest(const std::shared_ptr<GADRequest>& request);

  // Success when `delegate` has the protocol `adClass` needs; otherwise the private-domain
  // error 3 naming the protocol.
  static kw::Status delegateIsValidForAdClass(const GADAdLoaderDelegate* delegate,
                                              const GADNativeAdClass& adClass);

  // GADAppEventAdLoaderDelegate.
  void appEventAdLoaderDidReceiveAd(const std::shared_ptr<GADAppEventAdLoader>& loader,
                                    const std::shared_ptr<GADNativeAd>& ad) override;
  void appEventAdLoaderDidFailToReceiveAdWithError(
      const std::shared_ptr<GADAppEventAdLoader>& loader, const GADRequestError& error) override;
  std::shared_ptr<GADAdLoader> adLoaderForAppEventAdLoader(GADAppEventAdLoader&) override {
    return shared_from_this();
  }
  // GADNativeAdLoadDelegate (the slot road).
  void nativeAdDidFinishLoadingAssets(const std::shared_ptr<GADNativeAd>& ad) override;
  void nativeAdDidFailToLoadRequiredAssets(const std::shared_ptr<GADNativeAd>& ad) override;
  // GADSlotAdResponseDelegate (the slot road).
  bool slotDidReceiveAd(GADSlot& slot, const std::shared_ptr<GADAd>& ad) override;
  void slotDidFailToReceiveAdWithError(GADSlot& slot,
                                       const std::optional<GADRequestError>& error) override;
  // GADSlotDelegate.
  std::shared_ptr<kw::UIViewController> rootViewController() override {
    return rootViewController_.lock();
  }

 private:
  GADAdLoader() = default;
  void deliver(const std::shared_ptr<GADNativeAd>& ad);
  void fail(const GADRequestError& error);
  void preprocessingFinished(const std::shared_ptr<GADAdPreprocessor>& preprocessor,
                             const std::optional<kw::Dictionary>& json,
                             const std::shared_ptr<GADSlot>& slot);
  bool isRequested(const GADNativeAdClass* adClass) const;

  std::weak_ptr<GADAdLoaderDelegate> delegate_;
  std::string adUnitID_;
  std::vector<const GADNativeAdClass*> adTypes_;
  std::weak_ptr<kw::UIViewController> rootViewController_;
  std::shared_ptr<GADSlot> slot_;
  std::vector<std::shared_ptr<GADAppEventAdLoader>> appEventAdLoaders_;
  std::vector<std::shared_ptr<GADAdPreprocessor>> adPreprocessors_;
  std::vector<std::shared_ptr<GADNativeAd>> nativeAds_;
};
