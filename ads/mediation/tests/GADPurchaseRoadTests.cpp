// A purchase ad end to end: a banner served by the local ad server shows a creative, a person
// taps it, the creative's "open" message with "in_app_purchase" becomes an offer for the
// publisher's purchase delegate (or the default purchase flow, which buys it from the store),
// and the offer's report pings reach the server.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "ads/core/public/GADBannerView.h"
#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "ads/creative/GADCreativeRuntime.h"
#include "ads/mediation/GADDefaultInAppPurchase.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "ads/mediation/GADPaymentTransactionObserver.h"
#include "platform/runloop/RunLoop.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/storekit/StoreStandIn.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using kw::testing::spinMainUntilOnHostTime;

// Counts received ads, so showAndTap can wait for a new one by comparing against the count taken
// before loading.
class BannerDelegate final : public GADBannerViewDelegate {
 public:
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) override { ++received; }
  int received = 0;
};

// The publisher's own purchase handling: reports every offer as paid at once.
class PublisherPurchases final : public GADInAppPurchaseDelegate {
 public:
  // Reports success inside the callback, which is why the pings carry s=1.
  void didReceiveInAppPurchase(const std::shared_ptr<GADInAppPurchase>& purchase) override {
    offers.push_back(purchase);
    purchase->reportPurchaseStatus(GADInAppPurchase::kStatusSuccess);
  }
  std::vector<std::shared_ptr<GADInAppPurchase>> offers;
};

// Records "productID quantity" and finishes the transaction; after finishing, the payment queue's
// transaction list is empty.
class FlowPublisher final : public GADDefaultInAppPurchaseDelegate {
 public:
  void userDidPayForPurchase(const std::shared_ptr<GADDefaultInAppPurchase>& purchase) override {
    paid.push_back(purchase->productID() + " " + std::to_string(purchase->quantity()));
    purchase->finishTransaction();
  }
  std::vector<std::string> paid;
};

class PurchaseRoadTest : public kw::testing::DeviceRootTest {
 protected:
  // Classes are registered and shared purchase and store state is reset before each test, and a
  // new ad server is made. The window gets its root before it becomes key and visible, so taps
  // reach banners added to the root's view.
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    registerAdMediationClasses();
    GADSDKCoreController::resetForTesting();
    GADPaymentTransactionObserver::sharedInstance()->resetForTesting();
    kw::StoreStandIn::resetForTesting();
    server_ = std::make_unique<AdServerFixture>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  // Shared state is reset first, then the main loop is pumped until a pump returns 0, so queued
  // work ends before alerts are reset and the server is destroyed.
  void TearDown() override {
    GADPaymentTransactionObserver::sharedInstance()->resetForTesting();
    kw::StoreStandIn::resetForTesting();
    GADSDKCoreController::resetForTesting();
    spinMainUntilOnHostTime([] { return kw::RunLoop::main().pump() == 0; });
    kw::UIAlertView::resetForTesting();
    server_.reset();
    DeviceRootTest::TearDown();
  }

