// The data layer: merging pushes and reading dotted keys, listeners and the pushes they make,
// the push-loop limit, lifetimes handed to the store, and the wait for the saved values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TAGDataLayerTest.h"
#include "platform/foundation/Exception.h"
#include "platform/testing/Gate.h"
#include "tagmanager/datalayer/TAGDataLayer.h"

using tagtest::dottedKey;
using tagtest::json;
using tagtest::map;

namespace {

// Each case: maps pushed in order (JSON), then what get() answers per key ("nil" for none).
struct MergeCase {
  const char* name;
  std::vector<const char*> pushes;
  std::vector<std::pair<const char*, const char*>> expected;
};

const MergeCase kMergeCases[] = {
    {"dotted key expands",
     {R"({"a.b": 1})"},
     {{"a", R"({"b": 1})"}, {"a.b", "1"}, {"a.b.c", "nil"}, {"x", "nil"}}},
    {"maps merge key by key",
     {R"({"a": {"b": 1}})", R"({"a": {"c": 2}})"},
     {{"a", R"({"b": 1, "c": 2})"}}},
    {"a map replaces a leaf, a leaf a map",
     {R"({"a": 1})", R"({"a": {"b": 2}})"},
     {{"a", R"({"b": 2})"}}},
    {"then a leaf again", {R"({"a": 1})", R"({"a": {"b": 2}})", R"({"a": 3})"}, {{"a", "3"}}},
    {"a shorter list overwrites the front",
     {R"({"l": [1, 2, 3]})", R"({"l": [9]})"},
     {{"l", "[9, 2, 3]"}}},
    {"a longer list pads with null, nested lists are new",
     {R"({"m": [1]})", R"({"m": [null, [5]]})"},
     {{"m", "[null, [5]]"}}},
    {"list elements of the same length replace",
     {R"({"l": [1]})", R"({"l": ["x", "y"]})"},
     {{"l", R"(["x", "y"])"}}},
    {"maps inside lists merge",
     {R"({"l": [{"a": 1}, 2]})", R"({"l": [{"b": 2}]})"},
     {{"l", R"([{"a": 1, "b": 2}, 2])"}}},
    {"a list replaces a map",
     {R"({"a": {"b": 1}})", R"({"a": [1]})"},
     {{"a", "[1]"}, {"a.b", "nil"}}},
    {"null stops the walk",
     {R"({"a": null})"},
     {{"a", "null"}, {"a.b", "null"}, {"a.b.c", "null"}}},
    {"lists are not walked", {R"({"l": [7]})"}, {{"l", "[7]"}, {"l.0", "nil"}}},
    {"empty components are kept",
     {R"({"a..b": 1})"},
     {{"a..b", "1"}, {"a", R"({"": {"b": 1}})"}, {"a.b", "nil"}}},
    {"other keys of the target stay",
     {R"({"a": {"b": 1, "c": {"d": 2}}})", R"({"a.c.e": 3})"},
     {{"a", R"({"b": 1, "c": {"d": 2, "e": 3}})"}}},
    {"the lifetime stays in the model",
     {R"({"duz": {"lifetime": "2h"}, "user": {"id": "7"}})"},
     {{"duz.lifetime", R"("2h")"}, {"user.id", R"("7")"}}},
};

TEST(TAGDataLayerTest, MergesPushesAndReadsDottedKeys) {
  for (const MergeCase& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    auto dataLayer = TAGDataLayer::init();
    for (const char* push : c.pushes) dataLayer->push(map(push));
    for (const auto& [key, expected] : c.expected) {
      std::optional<kw::Value> value = dataLayer->get(key);
      if (std::string(expected) == "nil") {
        EXPECT_FALSE(value.has_value()) << key << " holds " << value->description();
      } else {
        ASSERT_TRUE(value.has_value()) << key;
        EXPECT_EQ(*value, json(expected)) << key << " holds " << value->description();
      }
    }
  }
}

TEST(TAGDataLayerTest, ExpandsKeysAndPushesSingleValues) {
  EXPECT_EQ(kw::Value(TAGDataLayer::expandKey("a.b.c", 5)), json(R"({"a": {"b": {"c": 5}}})"));
  EXPECT_EQ(kw::Value(TAGDataLayer::expandKey("a", 5)), json(R"({"a": 5})"));
  EXPECT_EQ(kw::Value(TAGDataLayer::expandKey(".", 5)), json(R"({"": {"": 5}})"));

  auto dataLayer = TAGDataLayer::init();
  dataLayer->pushValue(kw::Value("gold"), "user.tier");
  dataLayer->pushValue(kw::Value(7), "user.id");
  EXPECT_EQ(dataLayer->get("user"), json(R"({"tier": "gold", "id": 7})"));
  // get() hands out a copy: changing it leaves the model alone.
  kw::Value copy = *dataLayer->get("user");
  copy.at("id") = kw::Value(8);
  EXPECT_EQ(dataLayer->get("user.id"), kw::Value(7));
}

// Each component of a key is one more level of nesting: a key of too many is refused, logged,
// and leaves the model, the listeners and the store alone; the other keys of its push go in.
TEST(TAGDataLayerTest, KeysNestingTooDeepAreRefusedAndTheRestOfThePushStays) {
  const size_t kMax = TAGDataLayer::kMaxNesting;
  struct DepthCase {
    size_t components;
    bool accepted;
  } cases[] = {{kMax, true}, {kMax + 1, false}, {20000, false}};
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.components);
    auto logger = tagtest::RecordingLogger::install();
    auto store = std::make_shared<tagtest::RecordingStore>();
    auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
    store->answerLoad({});
    auto listener = std::make_shared<tagtest::RecordingListener>();
    dataLayer->registerListener(listener);
    const std::string key = dottedKey(c.components);

