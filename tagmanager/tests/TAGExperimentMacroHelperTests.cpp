/*
 * Tests of the experiment macro helper, which applies an experiment supplemental to a data layer.
 * It clears the listed keys, pushes map values, and draws random integers in the half-open range
 * [min, max) into keys, optionally with a lifetime. The tests cover retained values, warnings for
 * entries it cannot use, a nesting limit on keys, ranges at the int64 extremes, and repeatable
 * seeding. The last test checks that the runtime hands on only supplementals whose names start
 * with "gaExperiment:".
 */
#include "tagmanager/runtime/TAGExperimentMacroHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGDataLayerTest.h"
#include "tagmanager/tests/TAGRuntimeTestSupport.h"

namespace {

using tagtest::RecordingListener;
using tagtest::RecordingLogger;
using tagtest::RecordingStore;

// Appends one random entry to the experiment. An empty key is left unset, which the helper reports
// as "No key".
TAGPGaExperimentRandom* addRandom(TAGPGaExperimentSupplemental& experiment, const std::string& key,
                                  int64_t min, int64_t max) {
  TAGPGaExperimentRandom* random = experiment.add_experiment_random();
  if (!key.empty()) random->set_key(key);
  random->set_min_random(min);
  random->set_max_random(max);
  return random;
}

// A loaded data layer over a recording store, with a recording listener.
struct Layer {
  // The store's load is answered with nothing before the listener is registered, so the layer
  // starts loaded and empty.
  Layer() {
    dataLayer = TAGDataLayer::initWithPersistentStore(store);
    store->answerLoad({});
    dataLayer->registerListener(listener);
  }
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::shared_ptr<TAGDataLayer> dataLayer;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

class TAGExperimentMacroHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = RecordingLogger::install();
    // A fixed seed for each test keeps the random draws the same from run to run.
    TAGExperimentMacroHelper::seedRandomForTesting(42);
  }
  std::shared_ptr<RecordingLogger> logger;
};

TEST_F(TAGExperimentMacroHelperTest, ClearsThenSetsARandomValueWithItsLifetime) {
  // The draw is random, so the same setup is run 20 times. Both the "exp." prefix and the entry's
  // own key "exp.v" are cleared before the value is set.
  for (int run = 0; run < 20; ++run) {
    Layer layer;
    TAGPSupplemental supplemental;
    supplemental.set_name("gaExperiment:1");
    TAGPGaExperimentSupplemental* experiment = supplemental.mutable_experiment_supplemental();
    *experiment->add_value_to_clear() = *tagtest::str("exp.");
    addRandom(*experiment, "exp.v", 1, 3)->set_lifetime_in_milliseconds(1000);
    TAGExperimentMacroHelper::handleExperimentSupplemental(*layer.dataLayer, supplemental);

    EXPECT_EQ(layer.store->clears(), (std::vector<std::string>{"exp.", "exp.v"}));
    const std::vector<kw::Value> updates = layer.listener->updates();
    ASSERT_EQ(updates.size(), 3u);  // the two clears, then the value
    const int64_t drawn = updates[2]["exp"]["v"].integerValue(-1);
    // The range [1, 3) excludes max, so only 1 or 2 can be drawn.
    EXPECT_TRUE(drawn == 1 || drawn == 2) << drawn;
    // The lifetime of 1000 ms arrives in the same update as the value, under "duz".
    EXPECT_EQ(updates[2]["duz"], kw::Value(kw::dict({{"lifetime", int64_t{1000}}})));
    ASSERT_EQ(layer.store->saves().size(), 1u);
  }
}

