// The SDK core's constant "discardable_storekitcontroller_cache_size": a text a number reader
// takes sizes the application's cache of store pages; anything else leaves it as it was.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

class GADSDKCoreStoreCacheConstantTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    GADSDKCoreController::resetForTesting();
    DeviceRootTest::TearDown();
  }
};

TEST_F(GADSDKCoreStoreCacheConstantTest, ANumberSizesTheStorePageCacheAndAnythingElseIsIgnored) {
  struct Case {
    const char* what;
    kw::Value constant;             // null: the constant is absent
    std::optional<uint64_t> limit;  // after the constants, starting from a limit of 3
  };
  const Case cases[] = {
      {"a whole number", kw::Value("5"), 5},
      {"a number with a fraction", kw::Value("2.9"), 2},
      {"zero drops the cache", kw::Value("0"), std::nullopt},
      {"a negative number", kw::Value("-2"), 3},
      {"more than the cache may hold", kw::Value("100000"),
       GADApplication::kMaximumStoreControllerCacheSize},
      {"not a number", kw::Value("five"), 3},
      {"a number followed by text", kw::Value("5 pages"), 3},
      {"empty", kw::Value(""), 3},
      {"a number that is no text", kw::Value(int64_t{6}), 3},
      {"absent", kw::Value(), 3},
  };
  auto controller = GADSDKCoreController::sharedInstance();
  GADApplication& application = GADApplication::sharedApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    application.setDiscardableStoreProductViewControllerAppCacheMaxSize(3);
    kw::Dictionary constants{{"as_domains", ".ads.localhost"}};
    if (!c.constant.isNull()) constants["discardable_storekitcontroller_cache_size"] = c.constant;
    controller->SDKCoreGMSGHandlerLoadSDKConstants(constants);
    EXPECT_EQ(application.storeProductViewControllerCacheLimitForTesting(), c.limit);
    EXPECT_FALSE(controller->SDKConstantsNeedReload());
  }
}

}  // namespace