    kw::Dictionary update = map(R"({"other": 2, "duz": {"lifetime": "5"}})");
    update.emplace(key, kw::Value(1));
    dataLayer->push(update);
    dataLayer->pushValue(kw::Value(3), key);
    dataLayer->push(kw::dict({{key, kw::Value(4)}}));

    EXPECT_EQ(dataLayer->get("other"), kw::Value(2));
    EXPECT_EQ(dataLayer->get("k").has_value(), c.accepted);
    ASSERT_EQ(store->saves().size(), 1u);
    std::vector<TAGKeyValue> saved = {{"other", kw::Value(2)}};
    if (c.accepted) saved.insert(saved.begin(), TAGKeyValue(key, kw::Value(1)));
    EXPECT_EQ(store->saves()[0].keyValues, saved);
    if (c.accepted) {
      EXPECT_EQ(dataLayer->get(key), kw::Value(4));
      EXPECT_EQ(listener->updates().size(), 3u);
      EXPECT_TRUE(logger->messages().empty());
    } else {
      update.erase(key);
      EXPECT_EQ(listener->updates(), std::vector<kw::Value>{kw::Value(update)});
      EXPECT_EQ(logger->messages(), std::vector<std::string>(3, tagtest::nestingRefusal(key)));
    }
  }
}

// A value counts its own levels after those of its key: maps, lists and the dotted components
// of the keys inside it above any list (below one, a map is one level). One nested too deep is
// refused before anything of it is copied (also while pushes are held back), with one line; the
// other entries of its push go in.
TEST(TAGDataLayerTest, ValuesNestingTooDeepAreRefusedWhateverTheirShape) {
  struct ShapeCase {
    const char* shape;
    std::string key;
    std::function<kw::Value(size_t)> value;  // nested the given number of levels
  } shapes[] = {
      {"maps", "a", tagtest::nestedMaps},
      {"lists", "a", tagtest::nestedLists},
      {"maps below a dotted key", "a.b.c", tagtest::nestedMaps},
      {"dotted keys inside", "a",
       [](size_t levels) {
         kw::Dictionary inner;
         inner.emplace(dottedKey(levels), kw::Value(1));
         return kw::Value(std::move(inner));
       }},
      // Kept as pushed below the list: each map is one level, whatever its key's parts.
      {"maps keyed by dotted keys below a list", "a",
       [](size_t levels) {
         kw::Value maps(1);
         for (size_t i = 1; i < levels; ++i) {
           kw::Dictionary outer;
           outer.emplace("k.k", std::move(maps));
           maps = kw::Value(std::move(outer));
         }
         kw::Array list;
         list.push_back(std::move(maps));
         return kw::Value(std::move(list));
       }},
  };
  for (const ShapeCase& s : shapes) {
    const size_t keyLevels = static_cast<size_t>(std::count(s.key.begin(), s.key.end(), '.')) + 1;
    for (size_t levels : {size_t{100}, size_t{101}, size_t{100000}}) {
      SCOPED_TRACE(std::string(s.shape) + ", " + std::to_string(levels) + " levels");
      const bool accepted = levels <= TAGDataLayer::kMaxNesting;
      auto logger = tagtest::RecordingLogger::install();
      auto dataLayer = TAGDataLayer::init();
      auto listener = std::make_shared<tagtest::RecordingListener>();
      dataLayer->registerListener(listener);

      kw::Dictionary update = map(R"({"other": 2})");
      update.emplace(s.key, s.value(levels - keyLevels));
      {
        TAGDataLayer::PushHold hold;
        dataLayer->push(update);
        // Refused at once: nothing of it waits for the hold's end.
        EXPECT_EQ(logger->messages().size(), accepted ? 0u : 1u);
      }
      dataLayer->pushValue(update.at(s.key), s.key);

      EXPECT_EQ(dataLayer->get("other"), kw::Value(2));
      EXPECT_EQ(dataLayer->get("a").has_value(), accepted);
      EXPECT_EQ(listener->updates().size(), accepted ? 2u : 1u);
      if (accepted) {
        EXPECT_TRUE(logger->messages().empty());
      } else {
        EXPECT_EQ(listener->updates()[0], json(R"({"other": 2})"));
        EXPECT_EQ(logger->messages(), std::vector<std::string>(2, tagtest::nestingRefusal(s.key)));
      }
      tagtest::dismantle(std::move(update));
    }
  }
}