TEST_F(TAGExperimentMacroHelperTest, RandomEntriesFollowTheirRanges) {
  struct Case {
    const char* name;
    std::optional<kw::Value> current;  // held under "k" first
    bool retain;
    int64_t min;
    int64_t max;
    std::function<bool(const kw::Value&)> accepts;  // the pushed value; null: nothing pushed
    std::vector<std::string> lines;
  };
  // Worked cases. A held number in [min, max) is kept only when retaining. 5 against [6, 10) is
  // drawn again as 6 to 9. Held text is redrawn, so [0, 1) gives 0. Without retaining, [100, 101)
  // gives 100. min equal to max gives min, here 7. min above max is warned about, and nothing is
  // pushed or cleared.
  const Case cases[] = {
      {"a held number in range is kept",
       kw::Value(int64_t{5}),
       true,
       0,
       10,
       [](const kw::Value& v) { return v == kw::Value(int64_t{5}); },
       {}},
      {"a held real in range is kept",
       kw::Value(5.5),
       true,
       0,
       10,
       [](const kw::Value& v) { return v == kw::Value(5.5); },
       {}},
      {"a held number out of range is drawn again",
       kw::Value(int64_t{5}),
       true,
       6,
       10,
       [](const kw::Value& v) { return v.integerValue() >= 6 && v.integerValue() <= 9; },
       {}},
      {"held text is no number",
       kw::Value("5"),
       true,
       0,
       1,
       [](const kw::Value& v) { return v == kw::Value(int64_t{0}); },
       {}},
      {"without retaining, a new draw",
       kw::Value(int64_t{5}),
       false,
       100,
       101,
       [](const kw::Value& v) { return v == kw::Value(int64_t{100}); },
       {}},
      {"an empty range gives min",
       std::nullopt,
       false,
       7,
       7,
       [](const kw::Value& v) { return v == kw::Value(int64_t{7}); },
       {}},
      {"an inverted range is skipped",
       std::nullopt,
       false,
       8,
       7,
       nullptr,
       {"W GaExperimentRandom: random range invalid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int run = 0; run < 10; ++run) {
      // A fresh logger for each run, so the expected lines are only this run's.
      logger = RecordingLogger::install();
      Layer layer;
      if (c.current) layer.dataLayer->push(kw::dict({{"k", *c.current}}));
      TAGPGaExperimentSupplemental experiment;
      addRandom(experiment, "k", c.min, c.max)->set_retain_original_value(c.retain);
      TAGExperimentMacroHelper::setRandomValues(*layer.dataLayer, experiment);
      if (c.accepts) {
        const std::optional<kw::Value> pushed = layer.dataLayer->get("k");
        ASSERT_TRUE(pushed.has_value());
        EXPECT_TRUE(c.accepts(*pushed)) << pushed->description();
        // A kept value is still cleared and pushed again, so "k" is cleared exactly once.
        EXPECT_EQ(layer.store->clears(), std::vector<std::string>{"k"});
      } else {
        EXPECT_TRUE(layer.store->clears().empty());
      }
      EXPECT_EQ(logger->messages(), c.lines);
    }
  }
}

TEST_F(TAGExperimentMacroHelperTest, WarnsAboutWhatItCannotUseAndGoesOn) {
  Layer layer;
  TAGPSupplemental supplemental;
  TAGPGaExperimentSupplemental* experiment = supplemental.mutable_experiment_supplemental();
  *experiment->add_value_to_push() = *tagtest::str("abc");
  *experiment->add_value_to_push() = *tagtest::map({{tagtest::str("pushed"), tagtest::str("yes")}});
  addRandom(*experiment, "", 0, 5);
  // This entry's value 0 still lands under "duz", but its lifetime draws the warning "duz not a
  // map". The entry after it still gets 3, so one bad entry does not stop the others.
  addRandom(*experiment, "duz", 0, 1)->set_lifetime_in_milliseconds(5);
  addRandom(*experiment, "after", 3, 4);
  TAGExperimentMacroHelper::handleExperimentSupplemental(*layer.dataLayer, supplemental);
  EXPECT_EQ(logger->messages(),
            (std::vector<std::string>{"W value: abc is not a map value, ignored.",
                                      "W GaExperimentRandom: No key",
                                      "W GaExperimentRandom: duz not a map"}));
  EXPECT_EQ(layer.dataLayer->get("pushed"), kw::Value("yes"));
  EXPECT_EQ(layer.dataLayer->get("duz"), kw::Value(int64_t{0}));
  EXPECT_EQ(layer.dataLayer->get("after"), kw::Value(int64_t{3}));

  logger = RecordingLogger::install();
  // A supplemental with no experiment part only warns.
  TAGExperimentMacroHelper::handleExperimentSupplemental(*layer.dataLayer, TAGPSupplemental());
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{"W supplemental missing experimentSupplemental"});
}

// Each component of a random entry's key would be one more level of nesting in the data layer.
TEST_F(TAGExperimentMacroHelperTest, ARandomKeyNestingTooDeepIsSkipped) {
  Layer layer;
  std::string key = "k";
  // The key has 20,000 dot-separated parts, far past the 100-level limit. That entry is skipped
  // before any clear, so only "after" is cleared.
  for (int i = 1; i < 20000; ++i) key += ".k";
  TAGPGaExperimentSupplemental experiment;
  addRandom(experiment, key, 1, 1)->set_lifetime_in_milliseconds(5);
  addRandom(experiment, "after", 3, 3);
  TAGExperimentMacroHelper::setRandomValues(*layer.dataLayer, experiment);
  EXPECT_FALSE(layer.dataLayer->get("k").has_value());
  EXPECT_EQ(layer.dataLayer->get("after"), kw::Value(int64_t{3}));
  EXPECT_EQ(layer.store->clears(), std::vector<std::string>{"after"});
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{"W GaExperimentRandom: key nests deeper than 100 levels"});
}

