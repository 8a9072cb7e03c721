// Rule evaluation per data-layer event: a container of 200 rules (string, number and regular-
// expression predicates over "_e" and "_v" macros, each rule firing a counting "_func" tag),
// one event pushed through the manager's data layer, against the same predicates and tags
// called directly with arguments read from the same data layer.
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/ScopedBundle.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/functions/TAGPredicate.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Every rule has to pass for the event from event(): both benchmarks expect exactly kRules tag
// calls after each round and stop with an error otherwise, so a predicate, threshold or event
// value changed without keeping all 200 rules true ends the run.
constexpr int kRules = 200;
// Matches the page "/shop/12" that the pushed event carries. Without that match the "_re" rules (i
// % 3 == 2) would not fire and the count check would fail.
constexpr const char* kPagePattern = "^/shop/\\d+$";

// Both benchmarks set this to zero before a measured round and compare it with kRules after it.
std::atomic<int64_t> gFired{0};

class CountingTag final : public TAGFunctionCallTagHandler {
 public:
  // Counts every call, whatever its parameters, so each passed rule adds exactly one.
  void execute(const std::string&, const kw::Dictionary&) override { ++gFired; }
};

// Builds the container resource value by value.
class Builder {
 public:
  // Properties refer to keys and values by index, so each adder returns the index of the entry it
  // just appended.
  int32_t key(const std::string& name) {
    resource.add_key(name);
    return resource.key_size() - 1;
  }
  // Only FunctionId and String values get their text; any other type gets only its type here.
  int32_t value(TAGPValue::Type type, const std::string& text) {
    TAGPValue* value = resource.add_value();
    value->set_type(type);
    if (type == TAGPValue::FunctionId) value->set_function_id(text);
    if (type == TAGPValue::String) value->set_string(text);
    return resource.value_size() - 1;
  }
  // Gives the "_gt" predicates their integer thresholds.
  int32_t integer(int64_t number) {
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::Integer);
    value->set_integer(number);
    return resource.value_size() - 1;
  }
  // Appends two values: the macro name as a String, then a MacroReference to that name's index. It
  // returns the later index; with 10 values already present, the name lands at 10 and the call
  // returns 11.
  int32_t reference(const std::string& macro) {
    const int32_t name = value(TAGPValue::String, macro);
    TAGPValue* value = resource.add_value();
    value->set_type(TAGPValue::MacroReference);
    value->set_contains_references(true);
    value->MutableExtension(TAGPServingValue::ext)->set_macro_name_reference(name);
    return resource.value_size() - 1;
  }
  int32_t property(int32_t key, int32_t value) {
    TAGPProperty* property = resource.add_property();
    property->set_key(key);
    property->set_value(value);
    return resource.property_size() - 1;
  }
  // Every call gets function 0, then the listed property indices in the order given.
  static void add(TAGPFunctionCall* call, std::initializer_list<int32_t> properties) {
    call->set_function(0);
    for (int32_t property : properties) call->add_property(property);
  }
  TAGPResource resource;
};

// Rule i tests the event (i % 3 == 0), the price (1) or the page (2).
TAGPResource ruleResource() {
  // Rules cycle through three predicate kinds by i % 3. For i = 0 it is "_eq" on evt against
  // "purchase". For i = 1 it is "_gt" on price against 1. For i = 2 it is "_re" on page. For i =
  // 100, i % 3 is 1 and the threshold is 100 % 100 = 0. Thresholds never exceed 99 and the event's
  // price is 150, so every "_gt" rule passes.
  Builder b;
  const int32_t function = b.key("function"), name = b.key("instance_name");
  const int32_t arg0 = b.key("arg0"), arg1 = b.key("arg1"), macroName = b.key("name");
  const int32_t callName = b.key("function_call_macro_name");
  // The "_e" macro named "evt" gives the event name that the "_eq" predicates read through
  // reference("evt").
  Builder::add(b.resource.add_macro(), {b.property(function, b.value(TAGPValue::FunctionId, "_e")),
                                        b.property(name, b.value(TAGPValue::String, "evt"))});
  // Each "_v" macro is named after the data-layer key it reads, so reference("price") and
  // reference("page") resolve to the pushed values.
  for (const char* key : {"price", "page"}) {
    Builder::add(b.resource.add_macro(),
                 {b.property(function, b.value(TAGPValue::FunctionId, "_v")),
                  b.property(name, b.value(TAGPValue::String, key)),
                  b.property(macroName, b.value(TAGPValue::String, key))});
  }
  // Made once and shared by all 200 tags. "count" must match the name the handler is registered
  // under in managerWithRules.
  const int32_t func = b.property(function, b.value(TAGPValue::FunctionId, "_func"));
  const int32_t counter = b.property(callName, b.value(TAGPValue::String, "count"));
  for (int i = 0; i < kRules; ++i) {
    TAGPFunctionCall* predicate = b.resource.add_predicate();
    if (i % 3 == 0) {
      Builder::add(predicate, {b.property(function, b.value(TAGPValue::FunctionId, "_eq")),
                               b.property(arg0, b.reference("evt")),
                               b.property(arg1, b.value(TAGPValue::String, "purchase"))});
    } else if (i % 3 == 1) {
      Builder::add(predicate,
                   {b.property(function, b.value(TAGPValue::FunctionId, "_gt")),
                    b.property(arg0, b.reference("price")), b.property(arg1, b.integer(i % 100))});
    } else {
      Builder::add(predicate, {b.property(function, b.value(TAGPValue::FunctionId, "_re")),
                               b.property(arg0, b.reference("page")),
                               b.property(arg1, b.value(TAGPValue::String, kPagePattern))});
    }
    // Predicate i, tag i and rule i are appended in the same iteration, so index i in the rule
    // points at the two just added.
    Builder::add(b.resource.add_tag(), {func, counter});
    TAGPRule* rule = b.resource.add_rule();
    rule->add_positive_predicate(i);
    rule->add_add_tag(i);
  }
  return b.resource;
}

