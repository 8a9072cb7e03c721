// The publisher-ad-server banner's list of valid sizes, as the slot sends it with each request,
// and the swipeable banner, which takes a swipe delegate and forgets it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/public/ZIZBannerView.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

using ZIZBannerViewTest = kw::testing::DeviceRootTest;

TEST_F(ZIZBannerViewTest, ValidSizesKeepTheirOrderAndGoWithEachRequest) {
  struct Case {
    const char* what;
    std::vector<GADAdSize> sizes;
    std::optional<std::string> sz;  // nullopt: the parameter is absent
  };
  const Case cases[] = {
      {"two standard sizes", {kGADAdSizeBanner, kGADAdSizeMediumRectangle}, "320x50|300x250"},
      {"the same, the other way round",
       {kGADAdSizeMediumRectangle, kGADAdSizeBanner},
       "300x250|320x50"},
      {"a custom size loses its fractions", {GADAdSizeFromCGSize({250.7, 90.2})}, "250x90"},
      {"an empty list", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh banner for each case; its valid sizes start unset (nullopt), not empty.
    auto banner = ZIZBannerView::initWithAdSize(kGADAdSizeBanner);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->validAdSizes(), std::nullopt);
    banner->setValidAdSizesWithSizes(c.sizes);
    // An empty list is a list: the banner answers it rather than nothing.
    ASSERT_TRUE(banner->validAdSizes().has_value());
    // Sizes come back in the order set and are compared one by one.
    ASSERT_EQ(banner->validAdSizes()->size(), c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_TRUE(GADAdSizeEqualToSize((*banner->validAdSizes())[i], c.sizes[i])) << i;
    auto parameters = banner->slot()->requestParameters();
    ASSERT_TRUE(parameters.has_value());
    auto found = parameters->find("sz");
    if (c.sz) {
      ASSERT_NE(found, parameters->end());
      EXPECT_EQ(found->second, kw::Value(*c.sz));
    } else {
      EXPECT_EQ(found, parameters->end());
    }
  }
}

TEST_F(ZIZBannerViewTest, TheSwipeableBannerForgetsItsSwipeDelegateAndIsOtherwiseAZIZBanner) {
  // An invalid size gives no banner.
  EXPECT_EQ(ZIZSwipeableBannerView::initWithAdSize(kGADAdSizeInvalid), nullptr);
  auto banner = ZIZSwipeableBannerView::initWithAdSize(kGADAdSizeBanner);
  ASSERT_NE(banner, nullptr);
  // The class name reports the subclass.
  EXPECT_EQ(banner->className(), "ZIZSwipeableBannerView");
  auto swipeDelegate = std::make_shared<std::string>("swipe delegate");
  // The swipe delegate is dropped rather than held: the getter gives nullptr and the test's
  // pointer stays the only owner.
  banner->setSwipeDelegate(swipeDelegate);
  EXPECT_EQ(banner->swipeDelegate(), nullptr);
  EXPECT_EQ(swipeDelegate.use_count(), 1);

  ASSERT_NE(banner->slot(), nullptr);
  // The banner is its own slot's delegate, and its valid sizes and manual impressions reach the
  // slot's request as "sz" "728x90" and "d_imp_hdr" "1".
  EXPECT_EQ(banner->slot()->slotDelegate(), banner);
  banner->setValidAdSizesWithSizes({kGADAdSizeLeaderboard});
  banner->setEnableManualImpressions(true);
  auto parameters = banner->slot()->requestParameters();
  ASSERT_TRUE(parameters.has_value());
  EXPECT_EQ((*parameters)["sz"], kw::Value("728x90"));
  EXPECT_EQ((*parameters)["d_imp_hdr"], kw::Value("1"));
}

}  // namespace
