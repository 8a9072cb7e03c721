// Reporting a purchase's outcome: templates filled with the outcome (values kept whole inside
// a query), every report URL pinged, and a conversion reported through the registered
// conversion-tracking class only when paid.
#include <algorithm>

#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/util/GADMacros.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"

namespace {

// The registered conversion reporter; `mode` decides what it does.
struct ReporterScript {
  // "absent": the library is not linked (no reporter can be made); "no"/"yes": report's answer.
  std::string mode = "absent";
  // Every call made on a fake reporter, in order: "init <product> <value>[ repeatable]", with
  // "nil" for an absent optional, and "report".
  std::vector<std::string> calls;
};
// A function-local static, so the registered factory and the tests share one script; SetUp
// replaces it for each test.
ReporterScript& script() {
  static ReporterScript s;
  return s;
}

class FakeConversionReporter final : public ACTConversionReporter {
 public:
  // Records its arguments rather than keeping them; the expected call lists compare against this
  // text.
  void initWithProductID(const std::optional<std::string>& productID,
                         const std::optional<std::string>& value, bool isRepeatable) override {
    script().calls.push_back("init " + productID.value_or("nil") + " " + value.value_or("nil") +
                             (isRepeatable ? " repeatable" : ""));
  }
  bool report() override {
    script().calls.push_back("report");
    // Answers true only in "yes" mode, so "no" makes the report fail after both calls are made.
    return script().mode == "yes";
  }
};

void registerFakeReporter() {
  // Registers the fake under the reporter's class name, so the purchase code finds it by that
  // name. The factory decides per call whether an instance exists.
  kw::ClassRegistry::registerClass(
      kw::ClassDescription(ACTConversionReporter::kClassName)
          .superclass("NSObject")
          .instanceMethods({"initWithProductID:value:isRepeatable:", "report"})
          .factory<ACTConversionReporter>([]() -> std::shared_ptr<ACTConversionReporter> {
            // In "absent" mode nothing is made; the report test expects the not-linked warning in
            // the log for this case.
            if (script().mode == "absent") return nullptr;
            return std::make_shared<FakeConversionReporter>();
          }));
}

class LogLines final : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class GADInAppPurchaseReportTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    // The base class comes first. The fake is then registered and the script reset, so each test
    // starts in "absent" mode with no calls.
    DeviceRootTest::SetUp();
    registerFakeReporter();
    script() = ReporterScript();
    GADMacros::setLogChecker(log_);
  }
  void TearDown() override {
    // The checker is cleared before base teardown, so later log output does not go to this
    // fixture's LogLines.
    GADMacros::setLogChecker(nullptr);
    DeviceRootTest::TearDown();
  }
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
};

