// The web-app screen around a web view handed in to it (an expanding banner's): the view keeps
// its own saved place while expanded, and goes back to it when the screen closes.
#include "AdRoadTestSupport.h"

#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/uikit/UIApplication.h"

namespace ad_road {
namespace {

class WebAppViewControllerTest : public AdRoadTest {
 protected:
  void SetUp() override {
    AdRoadTest::SetUp();
    kw::UIApplication::resetForTesting();
    stage_.emplace(root_, kw::CGRectMake(0, 0, 320, 480));
  }
  void TearDown() override {
    stage_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }
  std::optional<FullScreenStage> stage_;
};

TEST_F(WebAppViewControllerTest, AHandedInWebViewKeepsItsOwnSavedPlaceWhileExpanded) {
  auto place = std::make_shared<kw::UIView>(kw::CGRectMake(0, 64, 320, 50));
  root_->view()->addSubview(place);
  auto webView = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  auto delegate = std::make_shared<GADAdWebViewDelegate>();
  webView->setDelegate(delegate);
  webView->setViewController(root_);
  place->addSubview(webView);

  auto controller = GADWebAppViewController::initWithWebView(webView);
  ASSERT_TRUE(controller->presentFromViewController(root_));
  ASSERT_TRUE(waitFor([&] { return controller->hasViewAppeared(); }));
  EXPECT_TRUE(webView->savedState());
  EXPECT_TRUE(webView->isDescendantOfView(controller->view().get()));
  EXPECT_EQ(webView->viewController(), controller);

  controller->relinquishScreen();
  EXPECT_FALSE(webView->savedState());
  EXPECT_EQ(webView->superview(), place);
  EXPECT_EQ(webView->frame(), kw::CGRectMake(0, 0, 320, 50));
  EXPECT_EQ(webView->delegate(), delegate);
  EXPECT_EQ(webView->viewController(), root_);
}

}  // namespace
}  // namespace ad_road