// Built once on first use and reused by every push.
const kw::Dictionary& event() {
  static const kw::Dictionary update =
      kw::dict({{"event", "purchase"}, {"price", 150}, {"page", "/shop/12"}});
  return update;
}

// The shared manager with the rule container open (in default-container mode: nothing loads).
std::shared_ptr<TAGManager> managerWithRules() {
  // The setup runs once for the whole process and both benchmarks share it. The resource file is
  // written before the container is opened, and refresh mode 1 keeps the container on that bundled
  // resource.
  static const std::shared_ptr<TAGManager> manager = [] {
    kw::useTemporaryDeviceRoot();
    TAGLog::setLogger(nullptr);
    static kw::testing::ScopedBundle bundle;
    std::ofstream(bundle.path() / "KW-BENCH", std::ios::binary)
        << ruleResource().SerializeAsString();
    auto made = TAGManager::instance();
    made->setRefreshMode(1);
    auto container = made->openContainerById("KW-BENCH", nullptr);
    // Tags whose call name is "count" are passed to this handler.
    container->registerFunctionCallTagHandler(std::make_shared<CountingTag>(), "count");
    return made;
  }();
  return manager;
}

// Puts a plain value into the form the predicates take as arguments.
TAGPValuePtr valueOf(const kw::Value& value) {
  return TAGTypes::objectToValue(TAGMakeObject(value));
}

void BM_RulesThroughTheDataLayer(benchmark::State& state) {
  const auto manager = managerWithRules();
  for (auto _ : state) {
    gFired = 0;
    manager->dataLayer()->push(event());
    // The check comes right after push, so all 200 tags must have run by the time push returns.
    if (gFired != kRules) {
      state.SkipWithError(("tags fired: " + std::to_string(gFired.load())).c_str());
      break;
    }
  }
}
BENCHMARK(BM_RulesThroughTheDataLayer);

// The direct side still pushes price and page and reads them back inside the loop, so the
// data-layer write and reads are timed on both sides. Only the event name is built directly.
void BM_PredicatesAndTagsDirect(benchmark::State& state) {
  const auto manager = managerWithRules();
  TAGEquals equals;
  TAGGreaterThan greater;
  TAGRegex regex;
  CountingTag tag;
  std::vector<TAGPValuePtr> thresholds;
  // Converted once, outside the timed loop, and indexed by rule number.
  for (int i = 0; i < kRules; ++i) thresholds.push_back(valueOf(kw::Value(i % 100)));
  const TAGPValuePtr purchase = valueOf(kw::Value("purchase"));
  const TAGPValuePtr pattern = valueOf(kw::Value(kPagePattern));
  const kw::Dictionary noParameters;
  for (auto _ : state) {
    gFired = 0;
    manager->dataLayer()->push(kw::dict({{"price", 150}, {"page", "/shop/12"}}));
    const TAGPValuePtr evt = valueOf(kw::Value("purchase"));
    // A missing key becomes an empty value rather than ending the loop.
    const TAGPValuePtr price = valueOf(manager->dataLayer()->get("price").value_or(kw::Value()));
    const TAGPValuePtr page = valueOf(manager->dataLayer()->get("page").value_or(kw::Value()));
    for (int i = 0; i < kRules; ++i) {
      TAGPValuePtr passed;
      // The same i % 3 split as in ruleResource, so predicate i here matches predicate i in the
      // container.
      if (i % 3 == 0) {
        passed = equals.evaluate({{"arg0", evt}, {"arg1", purchase}}).value();
      } else if (i % 3 == 1) {
        passed = greater.evaluate({{"arg0", price}, {"arg1", thresholds[i]}}).value();
      } else {
        passed = regex.evaluate({{"arg0", page}, {"arg1", pattern}}).value();
      }
      // A tag runs only when its predicate passed, like a rule with one positive predicate.
      if (passed->boolean()) tag.execute("count", noParameters);
    }
    if (gFired != kRules) {
      state.SkipWithError(("tags fired: " + std::to_string(gFired.load())).c_str());
      break;
    }
  }
}
BENCHMARK(BM_PredicatesAndTagsDirect);

}  // namespace

int main(int argc, char** argv) {
  // Pairs the manager path with the direct path under the given label; 4.0 is the ratio passed for
  // the pair.
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_RulesThroughTheDataLayer", "BM_PredicatesAndTagsDirect",
        "200 rules per event through the manager / predicates and tags called directly", 4.0}});
  // Called only after all benchmarks have run, because managerWithRules keeps its manager in a
  // static for the whole process.
  TAGManager::resetForTesting();
  return 0;
}