TEST_F(GADInAppPurchaseReportTest, TemplatesKeepTheirValuesWhole) {
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info.insert_or_assign("CFBundleIdentifier", "com.example.shop");
  // The version holds a space, #, & and = plus a non-ASCII letter, to check that values placed
  // into a query are escaped.
  info.insert_or_assign("CFBundleVersion", "2.0 beta#1&x=ü");
  kw::testing::ScopedBundle bundle(info);
  const std::string os = GADDevice::currentDevice().systemVersion();
  struct Case {
    const char* productID;
    int64_t quantity;
    int64_t status;
    const char* format;
    std::string expanded;
  };
  // An unknown placeholder becomes empty. "a@b" keeps its @, while a space, & and # are
  // percent-encoded. ü becomes its UTF-8 bytes, %C3%BC. A product ID that itself reads "@sku@" is
  // not expanded a second time.
  const Case cases[] = {
      {"gold", 2, 2, "http://r.localhost/?s=@status@&p=@sku@&q=@quantity@&u=@unknown@&e",
       "http://r.localhost/?s=2&p=gold&q=2&u=&e"},
      {"a@b", 1, 1, "http://r.localhost/?p=@sku@&s=@status@", "http://r.localhost/?p=a@b&s=1"},
      {"one two&three#4", 1, 0, "http://r.localhost/?p=@sku@",
       "http://r.localhost/?p=one%20two%26three%234"},
      {"x", 1, 3, "http://r.localhost/?a=@appid@&v=@appversion@&o=@osversion@",
       "http://r.localhost/?a=com.example.shop&v=2.0%20beta%231%26x%3D%C3%BC&o=" + os},
      {"x", 1, 7, "http://r.localhost/?s=@status@&k=@sdkversion@",
       "http://r.localhost/?s=7&k=" + GADRequest::sdkVersion()},
      {"@sku@", 1, 1, "http://r.localhost/?p=@sku@&q=@quantity@",
       "http://r.localhost/?p=@sku@&q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A fresh purchase per case, so no field carries over from the previous format.
    GADInAppPurchase purchase;
    purchase.setProductID(c.productID);
    purchase.setQuantity(c.quantity);
    purchase.setPurchaseStatus(c.status);
    EXPECT_EQ(purchase.expandedURLStringForURLStringFormat(c.format), c.expanded);
  }
  GADInAppPurchase purchase;
  const std::string session =
      purchase.expandedURLStringForURLStringFormat("@sessionid@/@timestamp@");
  // Session and timestamp come from the shared application, read after the expansion. The test
  // relies on the timestamp being the same for both reads.
  EXPECT_EQ(session,
            GADApplication::sharedApplication().currentSession()->sessionIDAsString() + "/" +
                std::to_string(
                    GADApplication::sharedApplication().timeSinceFirstAdRequestInMilliseconds()));
}

TEST_F(GADInAppPurchaseReportTest, EachStatusPingsAndOnlyPaidTriesAConversion) {
  kw::testing::LocalHttpServer server;
  // Any GET gets an empty 200, so every ping the purchase sends succeeds.
  server.on("GET", "/*", kw::testing::Reply{200, "", "text/plain", {}});
  struct Case {
    int64_t status;
    const char* reporter;
    std::vector<std::string> calls;
    std::vector<std::string> log;
    std::string text;
  };
  const std::string notLinked =
      "Warning: Valid conversion tracking library was not linked. In-app purchase conversions "
      "will not be reported.";
  // Only status 1 ("success") reaches the reporter: "absent" logs the warning instead, while "no"
  // and "yes" both make it and call report. The product is "gold", with no value and marked
  // repeatable. The other statuses make no reporter calls.
  const Case cases[] = {
      {1, "absent", {}, {notLinked}, "success"},
      {1, "no", {"init gold nil repeatable", "report"}, {}, "success"},
      {1, "yes", {"init gold nil repeatable", "report"}, {}, "success"},
      {2, "yes", {}, {}, "cancel"},
      {3, "yes", {}, {}, "invalid product"},
      {0, "yes", {}, {}, "error"},
  };
  // Running total over all cases: the server keeps every request, so this case's two pings are the
  // last two.
  size_t pinged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.reporter);
    // Sets this case's mode and clears calls left by the previous case.
    script() = ReporterScript{c.reporter, {}};
    log_->lines.clear();
    GADInAppPurchase purchase;
    purchase.setProductID("gold");
    purchase.setReportingURLStringFormats(
        {server.url("/a?s=@status@&p=@sku@"), server.url("/b?s=@status@")});
    purchase.reportPurchaseStatus(c.status);
    EXPECT_EQ(purchase.purchaseStatus(), c.status);
    EXPECT_EQ(GADInAppPurchase::stringForStatus(c.status), c.text);
    EXPECT_EQ(script().calls, c.calls);
    EXPECT_EQ(log_->lines, c.log);
    pinged += 2;
    // The pings go out asynchronously, so the main loop is spun until the server has seen both.
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return server.requestCount() >= pinged; }));
    auto requests = server.requests();
    std::vector<std::string> last = {requests[pinged - 2].path + "?" + requests[pinged - 2].query,
                                     requests[pinged - 1].path + "?" + requests[pinged - 1].query};
    // The two pings may arrive in either order, so both lists are compared sorted.
    std::sort(last.begin(), last.end());
    const std::string s = std::to_string(c.status);
    EXPECT_EQ(last, (std::vector<std::string>{"/a?s=" + s + "&p=gold", "/b?s=" + s}));
  }
}

TEST_F(GADInAppPurchaseReportTest, TheConversionErrorSaysWhy) {
  GADInAppPurchase purchase;
  purchase.setProductID("gold");
  // The script is still "absent" from SetUp, so no reporter exists and code 2 comes back.
  kw::Status absent = purchase.reportConversion();
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().domain, "com.dadoza.ads.private");
  EXPECT_EQ(absent.error().code, 2);
  script().mode = "no";
  // With a reporter that answers false, the error carries a readable reason.
  kw::Status refused = purchase.reportConversion();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().localizedDescription(), "Unable to report in-app purchase conversion.");
  script().mode = "yes";
  EXPECT_TRUE(purchase.reportConversion().ok());
  // The description lists the product and the default quantity of 1.
  EXPECT_NE(purchase.description().find(">(\n  productID: gold,\n  quantity: 1)"),
            std::string::npos)
      << purchase.description();
}

}  // namespace
