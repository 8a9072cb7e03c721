/*
 * Describes each mediation class to the class registry by name, superclass, protocols and
 * selectors. Classes that are made by name get factories, and adapters also get a class-side
 * object that answers adapterVersion and networkExtrasClass. registerAdMediationClasses runs the
 * four registration groups. It then fills the ads core's GADMediationClasses seam with the
 * factories the core calls later: the bridge, the configuration reader, the adapter names and the
 * purchase delegate. Slots of the seam not set here keep their current contents.
 */
#include "ads/mediation/GADMediationClassesRegistration.h"

#include "ads/core/seams/GADMToGADGlue.h"
#include "ads/mediation/GADMAdapterCustomEvents.h"
#include "ads/mediation/GADMAdapterDadozaRoDudAds.h"
#include "ads/mediation/GADMAdapterHTML.h"
#include "ads/mediation/GADMAdapterRegistry.h"
#include "ads/mediation/GADMediationConfig.h"
#include "ads/mediation/GADMediationGlue.h"
#include "ads/mediation/GADPaymentTransactionObserver.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

// Class-side object for the DadozaRoDudAds adapter. It forwards both class questions to the
// adapter's static methods, so the registry can answer them without making an adapter.
class DadozaRoDudAdsClassSide final : public GADMAdNetworkAdapterClass {
 public:
  std::string adapterVersion() const override {
    return GADMAdapterDadozaRoDudAds::adapterVersion();
  }
  std::optional<std::string> networkExtrasClass() const override {
    return GADMAdapterDadozaRoDudAds::networkExtrasClass();
  }
};

// The same forwarding, for the custom-event adapter.
class CustomEventsClassSide final : public GADMAdNetworkAdapterClass {
 public:
  std::string adapterVersion() const override { return GADMAdapterCustomEvents::adapterVersion(); }
  std::optional<std::string> networkExtrasClass() const override {
    return GADMAdapterCustomEvents::networkExtrasClass();
  }
};

// Registers the custom-event adapter, the extras class its requests carry, and the request class.
// The request class gets no factory or selectors.
void registerCustomEventClasses() {
  using kw::ClassDescription;
  using kw::ClassRegistry;
  // Each creation by name gets a fresh adapter from the factory. The classObject is a single
  // instance, made once here and shared by every lookup of this class.
  ClassRegistry::registerClass(
      ClassDescription(GADMAdapterCustomEvents::kClassName)
          .superclass("NSObject")
          .protocols({"GADMAdNetworkAdapter", "GADCustomEventBannerDelegate",
                      "GADCustomEventInterstitialDelegate"})
          .instanceMethods({"initWithGADMAdNetworkConnector:", "getBannerWithSize:",
                            "getInterstitial", "stopBeingDelegate",
                            "isBannerAnimationOK:", "presentInterstitialFromRootViewController:"})
          .classMethods({"adapterVersion", "networkExtrasClass"})
          .factory<GADMAdNetworkAdapter>([] { return std::make_shared<GADMAdapterCustomEvents>(); })
          .classObject<GADMAdNetworkAdapterClass>(std::make_shared<CustomEventsClassSide>()));
  ClassRegistry::registerClass(
      ClassDescription(GADCustomEventExtras::kClassName)
          .superclass("NSObject")
          .protocols({"GADAdNetworkExtras"})
          .factory<GADAdNetworkExtras>([] { return std::make_shared<GADCustomEventExtras>(); }));
  ClassRegistry::registerClass(ClassDescription("GADCustomEventRequest").superclass("NSObject"));
}

class HTMLClassSide final : public GADMAdNetworkAdapterClass {
 public:
  std::string adapterVersion() const override { return GADMAdapterHTML::adapterVersion(); }
  // The HTML adapter has no extras class, so its class side answers nullopt instead of forwarding.
  std::optional<std::string> networkExtrasClass() const override { return std::nullopt; }
};

// Registers the HTML adapter, which also declares the rendered-checker delegate and web view
// delegate protocols. It also registers the checker's class name, without a factory.
void registerHTMLAdapterClass() {
  kw::ClassRegistry::registerClass(
      kw::ClassDescription(GADMAdapterHTML::kClassName)
          .superclass("NSObject")
          .protocols(
              {"GADMAdNetworkAdapter", "GADMWebViewRenderedCheckerDelegate", "UIWebViewDelegate"})
          .instanceMethods({"initWithGADMAdNetworkConnector:", "getBannerWithSize:",
                            "getInterstitial", "stopBeingDelegate",
                            "isBannerAnimationOK:", "presentInterstitialFromRootViewController:"})
          .classMethods({"adapterVersion", "networkExtrasClass"})
          .factory<GADMAdNetworkAdapter>([] { return std::make_shared<GADMAdapterHTML>(); })
          .classObject<GADMAdNetworkAdapterClass>(std::make_shared<HTMLClassSide>()));
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("GADMWebViewRenderedChecker").superclass("NSObject"));
}

