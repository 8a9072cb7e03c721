/*
 * Tests NotificationCenter and Observable. For the center it checks matching by name and sender,
 * userInfo and delivery on the posting thread, observers added or removed while a post runs,
 * ending every registration of one observer, and posts racing adds and removes. For Observable it
 * checks old and new values, an initial call, removal during notification and setters on several
 * threads. Each test but one owns its center. The one using defaultCenter removes its observer at
 * the end, since that center outlives the test.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/runloop/Thread.h"

namespace {

using kw::Notification;
using kw::NotificationCenter;

TEST(NotificationTest, DeliversByNameAndObject) {
  NotificationCenter center;
  int objectA = 0;
  int objectB = 0;
  struct Registration {
    const char* what;
    std::optional<std::string> name;
    const void* object;
  };
  // An empty name or a null object matches any, so each entry narrows delivery by name, by sender,
  // by both or by neither.
  const Registration registrations[] = {
      {"any name, any object", std::nullopt, nullptr},
      {"Changed, any object", "Changed", nullptr},
      {"Changed from A", "Changed", &objectA},
      {"any name from B", std::nullopt, &objectB},
  };
  std::vector<std::string> calls;
  for (const auto& r : registrations) {
    center.addObserver(r.name, r.object, [&calls, what = r.what](const Notification& n) {
      calls.push_back(std::string(what) + " <- " + n.name);
    });
  }
  struct Post {
    std::string name;
    const void* object;
    std::vector<std::string> expected;
  };
  // Expected calls follow registration order. "Changed" from A reaches both wildcards and "Changed
  // from A" but not "from B". "Other" from A reaches only the full wildcard, since "Changed from
  // A" needs both name and sender to match.
  const Post posts[] = {
      {"Changed",
       &objectA,
       {"any name, any object <- Changed", "Changed, any object <- Changed",
        "Changed from A <- Changed"}},
      {"Changed",
       &objectB,
       {"any name, any object <- Changed", "Changed, any object <- Changed",
        "any name from B <- Changed"}},
      {"Other", nullptr, {"any name, any object <- Other"}},
      {"Other", &objectA, {"any name, any object <- Other"}},
  };
  for (const Post& post : posts) {
    calls.clear();
    center.post(post.name, post.object);
    EXPECT_EQ(calls, post.expected) << post.name;
  }
}

TEST(NotificationTest, CarriesUserInfoAndRunsOnThePostingThread) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  kw::Dictionary received;
  std::string deliveredOn;
  auto token = center.addObserver("Progress", nullptr, [&](const Notification& n) {
    received = n.userInfo;
    deliveredOn = kw::Thread::currentName();
  });
  // The observer runs inside post on the "poster" thread, so the name it reads is that thread's.
  auto poster = kw::Thread::start("poster", [&] {
    center.post("Progress", nullptr, kw::dict({{"done", 3}, {"of", 12}}));
  });
  // Joining orders the observer's writes before the reads below.
  poster->join();
  EXPECT_EQ(deliveredOn, "poster");
  EXPECT_EQ(received["done"].integerValue(), 3);
  EXPECT_EQ(received["of"].integerValue(), 12);
  center.removeObserver(token);
}

// Removal during a delivery takes effect at once; an addition waits for the next post.
TEST(NotificationTest, ObserversAddedOrRemovedDuringDelivery) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared before the first observer so its lambda can capture the token by reference; it is
  // assigned only once the second observer is added.
  kw::ObserverToken second;
  kw::ObserverToken first = center.addObserver("Tick", nullptr, [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(second);
    center.removeObserver(first);  // removing itself while running is safe
    center.addObserver("Tick", nullptr, [&](const Notification&) { calls.push_back("added"); });
  });
  second =
      center.addObserver("Tick", nullptr, [&](const Notification&) { calls.push_back("second"); });
  // "second" is removed before its turn, and the observer added mid-post is not called. On the
  // next post only the added one remains, since the first removed itself.
  center.post("Tick");
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  calls.clear();
  center.post("Tick");
  EXPECT_EQ(calls, (std::vector<std::string>{"added"}));
}

TEST(NotificationTest, RemovingAnObserverEndsItsRegistrations) {
  NotificationCenter center;
  int observer = 0;
  int other = 0;
  int sender = 0;
  std::vector<std::string> calls;
  auto record = [&calls](const char* what) {
    return [&calls, what](const Notification&) { calls.push_back(what); };
  };
  center.addObserver(&observer, "A", nullptr, record("observer A"));
  center.addObserver(&observer, "B", &sender, record("observer B"));
  center.addObserver(&other, "A", nullptr, record("other A"));

  // A null object in removal matches any sender, so the B registration made with &sender goes
  // while both A registrations stay.
  center.removeObserver(&observer, std::string("B"), nullptr);
  center.post("A");
  center.post("B", &sender);
  EXPECT_EQ(calls, (std::vector<std::string>{"observer A", "other A"}));

  calls.clear();
  // With no name or object given, every registration of this observer ends; the other observer's A
  // remains.
  center.removeObserver(&observer);
  center.post("A");
  center.post("B", &sender);
  EXPECT_EQ(calls, (std::vector<std::string>{"other A"}));
}

TEST(NotificationTest, ConcurrentPostsAddsAndRemoves) {
  NotificationCenter center;
  std::atomic<int> deliveries{0};
  auto steady = center.addObserver("Busy", nullptr, [&](const Notification&) { ++deliveries; });
  constexpr int kPosts = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) center.post("Busy");
    });
  }
  // A fourth thread keeps adding and removing a no-op observer while three threads post. The
  // steady observer must count exactly 3 × 500 = 1500, with none lost or doubled.
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts; ++i) {
      auto token = center.addObserver("Busy", nullptr, [](const Notification&) {});
      center.removeObserver(token);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(deliveries.load(), 3 * kPosts);
  center.removeObserver(steady);
}

TEST(ObservableTest, ObserversSeeOldAndNewValues) {
  kw::Observable<std::string> state("idle");
  std::vector<std::pair<std::string, std::string>> changes;
  auto id = state.observe(
      [&](const std::string& from, const std::string& to) { changes.emplace_back(from, to); });
  state.set("loading");
  state.set("loading");  // every set notifies, equal or not
  state.set("done");
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{
                         {"idle", "loading"}, {"loading", "loading"}, {"loading", "done"}}));
  state.removeObserver(id);
  state.set("idle");
  EXPECT_EQ(changes.size(), 3u);
  EXPECT_EQ(state.get(), "idle");
}

TEST(ObservableTest, InitialCallAndRemovalDuringNotification) {
  kw::Observable<int> value(7);
  std::vector<std::string> calls;
  uint64_t second = 0;
  // Passing true calls the observer at once with the current value as both old and new, which
  // gives "first 7->7".
  value.observe(
      [&](int from, int to) {
        calls.push_back("first " + std::to_string(from) + "->" + std::to_string(to));
        value.removeObserver(second);
      },
      true);
  second = value.observe([&](int, int) { calls.push_back("second"); });
  // On set(8) the first observer runs before "second" and removes it, so second never runs and one
  // observer is left.
  value.set(8);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 7->7", "first 7->8"}));
  EXPECT_EQ(value.observerCount(), 1u);
}

// Setters on several threads, an observer that calls back into the observable, and observers
// coming and going: every change reaches every observer present throughout, and no lock is
// held while observers run (the call back would deadlock otherwise).
TEST(ObservableTest, ThreadsSetObserveAndCallBackAtOnce) {
  kw::Observable<int> value(0);
  std::atomic<int> steadyCalls{0};
  std::atomic<int> readsInside{0};
  // Reading the value inside the callback would deadlock if set held its lock while observers run.
  const uint64_t steady = value.observe([&](int, int) {
    ++steadyCalls;
    if (value.get() >= 0) ++readsInside;
  });
  constexpr int kThreads = 4;
  constexpr int kSets = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSets; ++i) {
        value.set(t * kSets + i);
        // Every 50th set adds a throwaway observer and removes it at once by the id observe
        // returns.
        if (i % 50 == 0) value.removeObserver(value.observe([](int, int) {}));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every value set is non-negative, so each of the 4 × 500 = 2000 calls also counts one read.
  EXPECT_EQ(steadyCalls.load(), kThreads * kSets);
  EXPECT_EQ(readsInside.load(), kThreads * kSets);
  EXPECT_EQ(value.observerCount(), 1u);
  value.removeObserver(steady);
}

}  // namespace
