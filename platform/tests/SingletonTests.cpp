#include "platform/foundation/Singleton.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kw {
namespace {

std::atomic<int> gMade{0};
std::vector<std::string> gRetired;  // names in retiring order

struct Widget {
  explicit Widget(std::string n) : name(std::move(n)) {}
  std::string name;
  int value = 0;
};

constinit Singleton<Widget> gPlain({
    .make =
        [] {
          ++gMade;
          return std::make_shared<Widget>("plain");
        },
    .retire = [](Widget& w) { gRetired.push_back(w.name); },
});

// Made from inside gOuter's factory: older than gOuter, retired after it.
constinit Singleton<Widget> gInner({
    .make = [] { return std::make_shared<Widget>("inner"); },
    .retire = [](Widget& w) { gRetired.push_back(w.name); },
});

Widget* gSeenInDidMake = nullptr;
std::shared_ptr<Widget> gAskedInDidMake;

// Hands out references: keeps what it retires.
constinit Singleton<Widget> gOuter({
    .make =
        [] {
          gInner.instance();
          return std::make_shared<Widget>("outer");
        },
    // The published instance is what a call from here gets.
    .didMake =
        [](Widget& w) {
          gSeenInDidMake = &w;
          gAskedInDidMake = gOuter.instance();
        },
    .retire = [](Widget& w) { gRetired.push_back(w.name); },
    .keepRetired = true,
});

int gAttempts = 0;
constinit Singleton<Widget> gRefusing({
    .make = []() -> std::shared_ptr<Widget> {
      return ++gAttempts < 2 ? nullptr : std::make_shared<Widget>("late");
    },
});

int gCounter = 0;
[[maybe_unused]] const bool gCounterReset = registerTestReset([] { gCounter = 0; });

TEST(SingletonTest, ManyThreadsAskingAtOnceGetOneInstance) {
  gPlain.resetForTesting();
  gMade = 0;
  std::vector<std::thread> threads;
  std::vector<Widget*> seen(16);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = gPlain.instance().get(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(gMade.load(), 1);
  for (Widget* w : seen) EXPECT_EQ(w, seen.front());
}

TEST(SingletonTest, ResetRetiresNewestFirstAndTheNextCallMakesAFreshInstance) {
  resetProcessStateForTesting();
  gRetired.clear();
  std::shared_ptr<Widget> plain = gPlain.instance();
  plain->value = 7;
  Widget& outer = *gOuter.instance();
  EXPECT_EQ(gSeenInDidMake, &outer);
  EXPECT_EQ(gAskedInDidMake.get(), &outer);
  gAskedInDidMake.reset();
  gCounter = 5;

  resetProcessStateForTesting();
  EXPECT_EQ(gRetired, (std::vector<std::string>{"outer", "inner", "plain"}));
  EXPECT_EQ(gCounter, 0);
  // A holder keeps its retired instance; the singleton makes a new one.
  EXPECT_EQ(plain->value, 7);
  EXPECT_NE(gPlain.instance(), plain);
  EXPECT_EQ(gPlain.instance()->value, 0);
  // A reference handed out before the reset still reaches a live (retired) object.
  EXPECT_EQ(outer.name, "outer");
  EXPECT_NE(gOuter.instance().get(), &outer);

  // Nothing made since: a second reset retires only what was made again.
  gRetired.clear();
  resetProcessStateForTesting();
  EXPECT_EQ(gRetired, (std::vector<std::string>{"outer", "inner", "plain"}));
  gRetired.clear();
  resetProcessStateForTesting();
  EXPECT_TRUE(gRetired.empty());
}

TEST(SingletonTest, AFactoryThatFailsIsAskedAgain) {
  gRefusing.resetForTesting();
  gAttempts = 0;
  EXPECT_EQ(gRefusing.instance(), nullptr);
  std::shared_ptr<Widget> late = gRefusing.instance();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->name, "late");
  EXPECT_EQ(gRefusing.instance(), late);
}

}  // namespace
}  // namespace kw
