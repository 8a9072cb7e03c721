// Opening a container from a large answer: the container server's answer of 640,000 values,
// just under the 8 MiB limit, taken as a load takes it off the main run loop (parsed, its
// resource expanded) and applied to a container until the container answers from it, against
// parsing the same answer alone with protobuf. The save the open asks for runs on the
// storage's queue in the application; here it is made after each timed open, and timed on its
// own (the record serialised from the parts the container shares, the disk write left out).
//
// Before the timed runs, one open and its save are measured for memory: the peak resident size
// they add, as a multiple of the parsed message's size (protobuf's SpaceUsedLong of the answer
// parsed alone). Both are printed, and the ratio joins the benchmark table with its goal.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGResourceLoader.h"
#include "tagmanager/support/TAGLog.h"

namespace {

constexpr int kValues = 640000;
constexpr const char* kContainer = "DUZ-TEST1";

// 640,000 values: texts of seven characters, and a macro that reads one of them.
const std::string& answerBytes() {
  static const std::string bytes = [] {
    TAGPSupplementedResource answer;
    TAGPResource* resource = answer.mutable_resource();
    for (int i = 0; i < kValues - 3; ++i) {
      TAGPValue* value = resource->add_value();
      value->set_type(TAGPValue::String);
      value->set_string(std::to_string(1000000 + i));
    }
    const int base = resource->value_size();
    TAGPValue* function = resource->add_value();
    function->set_type(TAGPValue::FunctionId);
    function->set_function_id("_c");
    for (const char* text : {"greeting", "hello!!"}) {
      TAGPValue* value = resource->add_value();
      value->set_type(TAGPValue::String);
      value->set_string(text);
    }
    for (const char* key : {"function", "instance_name", "value"}) resource->add_key(key);
    TAGPFunctionCall* macro = resource->add_macro();
    macro->set_function(0);
    for (int i = 0; i < 3; ++i) {
      TAGPProperty* property = resource->add_property();
      property->set_key(i);
      property->set_value(base + i);
      macro->add_property(i);
    }
    answer.set_fingerprint("fp-large");
    return answer.SerializeAsString();
  }();
  return bytes;
}

// Keeps the save asked for, to serialise its record as the storage does, without writing it.
class SerialisingStorage final : public TAGResourceStorage {
 public:
  void loadResourceFromDiskInBackground() override {}
  void saveResourceToDiskInBackground(int64_t timeStamp,
                                      TAGSupplementedResourceParts parts) override {
    pending = std::make_pair(timeStamp, std::move(parts));
  }
  // The size of the record of the save asked for, 0 without one.
  size_t save() {
    if (!pending) return 0;
    const size_t bytes = pending->second.serializedRecord(pending->first).size();
    pending.reset();
    return bytes;
  }
  std::optional<TAGPResource> loadResourceFromContainerFile(const std::string&) override {
    return std::nullopt;
  }
  TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(const std::string&) override {
    return nullptr;
  }
  TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(const std::string&) override {
    return nullptr;
  }
  TAGDiskLoadCallbackPtr loadCallback() const override { return nullptr; }
  void setLoadCallback(TAGDiskLoadCallbackPtr) override {}
  std::optional<std::pair<int64_t, TAGSupplementedResourceParts>> pending;
};

struct Opening {
  std::shared_ptr<SerialisingStorage> storage = std::make_shared<SerialisingStorage>();
  std::shared_ptr<TAGContainer> container;
  std::shared_ptr<TAGNetworkLoadCallback> callback;