// The replay refuses what a push would: a saved entry whose key and value together nest too deep.
TEST(TAGDataLayerTest, ASavedEntryNestingTooDeepIsNotReplayed) {
  auto logger = tagtest::RecordingLogger::install();
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  const std::string key = dottedKey(20000);
  store->answerLoad({{"before", kw::Value(1)},
                     {key, kw::Value(2)},
                     {"list.deep", tagtest::nestedLists(99)},
                     {"list.fits", tagtest::nestedLists(98)},
                     {"after", kw::Value(3)}});
  EXPECT_TRUE(dataLayer->isPersistentStoreLoaded());
  EXPECT_EQ(dataLayer->get("before"), kw::Value(1));
  EXPECT_EQ(dataLayer->get("after"), kw::Value(3));
  EXPECT_FALSE(dataLayer->get("k").has_value());
  EXPECT_FALSE(dataLayer->get("list.deep").has_value());
  EXPECT_EQ(dataLayer->get("list.fits"), tagtest::nestedLists(98));
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{tagtest::nestingRefusal(key),
                                                          tagtest::nestingRefusal("list.deep")}));
}

TEST(TAGDataLayerTest, ListenersHearEachUpdateAsPushed) {
  auto dataLayer = TAGDataLayer::init();
  auto first = std::make_shared<tagtest::RecordingListener>();
  auto second = std::make_shared<tagtest::RecordingListener>();
  dataLayer->registerListener(first);
  dataLayer->registerListener(first);  // held once
  dataLayer->registerListener(second);
  dataLayer->push(map(R"({"event": "open", "a.b": 1})"));
  dataLayer->unregisterListener(second);
  dataLayer->push(map(R"({"c": 2})"));

  const std::vector<kw::Value> heard = {json(R"({"event": "open", "a.b": 1})"),
                                        json(R"({"c": 2})")};
  EXPECT_EQ(first->updates(), heard);
  EXPECT_EQ(second->updates(), std::vector<kw::Value>{heard[0]});
}

// A listener's pushes only queue: the outermost push processes them after the current
// update, in the order they were made.
TEST(TAGDataLayerTest, PushesFromListenersAreQueuedInOrder) {
  auto dataLayer = TAGDataLayer::init();
  std::vector<std::string> order;
  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  auto listener = tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    const std::string event = kw::Value(update)["event"].stringValue();
    order.push_back(event);
    if (event == "a") {
      weak.lock()->push(map(R"({"event": "b"})"));
      order.push_back("after pushing b");  // b is not processed inside this call
      weak.lock()->push(map(R"({"event": "c"})"));
    }
    if (event == "b") weak.lock()->push(map(R"({"event": "d"})"));
  });
  dataLayer->registerListener(listener);
  dataLayer->push(map(R"({"event": "a"})"));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "after pushing b", "b", "c", "d"}));
  EXPECT_EQ(dataLayer->get("event"), kw::Value("d"));
}

