// The banner as the application places it: its size from the frame, its request, and the
// delegate callbacks of a request that fails or succeeds.
#include <atomic>

#include <gtest/gtest.h>

#include "ads/core/GADBannerView.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIViewController.h"

namespace {

class RecordingDelegate : public GADBannerViewDelegate {
 public:
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& banner) override {
    onMainThread = kw::RunLoop::isMainThread();
    events.push_back("received");
    banners.push_back(banner);
  }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>& banner,
                                         const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code));
    banners.push_back(banner);
    lastError = error;
  }
  std::vector<std::string> events;
  std::vector<std::shared_ptr<GADBannerView>> banners;
  GADRequestError lastError;
  bool onMainThread = false;
};

TEST(GADAdSizeTest, StandardSizesAreRecognisedFromTheirWidthAndHeight) {
  struct Case {
    kw::CGSize size;
    GADAdSize expected;
  };
  const Case cases[] = {
      {{320, 50}, kGADAdSizeBanner},
      {{728, 90}, kGADAdSizeLeaderboard},
      {{320, 51}, {{320, 51}, kGADAdSizeFlagCustom}},
      {{90, 728}, {{90, 728}, kGADAdSizeFlagCustom}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    GADAdSize size = GADAdSizeFromCGSize(c.size);
    EXPECT_EQ(size, c.expected);
    EXPECT_EQ(GADAdSizeIsCustom(size), c.expected.flags != 0);
  }
  EXPECT_EQ(GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 728, 90))->adSize(),
            kGADAdSizeLeaderboard);
}

TEST(GADBannerViewTest, ARequestWithoutRootViewControllerFailsAtOnce) {
  kw::testing::LogCapture log;
  auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto delegate = std::make_shared<RecordingDelegate>();
  banner->setDelegate(delegate);
  banner->loadRequest(GADRequest::request());
  EXPECT_EQ(delegate->events, std::vector<std::string>{"failed 0"});
  EXPECT_EQ(delegate->banners.at(0), banner);
  EXPECT_EQ(delegate->lastError.domain, "com.dadoza.ads");
  EXPECT_EQ(delegate->lastError.localizedDescription(),
            "Request Error: Invalid ad request parameter(s). Check the Xcode console for details.");
  EXPECT_TRUE(log.contains(
      "Must set the rootViewController property of GADBannerView before calling loadRequest:"));
  EXPECT_EQ(banner->slot()->state(), 0);
}

TEST(GADBannerViewTest, ARequestWithRootViewControllerGoesToTheSlot) {
  auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto root = std::make_shared<kw::UIViewController>();
  banner->setDelegate(delegate);
  banner->setRootViewController(root);
  auto request = GADRequest::request();
  request->setTestDevices({kGADSimulatorID});
  banner->loadRequest(request);
  EXPECT_TRUE(delegate->events.empty());
  EXPECT_EQ(banner->slot()->state(), 2);
  EXPECT_EQ(banner->slot()->request(), request);

  banner->slotDidFailToLoadAdContentWithError(*banner->slot(), GADRequestError::errorWithCode(2));
  banner->slotFinishedLoadingAdContent(*banner->slot());
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"failed 2", "received"}));

  // Neither the delegate nor the root view controller is owned by the banner.
  root.reset();
  EXPECT_EQ(banner->rootViewController(), nullptr);
  delegate.reset();
  banner->slotFinishedLoadingAdContent(*banner->slot());
  EXPECT_EQ(banner->delegate(), nullptr);
}

TEST(GADBannerViewTest, SlotEventsFromAnotherThreadReachTheDelegateOnTheMainThread) {
  auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto delegate = std::make_shared<RecordingDelegate>();
  banner->setDelegate(delegate);
  std::atomic<bool> returned{false};
  auto slot = kw::Thread::start("slot", [&] {
    banner->slotFinishedLoadingAdContent(*banner->slot());
    // The slot's thread waits until the callback has run.
    EXPECT_EQ(delegate->events.size(), 1u);
    returned = true;
  });
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return returned.load(); }));
  slot->join();
  EXPECT_TRUE(delegate->onMainThread);
}

}  // namespace
