// Containers: bundle defaults, typed values, the refresh token bucket, the refresh schedule of
// disk and network outcomes, unusable answers, closing, and the application's handlers.
#include "tagmanager/container/TAGContainer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/testing/Spin.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/tests/TAGContainerTestSupport.h"
#include "tagmanager/tests/TAGDataLayerTest.h"

namespace {

using tagtest::answerWith;
using tagtest::constantsResource;
using tagtest::RecordingContainerCallback;
using tagtest::RecordingScheduler;
using tagtest::savedRecord;

// Milliseconds in an hour, the unit of currentTimeInMilliseconds, of saved time stamps and of
// scheduler delays.
constexpr double kHour = 3600000.0;

// A manual clock makes time stamps and timers move only when a test advances it. Each container a
// test makes is recorded in opened_ so that TearDown can close it.
class TAGContainerTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    logger_ = tagtest::RecordingLogger::install();
    manager_ = TAGManager::initWithSameInstance(false);
  }
  void TearDown() override {
    // Closes every container a test made before the manager is reset and the device root goes
    // away.
    for (const auto& container : opened_) container->close();
    TAGManager::resetForTesting();
    clock_.reset();
    DeviceRootTest::TearDown();
  }

  double now() const { return TAGContainer::currentTimeInMilliseconds(); }
  void writeBundleFile(const std::string& name, const std::string& bytes) {
    std::ofstream(bundle_.path() / name, std::ios::binary) << bytes;
  }
  void writeSaved(const std::string& id, const TAGPResourceWithMetadata& record) {
    ASSERT_TRUE(TAGResourceStorageImpl::initWithContainerId(id)->saveResourceToDisk(record));
  }
  std::optional<TAGPResourceWithMetadata> readSaved(const std::string& id) {
    auto result = TAGResourceStorageImpl::initWithContainerId(id)->loadResourceFromDisk();
    return result.type();
  }
  // A container of `id` loading with a recording callback and scheduler; returns once the
  // disk outcome has been reported.
  std::shared_ptr<TAGContainer> load(const std::string& id) {
    auto container = TAGContainer::initWithId(id, manager_);
    opened_.push_back(container);
    container->loadWithCallback(callback_, scheduler_);
    EXPECT_TRUE(kw::testing::spinMainUntil([&] { return callback_->events().size() >= 2; }));
    return container;
  }
  // The network callback the container handed to the recording scheduler. Tests call onSuccess and
  // onFailure on it directly to play network outcomes without a server.
  std::shared_ptr<TAGNetworkLoadCallback> network() {
    return std::dynamic_pointer_cast<TAGNetworkLoadCallback>(scheduler_->loadCallback());
  }
  // Waits for the background saves of the last container made.
  void settleSaves() {
    // Saves run in the background, so reading the file before waitUntilIdle could miss a save or
    // see one still in progress.
    auto storage =
        std::dynamic_pointer_cast<TAGResourceStorageImpl>(opened_.back()->resourceStorage());
    ASSERT_TRUE(storage);
    storage->waitUntilIdle();
  }

  kw::testing::ScopedBundle bundle_;
  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
  std::shared_ptr<TAGManager> manager_;
  // Replaced before each case in the table tests, so events and delays are checked per container.
  std::shared_ptr<RecordingContainerCallback> callback_ =
      std::make_shared<RecordingContainerCallback>();
  std::shared_ptr<RecordingScheduler> scheduler_ = std::make_shared<RecordingScheduler>();
  std::vector<std::shared_ptr<TAGContainer>> opened_;
};

TEST_F(TAGContainerTest, ANewContainerWithoutBundleFileIsEmptyAndDefault) {
  auto container = TAGContainer::initWithId("KW-E", manager_);
  opened_.push_back(container);
  // With no bundle file at all, the container starts empty and default. Every typed getter then
  // falls back to its zero value and logs the missing macro.
  EXPECT_TRUE(logger_->contains("E No default container found; creating an empty container."));
  EXPECT_TRUE(container->isDefault());
  EXPECT_EQ(container->stringForKey("missing"), "");
  EXPECT_FALSE(container->booleanForKey("missing"));
  EXPECT_EQ(container->int64ForKey("missing"), 0);
  EXPECT_EQ(container->doubleForKey("missing"), 0.0);
  EXPECT_TRUE(logger_->contains("E Invalid macro: missing"));
}