TEST(TAGDataLayerTest, The501stUpdateOfOnePushEndsThePushLoop) {
  auto dataLayer = TAGDataLayer::init();
  int heard = 0;
  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  bool looping = true;
  auto listener = tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    ++heard;
    const int64_t n = update.at("n").integerValue();
    if (looping) weak.lock()->push(kw::dict({{"n", n + 1}}));
  });
  dataLayer->registerListener(listener);
  try {
    dataLayer->push(kw::dict({{"n", 1}}));
    FAIL() << "the loop was not stopped";
  } catch (const kw::Exception& exception) {
    EXPECT_EQ(exception.name(), "TAGListenerPushLoop");
    EXPECT_EQ(exception.reason(), "Seems like an infinite loop of pushing to the data layer?");
  }
  EXPECT_EQ(heard, 501);
  EXPECT_EQ(dataLayer->get("n"), kw::Value(501));  // merges made stay

  // The queue was emptied and the lock released: the next push is an outermost push again.
  looping = false;
  heard = 0;
  std::thread other([&] { dataLayer->push(kw::dict({{"n", 0}})); });
  other.join();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(dataLayer->get("n"), kw::Value(0));
}

TEST(TAGDataLayerTest, FiveHundredUpdatesInOnePushAreNoLoop) {
  auto dataLayer = TAGDataLayer::init();
  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  int heard = 0;
  dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    ++heard;
    const int64_t n = update.at("n").integerValue();
    if (n < 500) weak.lock()->push(kw::dict({{"n", n + 1}}));
  }));
  dataLayer->push(kw::dict({{"n", 1}}));
  EXPECT_EQ(heard, 500);
  EXPECT_EQ(dataLayer->get("n"), kw::Value(500));
}

// A listener that throws: the exception reaches the pusher, the updates still queued wait for
// the next outermost push, and nested pushes were saved when they were made.
TEST(TAGDataLayerTest, AListenersExceptionLeavesQueuedUpdatesForTheNextPush) {
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  store->answerLoad({});
  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  std::vector<std::string> order;
  dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    const std::string event = kw::Value(update)["event"].stringValue();
    order.push_back(event);
    if (event == "first") {
      weak.lock()->push(map(R"({"event": "queued", "duz": {"lifetime": "1s"}, "q": 1})"));
      throw kw::Exception("IllegalStateException", "listener failed");
    }
  }));

  EXPECT_THROW(dataLayer->push(map(R"({"event": "first", "duz": {"lifetime": "1s"}, "f": 1})")),
               kw::Exception);
  EXPECT_EQ(order, std::vector<std::string>{"first"});
  EXPECT_FALSE(dataLayer->get("q").has_value());
  // The nested push was saved as it was made; the outermost one, cut short, was not.
  ASSERT_EQ(store->saves().size(), 1u);
  EXPECT_EQ(store->saves()[0].keyValues[0].key(), "event");

  dataLayer->push(map(R"({"event": "next"})"));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "queued", "next"}));
  EXPECT_EQ(dataLayer->get("q"), kw::Value(1));
}

// Lifetime texts: what is saved, for how long, and what is logged.
TEST(TAGDataLayerTest, LifetimesDecideWhatIsSavedAndForHowLong) {
  constexpr uint64_t kNone = 0;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  struct LifetimeCase {
    kw::Value lifetime;
    uint64_t millis;     // kNone: nothing saved
    const char* logged;  // the line logged, or ""
  } cases[] = {
      {"5", 5, ""},
      {"5 s", 5000, ""},
      {"5s", 5000, ""},
      {"3m", 180000, ""},
      {"2h", 7200000, ""},
      {"10d", 864000000, ""},
      {"7\n", 7, ""},
      {"0", kNone, "W non-positive lifetime: 0"},
      {"000", kNone, "W non-positive lifetime: 000"},
      {"5x", kNone, "I unknown lifetime: 5x"},
      {"-5", kNone, "I unknown lifetime: -5"},
      {" 5", kNone, "I unknown lifetime:  5"},
      {"5 s ", kNone, "I unknown lifetime: 5 s "},
      {"", kNone, "I unknown lifetime: "},
      {kw::Value(300), 300, ""},
      {kw::Value(2.5), kNone, "I unknown lifetime: 2.5"},
      {kw::Value(), kNone, "I unknown lifetime: <null>"},
      // Beyond the 64-bit range: saturated, never wrapped to a past or negative time.
      {"9999999999999999d", kMax, ""},
      {"99999999999999999999", kMax, ""},
      {"9223372036854775807", kMax, ""},
  };
  for (const LifetimeCase& c : cases) {
    SCOPED_TRACE(c.lifetime.description());
    auto logger = tagtest::RecordingLogger::install();
    auto store = std::make_shared<tagtest::RecordingStore>();
    auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
    store->answerLoad({});
    kw::Dictionary update = map(R"({"user": {"id": "7", "tier": "gold"}})");
    update["duz"] = kw::dict({{"lifetime", c.lifetime}});
    dataLayer->push(update);
    const auto saves = store->saves();
    if (c.millis == kNone) {
      EXPECT_TRUE(saves.empty());
    } else {
      ASSERT_EQ(saves.size(), 1u);
      EXPECT_EQ(saves[0].lifetimeInMillis, c.millis);
      EXPECT_EQ(saves[0].keyValues,
                (std::vector<TAGKeyValue>{{"user.id", "7"}, {"user.tier", "gold"}}));
    }
    if (*c.logged) {
      EXPECT_EQ(logger->messages(), std::vector<std::string>{c.logged});
    } else {
      EXPECT_TRUE(logger->messages().empty());
    }
    EXPECT_EQ(dataLayer->get("duz.lifetime"), c.lifetime);
  }
}

