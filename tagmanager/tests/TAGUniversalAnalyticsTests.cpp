// The analytics tag end to end: each mode's hits as the analytics tracker sends them to a
// local collection server, and the borrowed tracker gone after every evaluation.
#include "tagmanager/functions/TAGUniversalAnalytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/GAI.h"
#include "analytics/GAIBatchingDispatcher.h"
#include "platform/device/DeviceProfile.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/ScopedBundle.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"

namespace {

using tagtest::boolean;
using tagtest::str;
using Hit = std::map<std::string, std::string>;

// Posts an empty task and waits for it, so every task queued earlier on the analytics thread's run
// loop has already run.
void drainAnalyticsThread() {
  GAI::thread().runLoop().performAndWait([] {});
}

// Builds the Map value that the analytics_fields property takes, with each key and each value as a
// string.
TAGPValuePtr fields(std::initializer_list<std::pair<const char*, const char*>> entries) {
  TAGPValue value;
  value.set_type(TAGPValue::Map);
  for (const auto& [key, text] : entries) {
    *value.add_map_key() = *str(key);
    *value.add_map_value() = *str(text);
  }
  return std::make_shared<const TAGPValue>(std::move(value));
}

class TAGUniversalAnalyticsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    // The manual clock, the collection endpoints and the forced reachability are set before the
    // shared instance is reset, and the logger is installed before the tag is built, so nothing
    // left from an earlier test is reused.
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    // Both collection endpoints point at the local server, so each hit that is sent shows up in
    // server_.requests().
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(
        GAICollectionEndpoints{server_.baseUrl(), server_.baseUrl()});
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
    GAI::sharedInstance().reset();
    logger_ = tagtest::RecordingLogger::install();
    dataLayer_ = TAGDataLayer::init();
    tag_ = std::make_unique<TAGUniversalAnalytics>(dataLayer_);
  }
  void TearDown() override {
    if (auto dispatcher = GAI::sharedInstance().dispatcher()) {
      // Sets the dispatch interval to a value different from the current one (0 becomes -1,
      // anything else becomes 0), then drains the analytics thread before the test overrides below
      // are cleared.
      dispatcher->setDispatchInterval(dispatcher->dispatchInterval() == 0 ? -1 : 0);
      drainAnalyticsThread();
    }
    GAIBatchingDispatcher::setCollectionEndpointsForTesting(std::nullopt);
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    TAGLog::resetForTesting();
    clock_.reset();
    DeviceRootTest::TearDown();
  }

  // Evaluates the tag; the borrowed tracker is gone afterwards, whatever happened.
  void fire(tagtest::Properties properties) {
    tag_->evaluate(tagtest::arguments(properties)).ignore();  // a tag has no result
    // After every evaluation, the tracker registered under kTrackerName must have been removed
    // again.
    EXPECT_FALSE(GAI::sharedInstance().trackers().contains(
        std::string(TAGUniversalAnalytics::kTrackerName)));
  }

  // Dispatches and returns every hit the server received since the last call.
  std::vector<Hit> sentHits() {
    // Draining first makes sure the hits the tag queued are stored before the dispatch is asked
    // for.
    drainAnalyticsThread();
    std::mutex mutex;
    std::condition_variable condition;
    std::optional<GAIDispatchResult> result;
    // The completion handler runs on another thread, and the mutex and condition variable hand its
    // result back to this one.
    GAI::sharedInstance().dispatchWithCompletionHandler([&](GAIDispatchResult r) {
      std::lock_guard lock(mutex);
      result = r;
      condition.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      // Waits at most 20 seconds. After a timeout the test goes on and reads whatever the server
      // has received.
      condition.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); });
    }
    // Draining again lets work that follows the completion finish before the requests are read.
    drainAnalyticsThread();
    std::vector<Hit> hits;
    const std::vector<kw::testing::RecordedRequest> requests = server_.requests();
    for (size_t i = seenRequests_; i < requests.size(); ++i) {
      // A GET request carries its payload in the query and other requests carry it in the body. A
      // body can hold several hits, one per line.
      const std::string wire = requests[i].method == "GET" ? requests[i].query : requests[i].body;
      size_t start = 0;
      // The <= bound reads a last line that has no newline after it, and empty segments are
      // skipped, so "a=1\nb=2" gives two hits and "a=1\n" gives one.
      while (start <= wire.size()) {
        size_t end = wire.find('\n', start);
        if (end == std::string::npos) end = wire.size();
        if (end > start) {
          Hit hit;
          for (auto& [key, value] :
               kw::testing::parseFormEncoded(std::string_view(wire).substr(start, end - start))) {
            // When a key appears twice in a hit, its last value is kept.
            hit[key] = value;
          }
          hits.push_back(std::move(hit));
        }
        start = end + 1;
      }
    }
    // Remembers how many requests have been read, so the next call returns only hits that arrived
    // after this one.
    seenRequests_ = requests.size();
    return hits;
  }

  static std::string at(const Hit& hit, const std::string& key) {
    auto found = hit.find(key);
    return found == hit.end() ? "<none>" : found->second;
  }

  std::vector<std::string> newLines() { return lines_.newLines(); }

  kw::testing::ScopedBundle bundle_;
  kw::testing::LocalHttpServer server_;
  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
  tagtest::LineReader lines_{logger_};
  std::shared_ptr<TAGDataLayer> dataLayer_;
  std::unique_ptr<TAGUniversalAnalytics> tag_;
  size_t seenRequests_ = 0;
};