  // The creative: one tap offers two gold, reported to the ad server's two ping paths
  // named by `tag`.
  std::string creative(const std::string& tag) const {
    // The two report URLs are joined by backslash-n and a space; inside the script's quoted string
    // this becomes a newline. @status@, @sku@ and @quantity@ are filled in when the purchase is
    // reported, giving s=1, sku=gold and q=2 below.
    const std::string reports =
        server_->server().url("/ping/" + tag + "-a?s=@status@&sku=@sku@") + "\\n " +
        server_->server().url("/ping/" + tag + "-b?q=@quantity@&s=@status@");
    // The tap handler goes to a gmsg open URL with action in_app_purchase, product gold, quantity
    // 2 and the encoded report URLs.
    return "<html><body style='margin:0'><div id=buy style='width:320px;height:50px'>Buy</div>"
           "<script>document.getElementById('buy').addEventListener('click', function () {"
           "  location.href = 'gmsg://ads.localhost/open?a=in_app_purchase&product_id=gold'"
           "      + '&quantity=2&report_urls=' + encodeURIComponent('" +
           reports + "'); });</script></body></html>";
  }
  // Shows a banner with the creative and taps its middle.
  std::shared_ptr<GADBannerView> showAndTap(const std::string& tag,
                                            const std::shared_ptr<GADInAppPurchaseDelegate>& own) {
    server_->setAdReply(kw::testing::Reply{200, creative(tag), "text/html", {}});
    // The banner lies at y from 100 to 150, so the window point (160, 125) is its center.
    auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 100, 320, 50));
    banner->setAdUnitID("unit/purchase");
    banner->setDelegate(delegate_);
    banner->setRootViewController(root_);
    banner->setInAppPurchaseDelegate(own);
    root_->view()->addSubview(banner);
    // The count is taken before loading, so an ad received by an earlier banner does not end the
    // wait.
    const int before = delegate_->received;
    banner->loadRequest(GADRequest::request());
    EXPECT_TRUE(spinMainUntilOnHostTime([&] { return delegate_->received > before; }));
    window_->tap(kw::CGPointMake(160, 125));
    return banner;
  }
  // Collects path and query for the -a ping first and then the -b ping, so the order checked does
  // not depend on which ping arrived first.
  std::vector<std::string> pings(const std::string& tag) const {
    std::vector<std::string> seen;
    for (const std::string suffix : {"-a", "-b"}) {
      for (const auto& request : server_->requestsFor("/ping/" + tag + suffix))
        seen.push_back(request.path + "?" + request.query);
    }
    return seen;
  }

  // Kept in a unique_ptr so TearDown can destroy the server before the base class tears down.
  std::unique_ptr<AdServerFixture> server_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<kw::UIWindow> window_ =
      std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
  std::shared_ptr<BannerDelegate> delegate_ = std::make_shared<BannerDelegate>();
};

// With no default flow, the offer goes to the banner's own delegate; the wait ends once both pings
// arrive, and if it times out the failure shows how many offers came.
TEST_F(PurchaseRoadTest, ATappedPurchaseAdReachesThePublishersDelegateAndReportsToTheServer) {
  auto own = std::make_shared<PublisherPurchases>();
  auto banner = showAndTap("own", own);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return pings("own").size() == 2; }))
      << own->offers.size();
  ASSERT_EQ(own->offers.size(), 1u);
  EXPECT_EQ(own->offers[0]->productID(), "gold");
  EXPECT_EQ(own->offers[0]->quantity(), 2);
  // Each of the two newline-separated report URLs becomes one reporting format.
  EXPECT_EQ(own->offers[0]->reportingURLStringFormats().size(), 2u);
  EXPECT_EQ(pings("own"),
            (std::vector<std::string>{"/ping/own-a?s=1&sku=gold", "/ping/own-b?q=2&s=1"}));
}

// Once the default flow is enabled, it takes the offer instead of the banner's own delegate. It
// buys two gold through the payment queue, and the publisher finishing the transaction empties the
// queue.
TEST_F(PurchaseRoadTest, WithTheDefaultFlowOnTheStoreSellsItAndThePaidReportReachesTheServer) {
  ASSERT_TRUE(kw::StoreStandIn::setCatalogue({kw::SKProduct("gold", "Gold", "", "0.99")}).ok());
  auto flow = std::make_shared<FlowPublisher>();
  GADDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(flow);
  auto own = std::make_shared<PublisherPurchases>();
  auto banner = showAndTap("flow", own);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return pings("flow").size() == 2; }));
  EXPECT_EQ(flow->paid, std::vector<std::string>{"gold 2"});
  EXPECT_TRUE(own->offers.empty());
  EXPECT_EQ(pings("flow"),
            (std::vector<std::string>{"/ping/flow-a?s=1&sku=gold", "/ping/flow-b?q=2&s=1"}));
  EXPECT_TRUE(kw::SKPaymentQueue::defaultQueue().transactions().empty());
  ASSERT_EQ(kw::StoreStandIn::paymentsAdded().size(), 1u);
  EXPECT_EQ(kw::StoreStandIn::paymentsAdded()[0].quantity(), 2);
}

}  // namespace
