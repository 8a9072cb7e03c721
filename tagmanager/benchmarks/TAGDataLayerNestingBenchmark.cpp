// Nesting in the data layer. An event push through the manager of a map nested as deep as the
// data layer takes (a container's tag reads it back with the "_v" macro, as a container value,
// and hands it to the application as a plain one) against the same push of a flat map of as
// many entries; and the refusal of a push nested 100,000 deep against the push of a flat map of
// 100,000 entries.
#include <atomic>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/ScopedBundle.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/support/TAGLog.h"

namespace {

constexpr size_t kRefusedLevels = 100000;

std::atomic<int64_t> gFired{0};

// Counts the tags that were handed their payload.
class CountingTag final : public TAGFunctionCallTagHandler {
 public:
  void execute(const std::string&, const kw::Dictionary& parameters) override {
    if (parameters.contains("payload")) ++gFired;
  }
};

// Builds the container resource value by value.
class Builder {
 public:
  int32_t key(const std::string& name) {
    resource.add_key(name);
    return resource.key_size() - 1;
  }
  int32_t value(TAGPValue::Type type, const std::string& text) {
    TAGPValue* value = resource.add_value();
    value->set_type(type);
    if (type == TAGPValue::FunctionId) value->set_function_id(text);
    if (type == TAGPValue::String) value->set_string(text);
    return resource.value_size() - 1;
  }
  int32_t reference(const std::string& macro) {
    const int32_t name = value(TAGPValue::String, macro);
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::MacroReference);
    value->set_contains_references(true);
    value->MutableExtension(TAGPServingValue::ext)->set_macro_name_reference(name);
    return resource.value_size() - 1;
  }
  // The map {key: value} of two values, holding a reference.
  int32_t mapWithReference(int32_t key, int32_t value) {
    TAGPValue* map = resource.add_value();
    map->set_type(TAGPValue::Map);
    map->set_contains_references(true);
    TAGPServingValue* serving = map->MutableExtension(TAGPServingValue::ext);
    serving->add_map_key(key);
    serving->add_map_value(value);
    return resource.value_size() - 1;
  }
  int32_t property(int32_t key, int32_t value) {
    TAGPProperty* property = resource.add_property();
    property->set_key(key);
    property->set_value(value);
    return resource.property_size() - 1;
  }
  static void add(TAGPFunctionCall* call, std::initializer_list<int32_t> properties) {
    call->set_function(0);
    for (int32_t property : properties) call->add_property(property);
  }
  TAGPResource resource;
};

// On the event "nested" (and on "flat"), a "_func" tag whose additional parameters carry the
// "_v" macro of "nested" (of "flat") as "payload".
TAGPResource payloadResource() {
  Builder b;
  const int32_t function = b.key("function"), name = b.key("instance_name");
  const int32_t arg0 = b.key("arg0"), arg1 = b.key("arg1"), macroName = b.key("name");
  const int32_t callName = b.key("function_call_macro_name");
  const int32_t additional = b.key("additional_params");
  Builder::add(b.resource.add_macro(), {b.property(function, b.value(TAGPValue::FunctionId, "_e")),
                                        b.property(name, b.value(TAGPValue::String, "evt"))});
  const int32_t func = b.property(function, b.value(TAGPValue::FunctionId, "_func"));
  const int32_t counter = b.property(callName, b.value(TAGPValue::String, "count"));
  int index = 0;
  for (const char* payload : {"nested", "flat"}) {
    Builder::add(b.resource.add_macro(),
                 {b.property(function, b.value(TAGPValue::FunctionId, "_v")),
                  b.property(name, b.value(TAGPValue::String, payload)),
                  b.property(macroName, b.value(TAGPValue::String, payload))});
    Builder::add(b.resource.add_predicate(),
                 {b.property(function, b.value(TAGPValue::FunctionId, "_eq")),
                  b.property(arg0, b.reference("evt")),
                  b.property(arg1, b.value(TAGPValue::String, payload))});
    const int32_t parameters =
        b.property(additional,
                   b.mapWithReference(b.value(TAGPValue::String, "payload"), b.reference(payload)));
    Builder::add(b.resource.add_tag(), {func, counter, parameters});
    TAGPRule* rule = b.resource.add_rule();
    rule->add_positive_predicate(index);
    rule->add_add_tag(index);
    ++index;
  }
  return b.resource;
}