// Purchase-flow classes are registered only by name, superclass and protocols or selectors, with
// no factory. The observer is reached through its sharedInstance in the seam below.
void registerPurchaseFlowClasses() {
  using kw::ClassDescription;
  using kw::ClassRegistry;
  ClassRegistry::registerClass(
      ClassDescription("GADPaymentTransactionObserver")
          .superclass("NSObject")
          .protocols({"SKPaymentTransactionObserver", "GADInAppPurchaseDelegate"}));
  ClassRegistry::registerClass(
      ClassDescription("GADDefaultInAppPurchase")
          .superclass("NSObject")
          .classMethods({"enableDefaultPurchaseFlowWithDelegate:", "disableDefaultPurchaseFlow"})
          .instanceMethods({"finishTransaction"}));
  ClassRegistry::registerClass(ClassDescription("GADProductsRequestDelegate")
                                   .superclass("NSObject")
                                   .protocols({"SKProductsRequestDelegate"}));
}

// Core mediation classes. Only GADMToGADGlue and the DadozaRoDudAds adapter get factories here.
// The bridge factory returns a new GADMediationGlue, which has already made itself its manager's
// delegate.
void registerClasses() {
  using kw::ClassDescription;
  using kw::ClassRegistry;
  ClassRegistry::registerClass(
      ClassDescription("GADMToGADGlue")
          .superclass("NSObject")
          .protocols({"GADMDelegate"})
          .factory<GADMToGADGlue>([] { return GADMediationGlue::make(); }));
  ClassRegistry::registerClass(ClassDescription("GADMAdManager").superclass("NSObject"));
  ClassRegistry::registerClass(ClassDescription("GADMConfig").superclass("NSObject"));
  ClassRegistry::registerClass(ClassDescription("GADMAdNetworkConfig").superclass("NSObject"));
  ClassRegistry::registerClass(ClassDescription("GADMAdNetworkConnector")
                                   .superclass("NSObject")
                                   .protocols({"GADMAdNetworkConnector"}));
  // Both connector subclasses name GADMAdNetworkConnector, registered just above, as their
  // superclass.
  ClassRegistry::registerClass(
      ClassDescription("GADMAdNetworkConnectorBanner").superclass("GADMAdNetworkConnector"));
  ClassRegistry::registerClass(
      ClassDescription("GADMAdNetworkConnectorInterstitial").superclass("GADMAdNetworkConnector"));
  ClassRegistry::registerClass(ClassDescription("GADMAdNetworkAdapter").superclass("NSObject"));
  ClassRegistry::registerClass(ClassDescription("GADMUtilities").superclass("NSObject"));
  ClassRegistry::registerClass(ClassDescription("GADMAdSizeUtilities").superclass("NSObject"));
  ClassRegistry::registerClass(ClassDescription("GADMNSURLConnectionFactory")
                                   .superclass("NSObject")
                                   .protocols({"GADMConnectionFactory"}));
  ClassRegistry::registerClass(
      ClassDescription(GADMAdapterDadozaRoDudAds::kClassName)
          .superclass("NSObject")
          .protocols({"GADMAdNetworkAdapter", "GADBannerViewDelegate", "GADInterstitialDelegate"})
          .instanceMethods({"initWithGADMAdNetworkConnector:", "getBannerWithSize:",
                            "getInterstitial", "stopBeingDelegate", "isBannerAnimationOK:",
                            "presentInterstitialFromRootViewController:", "changeAdSizeTo:"})
          .classMethods({"adapterVersion", "networkExtrasClass"})
          .factory<GADMAdNetworkAdapter>(
              [] { return std::make_shared<GADMAdapterDadozaRoDudAds>(); })
          .classObject<GADMAdNetworkAdapterClass>(std::make_shared<DadozaRoDudAdsClassSide>()));
}

}  // namespace

void registerAdMediationClasses() {
  // The registry may have started afresh (tests); registering a name twice keeps the first.
  registerClasses();
  registerCustomEventClasses();
  registerHTMLAdapterClass();
  registerPurchaseFlowClasses();
  // Starts from the seam's current contents, so only the four slots set below change before
  // install.
  GADMediationClasses classes = GADMediationClasses::current();
  // Each call makes a separate bridge, upcast to the core's GADMToGADGlue type.
  classes.makeGlue = [] {
    return std::static_pointer_cast<GADMToGADGlue>(GADMediationGlue::make());
  };
  classes.makeConfig =
      [](const std::string& adUnitID,
         const kw::Dictionary& configDict) -> kw::Result<std::shared_ptr<GADMConfig>> {
    // A parse error leaves the lambda as its failing result. Only a parsed configuration is upcast
    // to GADMConfig.
    KW_ASSIGN_OR_RETURN(auto config, GADMediationConfig::initWithAppKey(adUnitID, configDict));
    return std::static_pointer_cast<GADMConfig>(config);
  };
  classes.availableAdapterNames = [] { return GADMAdapterRegistry::availableAdapterNames(); };
  // Checked on every call: the shared observer is handed out only while its default purchase flow
  // is enabled, and null otherwise.
  classes.defaultPurchaseFlowDelegate = []() -> std::shared_ptr<GADInAppPurchaseDelegate> {
    auto observer = GADPaymentTransactionObserver::sharedInstance();
    return observer->isDefaultPurchaseFlowEnabled() ? observer : nullptr;
  };
  GADMediationClasses::install(std::move(classes));
}