TEST(TAGDataLayerTest, OnlyTheNestedLifetimeCountsAndFlatteningKeepsListsWhole) {
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  store->answerLoad({});
  dataLayer->push(map(R"({"duz.lifetime": "5", "a": 1})"));
  dataLayer->push(map(R"({"duz": "5", "a": 1})"));
  dataLayer->push(map(R"({"duz": {"other": "5"}, "a": 1})"));
  EXPECT_TRUE(store->saves().empty());

  dataLayer->push(map(R"({"duz": {"lifetime": "1h", "x": [1, {"y": 2}]},
                          "a": {"b": {"c": null}, "e": {}}, "duz.lifetime": 3})"));
  ASSERT_EQ(store->saves().size(), 1u);
  // "duz.lifetime" is left out however it is spelled; maps inside lists are not walked.
  EXPECT_EQ(
      store->saves()[0].keyValues,
      (std::vector<TAGKeyValue>{{"a.b.c", kw::Value()}, {"duz.x", json(R"([1, {"y": 2}])")}}));
}

TEST(TAGDataLayerTest, ClearingAPrefixNullsTheModelAndAsksTheStore) {
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  store->answerLoad({});
  dataLayer->push(map(R"({"user": {"id": 7}, "username": "x"})"));
  dataLayer->clearPersistentKeysWithPrefix("user");
  EXPECT_EQ(dataLayer->get("user"), kw::Value());
  EXPECT_EQ(dataLayer->get("user.id"), kw::Value());
  EXPECT_EQ(dataLayer->get("username"), kw::Value("x"));
  EXPECT_EQ(store->clears(), std::vector<std::string>{"user"});
}

// Under a hold a thread's pushes and clears wait, in order, for its outermost hold to end;
// another thread's pushes, and a listener's (which only queue), go ahead; a failing held push
// is logged and the rest are still made.
TEST(TAGDataLayerTest, HeldPushesAreMadeInOrderWhenTheOutermostHoldEnds) {
  auto logger = tagtest::RecordingLogger::install();
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  store->answerLoad({});
  auto heard = std::make_shared<tagtest::RecordingListener>();
  dataLayer->registerListener(heard);
  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    if (update.contains("fail")) throw kw::Exception("IllegalStateException", "listener failed");
    if (update.contains("fromHeld")) {
      // Inside a push: not held, only queued behind the update being processed.
      TAGDataLayer::PushHold hold;
      weak.lock()->push(map(R"({"fromListener": 1})"));
    }
  }));

  {
    TAGDataLayer::PushHold outer;
    dataLayer->push(map(R"({"n": 1, "fromHeld": 1})"));
    {
      TAGDataLayer::PushHold inner;
      dataLayer->push(map(R"({"fail": 1})"));
      dataLayer->clearPersistentKeysWithPrefix("n");
      inner.release();
    }
    dataLayer->push(map(R"({"n": 2})"));
    std::thread([&] { dataLayer->push(map(R"({"other": 1})")); }).join();
    EXPECT_EQ(heard->updates(), std::vector<kw::Value>{json(R"({"other": 1})")});
    EXPECT_TRUE(store->clears().empty());
    EXPECT_FALSE(dataLayer->get("n").has_value());
  }
  // The failing update may have reached the recording listener or not (no listener order).
  std::vector<kw::Value> made;
  for (const kw::Value& update : heard->updates()) {
    if (update != json(R"({"fail": 1})")) made.push_back(update);
  }
  EXPECT_EQ(made,
            (std::vector<kw::Value>{json(R"({"other": 1})"), json(R"({"n": 1, "fromHeld": 1})"),
                                    json(R"({"fromListener": 1})"), json(R"({"n": null})"),
                                    json(R"({"n": 2})")}));
  EXPECT_EQ(dataLayer->get("fail"), kw::Value(1));
  EXPECT_EQ(store->clears(), std::vector<std::string>{"n"});
  EXPECT_EQ(dataLayer->get("n"), kw::Value(2));
  EXPECT_TRUE(logger->contains("E A push held back during an evaluation failed: listener failed"));
}

