// Statistic dictionaries and the application's statistics: the write rules, coalesced
// notices, the request snapshot, pending ad statistics and the time away after a click, driven
// by the text front end's background and foreground.
#include <atomic>
#include <limits>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/stats/GADStatisticDictionary.h"
#include "ads/core/stats/GADTiming.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/Gate.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIApplication.h"

namespace {

// A delegate with its own notification queue that counts its notices.
class CountingDelegate final : public GADStatisticDictionaryDelegate {
 public:
  std::shared_ptr<kw::DispatchQueue> notificationQueue() override { return queue; }
  void didUpdateStatisticDictionary(const std::shared_ptr<GADStatisticDictionary>&) override {
    ++notices;
  }
  std::shared_ptr<kw::DispatchQueue> queue = kw::DispatchQueue::serial("statistics-delegate");
  std::atomic<int> notices{0};
};

TEST(GADStatisticDictionaryTest, WritesFollowTheirKindRules) {
  auto statistics = GADStatisticDictionary::make();
  statistics->incrementNumberForKey("up", false);
  statistics->decrementNumberForKey("down", false);
  statistics->setObject(kw::Value("text"), "label", false);
  statistics->incrementNumberForKey("label", false);
  statistics->setObject(kw::Value(int64_t{7}), "count", false);
  statistics->addObject(kw::Value("x"), "count", false);
  statistics->addObject(kw::Value("a"), "list", false);
  statistics->addObject(kw::Value(2), "list", false);
  statistics->setObject(kw::Value(std::numeric_limits<int64_t>::max()), "huge", false);
  statistics->incrementNumberForKey("huge", false);
  statistics->setObject(kw::Value(1.5), "real", false);
  statistics->incrementNumberForKey("real", false);
  statistics->setObject(kw::Value(), "null", false);
  statistics->setObjectForKeyedSubscript(kw::Value("sub"), "subscript");

  EXPECT_EQ(kw::Value(statistics->dictionary()),
            kw::Value(kw::dict({{"up", 1},
                                {"down", -1},
                                {"label", "text"},
                                {"count", 7},
                                {"list", kw::Array{kw::Value("a"), kw::Value(2)}},
                                {"huge", std::numeric_limits<int64_t>::max()},
                                {"real", 2.5},
                                {"subscript", "sub"}})));
  EXPECT_EQ(statistics->objectForKey("absent"), std::nullopt);
  EXPECT_EQ(statistics->objectForKeyedSubscript("up"), kw::Value(1));

  // Read-only after didFinishModifying; the old values stay readable.
  statistics->didFinishModifying();
  statistics->setObject(kw::Value("late"), "up", true);
  statistics->incrementNumberForKey("down", false);
  EXPECT_EQ(statistics->objectForKey("up"), kw::Value(1));
  EXPECT_EQ(statistics->objectForKey("down"), kw::Value(-1));

  const std::string description = statistics->description();
  EXPECT_TRUE(description.starts_with("<GADStatisticDictionary: 0x")) << description;
  EXPECT_NE(description.find("\nqueue: com.dadoza.rodud.statistics\nstatistics: {"),
            std::string::npos)
      << description;
}

TEST(GADStatisticDictionaryTest, NotifyingWritesBehindABusyQueueShareOneNotice) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto statistics = GADStatisticDictionary::make("com.dadoza.rodud.statistics", delegate);
  auto gate = std::make_shared<kw::testing::Gate>();
  statistics->dispatchAsyncShouldNotifyDelegate(false, [gate](kw::Dictionary&) { gate->wait(); });
  for (int i = 0; i < 10; ++i) statistics->incrementNumberForKey("n", true);
  gate->release();
  // The first read follows every write; the notice block was queued before it returned, so
  // the second read follows the notice block too.
  statistics->dictionary();
  statistics->dictionary();
  delegate->queue->sync([] {});
  EXPECT_EQ(delegate->notices.load(), 1);
  EXPECT_EQ(statistics->objectForKey("n"), kw::Value(10));

  // A later write is a new burst; one without notice sends none.
  statistics->addObject(kw::Value(1), "list", true);
  statistics->incrementNumberForKey("quiet", false);
  statistics->didFinishModifying();  // waits for notices already sent
  EXPECT_EQ(delegate->notices.load(), 2);
  EXPECT_EQ(statistics->delegate(), nullptr);

  // Without a delegate no notice is made; destruction is observable.
  auto alone = GADStatisticDictionary::make();
  auto gone = std::make_shared<std::atomic<bool>>(false);
  alone->setWasDeallocated(gone);
  alone->incrementNumberForKey("n", true);
  alone->dictionary();
  alone.reset();
  // The queue's last block may still hold the dictionary: it goes when that block is let go.
  EXPECT_TRUE(kw::testing::spinMainUntil([&] { return gone->load(); }));
}

class GADApplicationStatisticsTest : public ::testing::Test {
 protected:
  // Every notice of the ad's earlier writes has reached the application.
  static void flushNotices(const GADStatisticDictionary& ad) {
    ad.dictionary();
    ad.dictionary();
    GADApplication::sharedApplication().notificationSerialQueue()->sync([] {});
  }

  kw::ScopedManualClock clock_;
};