// The number 1 inside `levels` maps {"k": ...}, built from the inside.
kw::Value nestedMaps(size_t levels) {
  kw::Value value(1);
  for (size_t i = 0; i < levels; ++i) {
    kw::Dictionary outer;
    outer.emplace("k", std::move(value));
    value = kw::Value(std::move(outer));
  }
  return value;
}

// {"k0": 1, "k1": 1, ...}.
kw::Value flatMap(size_t entries) {
  kw::Dictionary map;
  for (size_t i = 0; i < entries; ++i) map.emplace("k" + std::to_string(i), kw::Value(1));
  return kw::Value(std::move(map));
}

// The shared manager with the payload container open (in default-container mode: nothing
// loads).
std::shared_ptr<TAGManager> managerWithPayloadTags() {
  static const std::shared_ptr<TAGManager> manager = [] {
    kw::useTemporaryDeviceRoot();
    TAGLog::setLogger(nullptr);
    static kw::testing::ScopedBundle bundle;
    std::ofstream(bundle.path() / "KW-BENCH", std::ios::binary)
        << payloadResource().SerializeAsString();
    auto made = TAGManager::instance();
    made->setRefreshMode(1);
    auto container = made->openContainerById("KW-BENCH", nullptr);
    container->registerFunctionCallTagHandler(std::make_shared<CountingTag>(), "count");
    return made;
  }();
  return manager;
}

// An event push whose "nested" or "flat" entry nests as deep as the data layer takes: its key
// is one level, so the payload holds one map fewer.
void eventPush(benchmark::State& state, const char* event, const kw::Value& payload) {
  const auto manager = managerWithPayloadTags();
  kw::Dictionary update;
  update.emplace("event", event);
  update.emplace(event, payload);
  for (auto _ : state) {
    gFired = 0;
    manager->dataLayer()->push(update);
    if (gFired != 1) {
      state.SkipWithError(("tags fired: " + std::to_string(gFired.load())).c_str());
      break;
    }
  }
}

void BM_NestedEventPush(benchmark::State& state) {
  eventPush(state, "nested", nestedMaps(TAGDataLayer::kMaxNesting - 1));
}
BENCHMARK(BM_NestedEventPush);

void BM_FlatEventPush(benchmark::State& state) {
  eventPush(state, "flat", flatMap(TAGDataLayer::kMaxNesting - 1));
}
BENCHMARK(BM_FlatEventPush);

void BM_RefusedDeepPush(benchmark::State& state) {
  TAGLog::setLogger(nullptr);
  const auto dataLayer = TAGDataLayer::init();
  // Made once and never freed: freeing a value this deep takes a stack frame per level.
  static const kw::Dictionary* const update = [] {
    auto* made = new kw::Dictionary;
    made->emplace("payload", nestedMaps(kRefusedLevels - 1));
    return made;
  }();
  for (auto _ : state) {
    dataLayer->push(*update);
    if (dataLayer->get("payload")) {
      state.SkipWithError("the deep push was taken");
      break;
    }
  }
}
BENCHMARK(BM_RefusedDeepPush);

void BM_FlatPush(benchmark::State& state) {
  const auto dataLayer = TAGDataLayer::init();
  const kw::Dictionary update = {{"payload", flatMap(kRefusedLevels)}};
  for (auto _ : state) dataLayer->push(update);
}
BENCHMARK(BM_FlatPush);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_NestedEventPush", "BM_FlatEventPush",
        "an event push of a map nested to the data layer's bound / a flat map of as many entries",
        3.0},
       {"BM_RefusedDeepPush", "BM_FlatPush",
        "a refused push nested 100,000 deep / a flat push of as many entries", 3.0}});
  TAGManager::resetForTesting();
  return 0;
}
