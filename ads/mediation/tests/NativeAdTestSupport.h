// Shared pieces of the native-ad tests: real PNG and JPEG bytes, the native-ad JSON of an
// app-install and a content ad with chosen image URLs, and a recorder of an ad loader's
// delegate calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ads/mediation/GADAdLoader.h"
#include "platform/foundation/Value.h"

namespace native_testing {

// A width x height picture in each format.
std::string pngBytes(uint32_t width, uint32_t height);
std::string jpegBytes(uint32_t width, uint32_t height);
// A PNG whose header claims width x height pixels but carries none.
std::string pngHeaderOnly(uint32_t width, uint32_t height);

// An ad object of an app-install ad (template 2) whose icon is `iconURL`, image `imageURL`
// and attribution image `attributionURL` ("" leaves an entry out, and the attribution with it).
kw::Dictionary appInstallAdObject(const std::string& iconURL, const std::string& imageURL = "",
                                  const std::string& attributionURL = "");
// An ad object of a content ad (template 1) with the given image URLs ("" leaves one out).
kw::Dictionary contentAdObject(const std::string& imageURL = "", const std::string& logoURL = "");
// {"ads": [adObject]}
kw::Dictionary nativeJSON(const kw::Dictionary& adObject);
std::string jsonText(const kw::Value& value);

// Records every call of an ad loader's delegate: "app install", "content", "failed <code>
// <message>".
class RecordingLoaderDelegate : public GADNativeAppInstallAdLoaderDelegate,
                                public GADNativeContentAdLoaderDelegate {
 public:
  void adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<GADAdLoader>&,
                                           const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code) + " " + error.localizedDescription());
    lastError = error;
  }
  void adLoaderDidReceiveNativeAppInstallAd(
      const std::shared_ptr<GADAdLoader>&,
      const std::shared_ptr<GADNativeAppInstallAd>& ad) override {
    events.push_back("app install");
    appInstallAd = ad;
  }
  void adLoaderDidReceiveNativeContentAd(const std::shared_ptr<GADAdLoader>&,
                                         const std::shared_ptr<GADNativeContentAd>& ad) override {
    events.push_back("content");
    contentAd = ad;
  }

  std::vector<std::string> events;
  GADRequestError lastError;
  std::shared_ptr<GADNativeAppInstallAd> appInstallAd;
  std::shared_ptr<GADNativeContentAd> contentAd;
};

// Takes app-install ads only.
class AppInstallOnlyDelegate : public GADNativeAppInstallAdLoaderDelegate {
 public:
  void adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<GADAdLoader>&,
                                           const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code) + " " + error.localizedDescription());
    lastError = error;
  }
  void adLoaderDidReceiveNativeAppInstallAd(
      const std::shared_ptr<GADAdLoader>&, const std::shared_ptr<GADNativeAppInstallAd>&) override {
    events.push_back("app install");
  }
  std::vector<std::string> events;
  GADRequestError lastError;
};

}  // namespace native_testing