TEST_F(GADApplicationStatisticsTest, RequestSnapshotsCountRequestsAndSequence) {
  // The absolute time is process-wide (an earlier test may have moved it on): the snapshots
  // are compared with readings taken beside them, under the stopped clock.
  GADApplication& application = GADApplication::sharedApplication();
  EXPECT_EQ(application.timeSinceFirstAdRequestInMilliseconds(), 0u);
  clock_.advanceSeconds(2);
  const uint64_t firstTime = GADAbsoluteTime::absoluteTimeInMilliseconds();

  const kw::Dictionary first = application.nextRequestStatisticsDictionaryForSlot(false);
  EXPECT_EQ(first.at("preqs"), kw::Value(0));
  EXPECT_EQ(first.at("seq_num"), kw::Value(1));
  EXPECT_EQ(first.at("basets"), first.at("currts"));
  EXPECT_EQ(first.at("currts"), kw::Value(firstTime));
  EXPECT_EQ(first.at("session_id"), kw::Value(application.currentSession()->sessionIDAsString()));

  clock_.advanceSeconds(1.5);
  const kw::Dictionary mediating = application.nextRequestStatisticsDictionaryForSlot(true);
  EXPECT_EQ(mediating.at("preqs"), kw::Value(-1));
  EXPECT_EQ(mediating.at("seq_num"), kw::Value(2));
  EXPECT_EQ(mediating.at("basets"), first.at("basets"));
  const uint64_t secondTime = GADAbsoluteTime::absoluteTimeInMilliseconds();
  EXPECT_EQ(mediating.at("currts"), kw::Value(secondTime));
  EXPECT_EQ(application.timeSinceFirstAdRequestInMilliseconds(), secondTime - firstTime);

  // The sequence-number text is the request count, not the sequence number.
  EXPECT_EQ(application.nextSequenceNumberAsString(), "-1");
  application.incrementTotalAdClickCount();
  application.incrementTotalAdRequestCount();
  application.incrementTotalAdRequestCount();
  application.decrementTotalAdRequestCount();
  application.incrementSequenceNumber();
  EXPECT_EQ(kw::Value(application.statistics()->dictionary()),
            kw::Value(kw::dict({{"session_id", application.currentSession()->sessionIDAsString()},
                                {"preqs", 0},
                                {"seq_num", 4},
                                {"pclick", 1},
                                {"basets", first.at("basets")},
                                {"currts", mediating.at("currts")}})));
}

TEST_F(GADApplicationStatisticsTest, ChangedAdStatisticsArePendingUntilTaken) {
  auto application = GADApplication::sharedApplicationPointer();
  auto ad = GADStatisticDictionary::make("com.dadoza.rodud.statistics", application);
  auto other = GADStatisticDictionary::make("com.dadoza.rodud.statistics", application);
  ad->setObject(kw::Value("1"), "pcc", true);
  ad->setObject(kw::Value("2"), "pit", true);
  other->setObject(kw::Value(3), "tload", false);  // no notice: not pending
  flushNotices(*ad);
  flushNotices(*other);
  const std::set<std::shared_ptr<GADStatisticDictionary>> pending =
      application->pendingAdStatistics();
  EXPECT_EQ(pending, (std::set<std::shared_ptr<GADStatisticDictionary>>{ad}));
  EXPECT_TRUE(application->pendingAdStatistics().empty());
  // A request that could not be sent gives them back.
  application->didNotSendAdStatistics(pending);
  EXPECT_EQ(application->pendingAdStatistics(), pending);

  // Slot statistics are made once per slot; nothing without an identifier.
  EXPECT_EQ(application->slotStatisticsForSlotID(std::nullopt), nullptr);
  auto slot = application->slotStatisticsForSlotID("unit-1");
  EXPECT_EQ(application->slotStatisticsForSlotID("unit-1"), slot);
  slot->setObject(kw::Value(1), "oar", false);
  EXPECT_EQ(kw::Value(application->slotStatisticsDictionary()),
            kw::Value(kw::dict({{"unit-1", kw::dict({{"oar", 1}})}})));
}

TEST_F(GADApplicationStatisticsTest, TimeAwayAfterAClickFollowsBackgroundAndForeground) {
  auto application = GADApplication::sharedApplicationPointer();
  auto app = kw::UIApplication::sharedApplication();
  app->launch();
  std::istringstream input;
  std::ostringstream output;
  kw::TextFrontEnd frontEnd(input, output, {});

  // A return with no click-away ad changes nothing.
  auto ad = GADStatisticDictionary::make("com.dadoza.rodud.statistics", application);
  ad->setObject(kw::Value(int64_t{1234}), "tclickcurr", false);
  EXPECT_EQ(frontEnd.execute("background"), kw::TextFrontEnd::Outcome::Done);
  EXPECT_EQ(frontEnd.execute("foreground"), kw::TextFrontEnd::Outcome::Done);
  EXPECT_EQ(ad->objectForKey("tclick"), std::nullopt);

  application->willLeaveApplicationDueToClickOnAd(ad);
  frontEnd.execute("background");
  clock_.advanceSeconds(30);
  frontEnd.execute("foreground");
  const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
  EXPECT_EQ(ad->objectForKey("tclick"),
            kw::Value(kw::Array{kw::Value(kw::Array{kw::Value(int64_t{1234}), kw::Value(now)})}));
  // The ad is pending again; the next return adds nothing (the ad was taken).
  flushNotices(*ad);
  EXPECT_TRUE(application->pendingAdStatistics().contains(ad));
  frontEnd.execute("background");
  frontEnd.execute("foreground");
  EXPECT_EQ(ad->objectForKey("tclick")->asArray()->size(), 1u);
}

}  // namespace