  Opening() {
    container = TAGContainer::initWithId(kContainer, TAGManager::instance(), storage);
    callback = std::make_shared<TAGNetworkLoadCallback>(nullptr, container);
  }
  // One open from the answer's bytes, as a load has them once the answer has arrived; false
  // when the container did not take it.
  bool open(std::string body) {
    std::optional<TAGLoaded<TAGPSupplementedResource>> loaded =
        TAGResourceLoader::prepareAnswer(kContainer, std::move(body), "http://server.localhost/r");
    if (!loaded) return false;
    callback->onSuccess(*loaded);
    return container->stringForKey("greeting") == "hello!!";
  }
  // The save the open asked for; false when there was none or its record is too short.
  bool save() { return storage->save() > answerBytes().size(); }
};

void setUp() {
  static const bool ready = [] {
    kw::useTemporaryDeviceRoot();
    TAGLog::setLogger(nullptr);
    return true;
  }();
  (void)ready;
}

// Each open has a container and the answer's bytes of its own, made outside the timing; its
// save, and letting the container and what it holds go, come outside the timing too (the
// application does both in the background).
void BM_OpenContainerFromLargeAnswer(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    state.PauseTiming();
    auto opening = std::make_unique<Opening>();
    std::string body = answerBytes();
    state.ResumeTiming();
    if (!opening->open(std::move(body))) {
      state.SkipWithError("the container did not take the answer");
      break;
    }
    state.PauseTiming();
    const bool saved = opening->save();
    opening.reset();
    state.ResumeTiming();
    if (!saved) {
      state.SkipWithError("the open asked for no save of the answer");
      break;
    }
  }
}
BENCHMARK(BM_OpenContainerFromLargeAnswer)->Unit(benchmark::kMillisecond);

// The save an open asks for, as the storage's queue makes it: the record serialised from the
// parts the container shares (the disk write left out).
void BM_SaveRecordOfLargeAnswer(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    state.PauseTiming();
    auto opening = std::make_unique<Opening>();
    if (!opening->open(answerBytes())) {
      state.SkipWithError("the container did not take the answer");
      break;
    }
    state.ResumeTiming();
    const bool saved = opening->save();
    state.PauseTiming();
    opening.reset();
    state.ResumeTiming();
    if (!saved) {
      state.SkipWithError("the open asked for no save of the answer");
      break;
    }
  }
}
BENCHMARK(BM_SaveRecordOfLargeAnswer)->Unit(benchmark::kMillisecond);

// The parsed message is let go outside the timing, as in the open.
void BM_ParseLargeAnswerAlone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto answer = std::make_unique<TAGPSupplementedResource>();
    state.ResumeTiming();
    if (!answer->ParseFromString(answerBytes())) {
      state.SkipWithError("the answer did not parse");
      break;
    }
    state.PauseTiming();
    answer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ParseLargeAnswerAlone)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  long value = 0;
  while (status >> name) {
    if (name == std::string(field) + ":") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// The peak resident size, in kB, that `work` adds to what is resident before it.
template <typename Work>
long peakGrowth(Work work) {
  // Memory freed so far goes back to the system, so that what `work` needs shows as growth
  // instead of reusing pages already resident.
  malloc_trim(0);
  const long before = statusKilobytes("VmRSS");
  // Resets the peak to the present size.
  std::ofstream("/proc/self/clear_refs") << "5";
  work();
  return statusKilobytes("VmHWM") - before;
}

// Prints the peak resident size one open adds and the parsed message's size; appends their
// ratio to the benchmark table.
void measureMemory() {
  setUp();
  answerBytes();
  double parsedKilobytes = 0;
  const long parseGrowth = peakGrowth([&] {
    TAGPSupplementedResource parsed;
    parsed.ParseFromString(answerBytes());
    parsedKilobytes = static_cast<double>(parsed.SpaceUsedLong()) / 1024.0;
  });
  Opening opening;
  bool opened = false;
  const long openGrowth =
      peakGrowth([&] { opened = opening.open(answerBytes()) && opening.save(); });
  const double ratio = static_cast<double>(openGrowth) / parsedKilobytes;
  std::printf(
      "open and save %s; peak resident memory added by them: %ld kB; parsed message: %.0f kB "
      "(SpaceUsedLong; parsing it alone added %ld kB)\n",
      opened ? "succeeded" : "FAILED", openGrowth, parsedKilobytes, parseGrowth);
  kw::testing::reportRatio("peak memory of one open / size of the parsed answer", ratio, 3.0);
}

}  // namespace

int main(int argc, char** argv) {
  measureMemory();
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_OpenContainerFromLargeAnswer", "BM_ParseLargeAnswerAlone",
        "open a container from a 640,000-value answer / parse the answer alone", 2.5},
       {"BM_SaveRecordOfLargeAnswer", "BM_ParseLargeAnswerAlone",
        "save of that open, in the background / parse the answer alone (reference)"}});
  TAGManager::resetForTesting();
  return 0;
}