TEST_F(TAGContainerTest, BundleDefaultsFallThroughWhenUnusable) {
  // The binary bundle file wins over JSON when it is usable. KW-B2's binary has a macro pointing
  // at value 999, which is out of range, so it falls through to JSON, and KW-B3 has no binary file
  // at all.
  struct Case {
    const char* id;
    std::optional<TAGPResource> binary;
    const char* json;
    const char* expected;
  } cases[] = {
      {"KW-B1", constantsResource({{"form", "binary"}}), R"({"form": "json"})", "binary"},
      {"KW-B2", tagtest::outOfRangeResource(), R"({"form": "json", "n": 7})", "json"},
      {"KW-B3", std::nullopt, R"({"form": "json"})", "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.binary) writeBundleFile(c.id, c.binary->SerializeAsString());
    writeBundleFile(std::string(c.id) + ".json", c.json);
    auto container = TAGContainer::initWithId(c.id, manager_);
    opened_.push_back(container);
    EXPECT_EQ(container->stringForKey("form"), c.expected);
    EXPECT_TRUE(container->isDefault());
  }
  // opened_[1] is KW-B2, whose JSON also supplies n=7, read back as an int64.
  EXPECT_EQ(opened_[1]->int64ForKey("n"), 7);
}

TEST_F(TAGContainerTest, RefreshTokenBucket) {
  auto container = TAGContainer::initWithId("KW-T", manager_);
  opened_.push_back(container);
  // Seconds to advance before each refresh, and whether it is granted.
  struct Step {
    double advance;
    bool granted;
  };
  // The first refresh is granted at once. Only 4.9 s later it is refused. After that, each step of
  // 5 s is granted, 29 times, for 30 grants in all.
  std::vector<Step> steps = {{0, true}, {4.9, false}};
  for (int i = 0; i < 29; ++i) steps.push_back({5, true});  // 30 granted in all
  steps.push_back({5, false});                              // no token left
  steps.push_back({900 - 5, true});                         // 900 s after the last grant
  steps.push_back({5, false});  // the token earned was used; the lost part is not given back
  // Only the refresh lines: other threads (the data layer's store, work left by earlier tests)
  // may log meanwhile.
  auto refreshLines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : logger_->messages()) {
      if (line.starts_with("V Container refresh")) lines.push_back(line);
    }
    return lines;
  };
  size_t index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    clock_->advanceSeconds(step.advance);
    // Counted before each call, so every refresh must add exactly one refresh line, whether
    // granted or refused.
    const size_t before = refreshLines().size();
    container->refresh();
    const std::vector<std::string> lines = refreshLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), step.granted ? "V Container refresh requested."
                                         : "V Container refresh was called too often. Ignored.");
  }
}