// Spans computed in unsigned 64-bit: the extreme ranges draw inside them, spans of 2^32 and
// more draw over the whole span.
TEST_F(TAGExperimentMacroHelperTest, ExtremeRangesDrawOverTheWholeSpan) {
  // Spans are computed in uint64_t so the extreme ranges do not overflow. For kMin to kMax the
  // span is 2^64 - 1, and for 0 to 2^32 it is 2^32.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t min;
    int64_t max;
  };
  const Case cases[] = {
      {kMin, kMax},
      {kMin, kMin + 1},
      {kMax - 1, kMax},
      {0, int64_t{1} << 32},
      {-(int64_t{1} << 40), int64_t{1} << 40},
      {kMin, 0},
      {-1, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    const uint64_t span = static_cast<uint64_t>(c.max) - static_cast<uint64_t>(c.min);
    std::set<int64_t> drawn;
    bool aboveLow32 = false;
    for (int i = 0; i < 64; ++i) {
      const int64_t value = TAGExperimentMacroHelper::randomInRange(c.min, c.max);
      EXPECT_GE(value, c.min);
      EXPECT_LT(value, c.max);
      drawn.insert(value);
      // Records whether any draw lies more than 32 bits above min. With a span over 2^33, each
      // draw misses that region with probability under one half, so 64 misses in a row are
      // practically impossible.
      aboveLow32 =
          aboveLow32 || static_cast<uint64_t>(value) - static_cast<uint64_t>(c.min) > 0xFFFFFFFFu;
    }
    // A span of 1, as in kMin to kMin + 1, can only give min, so distinct values are expected only
    // for wider spans.
    if (span > 2) {
      EXPECT_GT(drawn.size(), 1u);
    }
    if (span > (uint64_t{1} << 33)) {
      EXPECT_TRUE(aboveLow32);
    }
  }
  // uniformBelow(0) gives 0, and 200 draws below 3 are expected to hit each of 0, 1 and 2.
  EXPECT_EQ(TAGExperimentMacroHelper::uniformBelow(0), 0u);
  std::set<uint64_t> small;
  for (int i = 0; i < 200; ++i) small.insert(TAGExperimentMacroHelper::uniformBelow(3));
  EXPECT_EQ(small, (std::set<uint64_t>{0, 1, 2}));
}

TEST_F(TAGExperimentMacroHelperTest, TheSeedMakesDrawsRepeatable) {
  std::vector<int64_t> first;
  std::vector<int64_t> second;
  // Seeding again with the same number restarts the same sequence.
  TAGExperimentMacroHelper::seedRandomForTesting(7);
  for (int i = 0; i < 5; ++i) first.push_back(TAGExperimentMacroHelper::randomInRange(0, 1000));
  TAGExperimentMacroHelper::seedRandomForTesting(7);
  for (int i = 0; i < 5; ++i) second.push_back(TAGExperimentMacroHelper::randomInRange(0, 1000));
  EXPECT_EQ(first, second);
}

TEST_F(TAGExperimentMacroHelperTest, TheRuntimeHandsOnlyExperimentSupplementals) {
  Layer layer;
  auto runtime = TAGRuntime::runtimeWithResource(TAGExpandedResource::builder().build(),
                                                 layer.dataLayer, nullptr, nullptr);
  std::vector<TAGPSupplemental> supplementals(2);
  supplementals[0].set_name("other");
  addRandom(*supplementals[0].mutable_experiment_supplemental(), "ignored", 1, 2);
  supplementals[1].set_name("gaExperiment:x");
  addRandom(*supplementals[1].mutable_experiment_supplemental(), "taken", 4, 5);
  // Only "gaExperiment:x" is applied, and its range [4, 5) gives 4. "other" is ignored even though
  // it carries an experiment supplemental.
  runtime->setSupplementals(supplementals);
  EXPECT_EQ(layer.dataLayer->get("ignored"), std::nullopt);
  EXPECT_EQ(layer.dataLayer->get("taken"), kw::Value(int64_t{4}));
}

}  // namespace