TEST(TAGDataLayerTest, KeyValuesCompareAndDescribeThemselves) {
  const TAGKeyValue a("user.id", kw::Value(7));
  EXPECT_EQ(a, TAGKeyValue("user.id", kw::Value(7)));
  EXPECT_NE(a, TAGKeyValue("user.id", kw::Value("7")));
  EXPECT_NE(a, TAGKeyValue("user.ids", kw::Value(7)));
  EXPECT_EQ(a.hash(), TAGKeyValue("user.id", kw::Value(7)).hash());
  EXPECT_EQ(a.description(), "TAGKeyValue(user.id, 7)");
  const TAGKeyAndSerialized row("k", kw::Data{1, 2});
  EXPECT_TRUE(row.description().starts_with("KeyAndSerialized: key = k serialized hash = "));
}

// While the saved values load, pushes from other threads wait; the replayed values are in
// the model before such a push is merged. A listener's push during the replay never waits.
TEST(TAGDataLayerTest, PushesWaitForTheReplayExceptThoseOfItsOwnListeners) {
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  EXPECT_FALSE(dataLayer->isPersistentStoreLoaded());
  // Reads and registration go ahead while loading.
  EXPECT_FALSE(dataLayer->get("saved").has_value());

  std::weak_ptr<TAGDataLayer> weak = dataLayer;
  std::atomic<bool> savedSeenByLatePush{false};
  dataLayer->registerListener(tagtest::BlockListener::make([&](const kw::Dictionary& update) {
    if (update.contains("saved")) weak.lock()->push(map(R"({"fromListener": 1})"));
    if (update.contains("late")) savedSeenByLatePush = weak.lock()->get("saved").has_value();
  }));

  std::atomic<bool> starting{false};
  std::atomic<bool> returned{false};
  std::thread pusher([&] {
    starting = true;
    dataLayer->push(map(R"({"late": 1})"));
    returned = true;
  });
  while (!starting) std::this_thread::yield();
  EXPECT_FALSE(returned.load()) << "the push did not wait for the saved values";

  store->answerLoad({{"saved.a", kw::Value(1)}, {"saved.b", json("[1, 2]")}});
  pusher.join();
  EXPECT_TRUE(dataLayer->isPersistentStoreLoaded());
  EXPECT_TRUE(savedSeenByLatePush.load());
  EXPECT_EQ(dataLayer->get("saved"), json(R"({"a": 1, "b": [1, 2]})"));
  EXPECT_EQ(dataLayer->get("fromListener"), kw::Value(1));
  // Replayed values carry no lifetime: nothing is saved again.
  EXPECT_TRUE(store->saves().empty());
}

TEST(TAGDataLayerTest, AReplayWhoseListenerThrowsStillEndsTheLoading) {
  auto logger = tagtest::RecordingLogger::install();
  auto store = std::make_shared<tagtest::RecordingStore>();
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store);
  dataLayer->registerListener(tagtest::BlockListener::make([](const kw::Dictionary& update) {
    if (update.contains("bad")) throw kw::Exception("IllegalStateException", "no");
  }));
  store->answerLoad({{"bad", kw::Value(1)}, {"good", kw::Value(2)}});
  EXPECT_TRUE(dataLayer->isPersistentStoreLoaded());
  EXPECT_EQ(dataLayer->get("good"), kw::Value(2));
  EXPECT_TRUE(logger->contains("W Replaying saved value bad threw an exception: no"));
  dataLayer->push(map(R"({"after": 1})"));  // returns: the data layer is loaded
  EXPECT_EQ(dataLayer->get("after"), kw::Value(1));
}

// A reader sees one update's merge whole or not at all.
TEST(TAGDataLayerTest, ReadersSeeWholeMerges) {
  auto dataLayer = TAGDataLayer::init();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) dataLayer->push(kw::dict({{"pair.a", i}, {"pair.b", i}}));
    done = true;
  });
  while (!done) {
    std::optional<kw::Value> pair = dataLayer->get("pair");
    if (pair) {
      ASSERT_EQ((*pair)["a"], (*pair)["b"]);
    }
  }
  writer.join();
}

}  // namespace