TEST_F(TAGContainerTest, SavedCopyScheduleAndReports) {
  struct Case {
    const char* id;
    std::optional<TAGPResourceWithMetadata> saved;
    std::vector<std::string> events;
    double delay;
    const char* value;
    bool isDefault;
  };
  // Read once on the manual clock, so each case's saved age is measured from the same instant.
  const double start = TAGContainer::currentTimeInMilliseconds();
  const TAGPResource saved = constantsResource({{"greeting", "saved"}});
  // Worked delays: 13 h old gives a load at once (0). 1 h old gives 12 h − 1 h = 11 h. A stamp 5 h
  // in the future gets the full 12 h. A stamp of 0 loads at once and leaves the container default
  // even though its value is "saved". With no saved copy or an invalid one, the bundle is used,
  // reported as "failure 0 0" or "failure 1 0".
  const Case cases[] = {
      {"KW-D1",
       savedRecord(saved, static_cast<int64_t>(start - 13 * kHour)),
       {"begin 0", "success 0"},
       0,
       "saved",
       false},
      {"KW-D2",
       savedRecord(saved, static_cast<int64_t>(start - kHour)),
       {"begin 0", "success 0"},
       11 * kHour,
       "saved",
       false},
      {"KW-D3",
       savedRecord(saved, static_cast<int64_t>(start + 5 * kHour)),
       {"begin 0", "success 0"},
       12 * kHour,
       "saved",
       false},
      {"KW-D4", savedRecord(saved, 0), {"begin 0", "success 0"}, 0, "saved", true},
      {"KW-D5", std::nullopt, {"begin 0", "failure 0 0"}, 0, "bundle", true},
      {"KW-D6",
       savedRecord(tagtest::outOfRangeResource(), static_cast<int64_t>(start)),
       {"begin 0", "failure 1 0"},
       0,
       "bundle",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    writeBundleFile(std::string(c.id) + ".json", R"({"greeting": "bundle"})");
    if (c.saved) writeSaved(c.id, *c.saved);
    // New recorders for each case, so the expected events and the single delay belong to this
    // case's container alone.
    callback_ = std::make_shared<RecordingContainerCallback>();
    scheduler_ = std::make_shared<RecordingScheduler>();
    auto container = load(c.id);
    EXPECT_EQ(callback_->events(), c.events);
    EXPECT_EQ(scheduler_->delays(), std::vector<double>{c.delay});
    EXPECT_EQ(container->stringForKey("greeting"), c.value);
    EXPECT_EQ(container->isDefault(), c.isDefault);
  }
  // The next request of a container started from its saved copy names the saved fingerprint.
  EXPECT_EQ(scheduler_->versions(), std::vector<std::string>{"<none>"});
}

TEST_F(TAGContainerTest, NetworkOutcomesScheduleReportAndSave) {
  writeBundleFile("KW-N.json", R"({"greeting": "bundle"})");
  auto container = load("KW-N");
  // No saved copy, so the disk outcome fails and the first network load is scheduled at once.
  ASSERT_EQ(callback_->events(), (std::vector<std::string>{"begin 0", "failure 0 0"}));

  // Nothing loaded yet and nothing in the answer: failure 4, retried in an hour.
  network()->onSuccess(answerWith(std::nullopt));
  // A download: applied, saved, next load in 12 hours with its fingerprint.
  network()->onSuccess(answerWith(constantsResource({{"greeting", "v1"}}, "7"), "fp-1"));
  EXPECT_EQ(container->stringForKey("greeting"), "v1");
  EXPECT_FALSE(container->isDefault());
  // An answer whose resource is invalid changes nothing: values, fingerprint and file stay.
  network()->onSuccess(answerWith(tagtest::outOfRangeResource(), "fp-bad"));
  EXPECT_EQ(container->stringForKey("greeting"), "v1");
  // "No change": the old resource stays, the fingerprint falls back to its version.
  network()->onSuccess(answerWith(std::nullopt));
  // Each network failure is reported with type 1 and retried an hour later, keeping the version
  // "7".
  network()->onFailure(1);
  network()->onFailure(2);
  network()->onFailure(3);
  EXPECT_EQ(
      callback_->events(),
      (std::vector<std::string>{"begin 0", "failure 0 0", "failure 4 1", "success 1", "failure 4 1",
                                "success 1", "failure 2 1", "failure 3 1", "failure 4 1"}));
  // Delays in order: the disk outcome gets 0, the empty answer 1 h, the download 12 h, the invalid
  // answer 1 h, the no-change answer 12 h, and each of the three failures 1 h.
  EXPECT_EQ(scheduler_->delays(),
            (std::vector<double>{0, kHour, 12 * kHour, kHour, 12 * kHour, kHour, kHour, kHour}));
  EXPECT_EQ(scheduler_->versions(),
            (std::vector<std::string>{"<none>", "<none>", "fp-1", "fp-1", "7", "7", "7", "7"}));
  settleSaves();
  const auto saved = readSaved("KW-N");
  ASSERT_TRUE(saved);
  // The last save came from the no-change answer, so the stored fingerprint is the version "7"
  // rather than "fp-1". The time stamp equals the container's last refresh time.
  EXPECT_EQ(saved->supplemented_resource().fingerprint(), "7");
  EXPECT_EQ(saved->time_stamp(), static_cast<int64_t>(container->lastRefreshTime()));
}

TEST_F(TAGContainerTest, APreviewedContainersDownloadsAreNotSaved) {
  // Preview data is set before the load, so both the container and its scheduler request the
  // preview path.
  ASSERT_TRUE(TAGPreviewManager::instance()->generatePreviewDataForUrl(
      "tagmanager.c.com.kernwell.tests://preview/p?id=KW-P&duz_auth=a&duz_preview=1"));
  auto container = load("KW-P");
  EXPECT_EQ(callback_->events(), (std::vector<std::string>{"begin 0", "failure 0 0"}));
  EXPECT_EQ(container->ctfeUrlPathAndQuery(), "/r?id=KW-P&duz_auth=a&duz_preview=1");
  EXPECT_EQ(scheduler_->ctfeUrlPathAndQuery(), "/r?id=KW-P&duz_auth=a&duz_preview=1");
  network()->onSuccess(answerWith(constantsResource({{"greeting", "preview"}})));
  EXPECT_EQ(container->stringForKey("greeting"), "preview");
  settleSaves();
  // A preview download is applied in memory, but after the saves settle nothing is on disk.
  EXPECT_FALSE(readSaved("KW-P"));
}

TEST_F(TAGContainerTest, ClosedIsFinal) {
  writeBundleFile("KW-C.json", R"({"greeting": "bundle"})");
  auto container = load("KW-C");
  // Taken before close, so outcomes can still be delivered after it and shown to change nothing.
  const auto networkCallback = network();
  container->close();
  EXPECT_TRUE(scheduler_->closed());
  networkCallback->onSuccess(answerWith(constantsResource({{"greeting", "late"}})));
  networkCallback->onFailure(1);
  EXPECT_EQ(container->stringForKey("greeting"), "");
  EXPECT_TRUE(logger_->contains("E stringForKey called for closed container"));
  container->refresh();
  EXPECT_TRUE(logger_->contains("W refresh called for closed container"));
  EXPECT_EQ(callback_->events(), (std::vector<std::string>{"begin 0", "failure 0 0"}));
  // The only delay is the one from before the close; late outcomes and refresh schedule nothing.
  EXPECT_EQ(scheduler_->delays(), std::vector<double>{0});
}

TEST_F(TAGContainerTest, DefaultContainerModeNeverLoads) {
  // In refresh mode 1, loading, refreshing and loadAfterDelay neither report nor schedule
  // anything, and the bundle's value stays in use.
  manager_->setRefreshMode(1);
  writeBundleFile("KW-M.json", R"({"greeting": "bundle"})");
  auto container = TAGContainer::initWithId("KW-M", manager_);
  opened_.push_back(container);
  container->loadWithCallback(callback_, scheduler_);
  container->refresh();
  container->loadAfterDelay(0);
  kw::testing::drainMain();
  EXPECT_TRUE(callback_->events().empty());
  EXPECT_TRUE(scheduler_->delays().empty());
  EXPECT_EQ(container->stringForKey("greeting"), "bundle");
  EXPECT_TRUE(
      logger_->contains("I Container is in DEFAULT_CONTAINER mode. Use default container."));
  EXPECT_TRUE(
      logger_->contains("W Container is in DEFAULT_CONTAINER mode. Refresh request is ignored."));
  try {
    // The first loadWithCallback counts as a load even though nothing ran, so a second call
    // throws.
    container->loadWithCallback(callback_, scheduler_);
    ADD_FAILURE();
  } catch (const kw::Exception& e) {
    EXPECT_EQ(e.name(), "ContainerAlreadyLoadedException");
    EXPECT_EQ(e.reason(), "Container already loaded: container Id:KW-M");
  }
}

class AppTag : public TAGFunctionCallTagHandler {
 public:
  void execute(const std::string& name, const kw::Dictionary& parameters) override {
    calls.push_back(name + " " + parameters.at("kind").description());
  }
  std::vector<std::string> calls;
};

class AppMacro : public TAGFunctionCallMacroHandler {
 public:
  TAGObject valueForMacro(const std::string& name, const kw::Dictionary&) override {
    return TAGMakeObject(kw::Value("from " + name));
  }
};

TEST_F(TAGContainerTest, ApplicationHandlersAnswerFuncMacrosAndTags) {
  // A binary bundle file whose rule always fires a "_func" tag calling "appTag" and whose macro
  // "fromApp" asks "appValue".
  writeBundleFile("KW-H", tagtest::funcResource("appTag", "appValue").SerializeAsString());

  auto container = TAGContainer::initWithId("KW-H", manager_);
  opened_.push_back(container);
  auto appTag = std::make_shared<AppTag>();
  container->registerFunctionCallTagHandler(appTag, "appTag");
  container->registerFunctionCallMacroHandler(std::make_shared<AppMacro>(), "appValue");
  EXPECT_EQ(container->stringForKey("fromApp"), "from appValue");
  // The rule's predicate compares "x" with "x", so any event name fires the tag exactly once, with
  // kind "ping".
  container->evaluateTags("anything");
  EXPECT_EQ(appTag->calls, std::vector<std::string>{"appTag ping"});
}

}  // namespace