TEST_F(TAGUniversalAnalyticsTest, PassThroughSendsTheFieldsAndTheAnonymizeChoice) {
  struct Case {
    const char* aip;  // null: no "&aip"
    std::string sent;
  };
  // The values "FALSE", "0" and the empty text leave aip out of the hit, and any other text is
  // sent exactly as given.
  const Case cases[] = {{"FALSE", "<none>"}, {"0", "<none>"}, {"", "<none>"},
                        {"1", "1"},          {"yes", "yes"},  {nullptr, "<none>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aip ? c.aip : "none");
    TAGPValuePtr analyticsFields =
        c.aip ? fields({{"&t", "screenview"}, {"&cd", "Basket"}, {"&aip", c.aip}})
              : fields({{"&t", "screenview"}, {"&cd", "Basket"}});
    // In pass-through mode the tag sends the given fields as the hit.
    fire({{"analytics_pass_through", boolean(true)}, {"analytics_fields", analyticsFields}});
    const std::vector<Hit> hits = sentHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(at(hits[0], "t"), "screenview");
    EXPECT_EQ(at(hits[0], "cd"), "Basket");
    EXPECT_EQ(at(hits[0], "aip"), c.sent);
  }
  // Without fields the hit carries only what the tracker adds.
  fire({{"analytics_pass_through", boolean(true)}});
  const std::vector<Hit> bare = sentHits();
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(at(bare[0], "cd"), "<none>");
  // With no account property given, tid holds this fixed value.
  EXPECT_EQ(at(bare[0], "tid"), "__DUZ_DEFAULT_TRACKER__");
  // The tracker's own warning, through the tag manager's log.
  const std::vector<std::string> lines = newLines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the hit without fields lacks a hit type, so exactly one warning is logged.
  EXPECT_TRUE(lines[0].ends_with("Bad or missing hit type.")) << lines[0];
}

TEST_F(TAGUniversalAnalyticsTest, ATagWithoutAModeSendsNothing) {
  // collect_adid on its own selects no mode, so nothing is sent and the tag logs one warning.
  fire({{"collect_adid", boolean(true)}, {"analytics_fields", fields({{"&t", "event"}})}});
  EXPECT_TRUE(sentHits().empty());
  EXPECT_EQ(newLines(), std::vector<std::string>{"W Ignoring unknown tag."});
  EXPECT_NE(GAI::sharedInstance().logger(), nullptr) << "the tracker logs through the tag manager";
}

TEST_F(TAGUniversalAnalyticsTest, ATransactionSendsOneHitAndOneItemHitPerProduct) {
  // The first product gives a numeric price and no category, and the second gives its price as
  // text and has no sku.
  dataLayer_->push(tagtest::map(R"({"transactionId": "T-17", "transactionTotal": 12.5,
      "transactionProducts": [{"name": "Tea", "sku": "t1", "price": 2.5, "quantity": 2},
                              {"name": "Cake", "category": "sweet", "price": "7.5"}]})"));
  fire({{"track_transaction", boolean(true)}, {"account", str("UA-1234-5")}});
  const std::vector<Hit> hits = sentHits();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(at(hits[0], "t"), "transaction");
  EXPECT_EQ(at(hits[0], "tid"), "UA-1234-5");
  EXPECT_EQ(at(hits[0], "ti"), "T-17");
  // The numeric total 12.5 is sent as "12.5".
  EXPECT_EQ(at(hits[0], "tr"), "12.5");
  EXPECT_EQ(at(hits[0], "ts"), "<none>") << "a data-layer key that is absent";
  EXPECT_EQ(at(hits[1], "t"), "item");
  EXPECT_EQ(at(hits[1], "ti"), "T-17");
  EXPECT_EQ(at(hits[1], "in"), "Tea");
  EXPECT_EQ(at(hits[1], "ic"), "t1");
  EXPECT_EQ(at(hits[1], "iq"), "2");
  EXPECT_EQ(at(hits[2], "in"), "Cake");
  EXPECT_EQ(at(hits[2], "iv"), "sweet");
  EXPECT_EQ(at(hits[2], "ip"), "7.5");
  EXPECT_EQ(newLines(), std::vector<std::string>{});
}

TEST_F(TAGUniversalAnalyticsTest, ATransactionIsAllOrNothing) {
  struct Case {
    const char* name;
    const char* dataLayer;
    size_t hits;
    std::vector<std::string> lines;
  };
  // A transaction with no products still sends its transaction hit. A product without a name,
  // products that are not a list, or an element that is not a map stop everything, including the
  // transaction hit.
  const Case cases[] = {
      {"no products", R"({"transactionId": "T-1"})", 1, {}},
      {"a product without a name",
       R"({"transactionId": "T-2", "transactionProducts": [{"name": "a"}, {"sku": "b"}]})",
       0,
       {"E Unable to send transaction item hit due to missing 'name' field."}},
      {"products that are no list",
       R"({"transactionId": "T-3", "transactionProducts": "x"})",
       0,
       {"E Unable to send transaction: Expected dictionary entry to be of type NSArray"}},
      {"a product that is no map",
       R"({"transactionId": "T-4", "transactionProducts": [1]})",
       0,
       {"E Unable to send transaction: Each element of the array should be of type NSDictionary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh data layer and a new tag, so pushes from earlier cases do not pile
    // up.
    dataLayer_ = TAGDataLayer::init();
    dataLayer_->push(tagtest::map(c.dataLayer));
    tag_ = std::make_unique<TAGUniversalAnalytics>(dataLayer_);
    fire({{"track_transaction", boolean(true)}, {"account", str("UA-1")}});
    const std::vector<Hit> hits = sentHits();
    EXPECT_EQ(hits.size(), c.hits);
    if (c.hits == 1) {
      EXPECT_EQ(at(hits[0], "t"), "transaction");
    }
    EXPECT_EQ(newLines(), c.lines);
  }
  dataLayer_ = TAGDataLayer::init();
  tag_ = std::make_unique<TAGUniversalAnalytics>(dataLayer_);
  // Without a transactionId in the data layer, nothing is sent and one error is logged.
  fire({{"track_transaction", boolean(true)}});
  EXPECT_TRUE(sentHits().empty());
  EXPECT_EQ(newLines(), std::vector<std::string>{"E Cannot find transactionId in data layer."});
}

TEST_F(TAGUniversalAnalyticsTest, EnhancedEcommerceFromTheDataLayer) {
  struct Case {
    const char* name;
    const char* ecommerce;
    Hit expected;  // keys that must hold these values ("<none>": absent)
  };
  // Impressions are numbered by list (il1) and by position within the list (pi1, pi2). When both
  // appear, add takes precedence over purchase. A promotion click drops the product action, while
  // a promotion view keeps it. An empty promotion list is ignored. Custom dimensions and metrics
  // come from keys containing dimensionN or metricN, and an index too large for 32 bits is
  // dropped.
  const Case cases[] = {
      {"impressions and the currency",
       R"({"currencyCode": "EUR", "impressions": [
            {"id": "p1", "name": "Tea", "list": "Search", "source": "top", "position": 1},
            {"id": "p2", "list": "Search"}]})",
       {{"cu", "EUR"},
        {"il1nm", "Search"},
        {"il1pi1id", "p1"},
        {"il1pi1nm", "Tea"},
        {"il1pi1ps", "1"},
        {"il1pi2id", "p2"},
        {"pa", "<none>"}}},
      {"purchase and add: add comes first",
       R"({"purchase": {"products": [{"id": "a"}]}, "add": {"products": [{"id": "b"}]}})",
       {{"pa", "add"}, {"pr1id", "b"}}},
      {"a promotion click carries no product action",
       R"({"promoClick": {"promotions": [{"id": "s1", "name": "Sale"}, {"id": "s2"}]},
           "purchase": {"products": [{"id": "a"}]}})",
       {{"promoa", "click"},
        {"promo1id", "s1"},
        {"promo1nm", "Sale"},
        {"promo2id", "s2"},
        {"pa", "<none>"}}},
      {"a promotion view keeps the purchase",
       R"({"promoView": {"promotions": [{"id": "s1"}]},
           "purchase": {"actionField": {"id": "T-9", "revenue": "19.99", "step": 2},
                        "products": [{"id": "a", "quantity": 3}]}})",
       {{"promoa", "view"},
        {"promo1id", "s1"},
        {"pa", "purchase"},
        {"ti", "T-9"},
        {"tr", "19.99"},
        {"cos", "2"},
        {"pr1qt", "3"}}},
      {"an empty promotion list",
       R"({"promoClick": {"promotions": []}, "detail": {"products": [{"id": "d"}]}})",
       {{"promoa", "<none>"}, {"pa", "detail"}, {"pr1id", "d"}}},
      {"custom dimensions and metrics",
       R"({"detail": {"products": [{"id": "a", "dimension3": "x", "metric2": "7",
                                    "price": "9.99", "my_dimension12_key": "y"}]}})",
       {{"pr1cd3", "x"}, {"pr1cm2", "7"}, {"pr1pr", "9.99"}, {"pr1cd12", "y"}}},
      {"an index beyond 32 bits is skipped",
       R"({"detail": {"products": [{"id": "a", "dimension99999999999": "x"}]}})",
       {{"pr1id", "a"}, {"pr1cd99999999999", "<none>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dataLayer_ = TAGDataLayer::init();
    // The cases give only the content under the data layer's "ecommerce" key.
    dataLayer_->push(kw::dict({{"ecommerce", tagtest::json(c.ecommerce)}}));
    tag_ = std::make_unique<TAGUniversalAnalytics>(dataLayer_);
    fire({{"enable_ecommerce", boolean(true)},
          {"ecommerce_use_data_layer", boolean(true)},
          {"analytics_fields", fields({{"&t", "screenview"}, {"&cd", "Shop"}})}});
    const std::vector<Hit> hits = sentHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(at(hits[0], "cd"), "Shop");
    for (const auto& [key, value] : c.expected) EXPECT_EQ(at(hits[0], key), value) << key;
  }
  // Only the builder's note that the fields had no currency, from the first case.
  EXPECT_EQ(newLines(), std::vector<std::string>{"W Unexpected type in Builder: (null)"});
}

TEST_F(TAGUniversalAnalyticsTest, MalformedEcommerceSendsNothingAndReturnsTheTracker) {
  struct Case {
    const char* ecommerce;
    std::vector<std::string> lines;
    size_t hits;
  };
  // Only the first two data layers stop the send, each with its own error line.
  const Case cases[] = {
      {R"({"impressions": "not a list"})",
       {"E Unable to send enhanced ecommerce: Expected dictionary entry to be of type NSArray"},
       0},
      {R"({"detail": {"products": [1]}})",
       {"E Unable to send enhanced ecommerce: Each element of the array should be of type "
        "NSDictionary"},
       0},
      // Maps of the wrong shape count as absent.
      {R"({"promoClick": "x", "detail": "y", "add": {"actionField": 5}})", {}, 1},
      // A currency the fields already give is kept.
      {R"({"currencyCode": "EUR", "add": {}})", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ecommerce);
    dataLayer_ = TAGDataLayer::init();
    dataLayer_->push(kw::dict({{"ecommerce", tagtest::json(c.ecommerce)}}));
    tag_ = std::make_unique<TAGUniversalAnalytics>(dataLayer_);
    fire({{"enable_ecommerce", boolean(true)},
          {"ecommerce_use_data_layer", boolean(true)},
          {"analytics_fields", fields({{"&t", "event"}, {"&cu", "USD"}})}});
    const std::vector<Hit> hits = sentHits();
    EXPECT_EQ(hits.size(), c.hits);
    if (c.hits == 1) {
      EXPECT_EQ(at(hits[0], "pa"), "add");
      EXPECT_EQ(at(hits[0], "cu"), "USD");
      EXPECT_EQ(at(hits[0], "promoa"), "<none>");
    }
    EXPECT_EQ(newLines(), c.lines);
  }
}

TEST_F(TAGUniversalAnalyticsTest, EcommerceFromTheTagsOwnData) {
  // Without ecommerce_use_data_layer, the tag reads the ecommerce map from ecommerce_macro_data
  // instead.
  fire({{"enable_ecommerce", boolean(true)},
        {"analytics_fields", fields({{"&t", "event"}})},
        {"ecommerce_macro_data",
         tagtest::map(
             {{str("ecommerce"),
               tagtest::map({{str("refund"),
                              tagtest::map({{str("actionField"),
                                             tagtest::map({{str("id"), str("T-5")}})}})}})}})}});
  const std::vector<Hit> hits = sentHits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(at(hits[0], "pa"), "refund");
  EXPECT_EQ(at(hits[0], "ti"), "T-5");
}

// Numbers in text are read in the device's locale.
TEST_F(TAGUniversalAnalyticsTest, PricesAreReadInTheDevicesLocale) {
  // The German locale is active only while the tag is built, and it is cleared again before the
  // tag fires. The tag still reads "9,99" as 9.99, so it keeps the locale it had when it was
  // constructed.
  kw::DeviceProfile profile;
  profile.localeIdentifier = "de_DE";
  kw::DeviceProfile::setCurrent(profile);
  tag_ = std::make_unique<TAGUniversalAnalytics>(dataLayer_);
  kw::DeviceProfile::setCurrent(std::nullopt);
  dataLayer_->push(kw::dict({{"ecommerce", tagtest::json(R"({"detail": {"products": [
      {"id": "a", "price": "9,99", "quantity": "2"}, {"id": "b", "price": "9.99x"}]}})")}}));
  fire({{"enable_ecommerce", boolean(true)},
        {"ecommerce_use_data_layer", boolean(true)},
        {"analytics_fields", fields({{"&t", "event"}})}});
  const std::vector<Hit> hits = sentHits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(at(hits[0], "pr1pr"), "9.99");
  EXPECT_EQ(at(hits[0], "pr1qt"), "2");
  // "9.99x" is not wholly a number in that locale, so the price is left out of the hit.
  EXPECT_EQ(at(hits[0], "pr2pr"), "<none>") << "text that is not wholly a number";
}

TEST(GAILoggerImplTest, FollowsTheTagManagersLevel) {
  // Each pair holds a tag manager level and the level the converter must return for it. Levels
  // outside 0 to 5 (7 and -1) give 0.
  const std::pair<int32_t, uint64_t> levels[] = {{0, 4}, {1, 4}, {2, 3}, {3, 2},
                                                 {4, 1}, {5, 0}, {7, 0}, {-1, 0}};
  for (const auto& [duz, ga] : levels) {
    EXPECT_EQ(GAILoggerImpl::gaLogLevelFromDuzLogLevel(duz), ga) << duz;
  }
  auto logger = tagtest::RecordingLogger::install();
  GAILoggerImpl impl;
  // Setting the level only logs a warning. The reported level follows the installed recording
  // logger, not the value that was passed.
  impl.setLogLevel(1);
  impl.error("e");
  EXPECT_EQ(impl.logLevel(), 4u) << "the recording logger is at verbose";
  EXPECT_EQ(logger->messages(),
            (std::vector<std::string>{
                "W GA uses DUZ logger. Please use TAGManager.logger.logLevel instead.", "E e"}));
  // Resets the log so that later tests do not inherit the recording logger.
  TAGLog::resetForTesting();
}

}  // namespace
