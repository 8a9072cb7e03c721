// What stands for "nothing" keeps its meaning through a real runtime, whatever copies the
// runtime makes on the way: a data-layer value that is absent or null makes the template
// around it nil, and a failing reference fails the call around it unless a URI escaping turns
// it into an ordinary empty text. Each case reads a macro's value, whether a predicate over
// the same reference held, and whether the pixel of that rule was queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/NetworkReachability.h"
#include "platform/testing/DeviceRootTest.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"
#include "tagmanager/tests/TAGHitTestSupport.h"

namespace {

using tagtest::call;
using tagtest::ref;
using tagtest::str;

constexpr int32_t kUri = TAGPValue::EscapeUri;
constexpr int32_t kHtml = TAGPValue::EscapeHtml;

struct Case {
  const char* name;
  std::optional<kw::Value> stored;  // the data layer's "who"; nullopt: absent
  TAGPValuePtr reference;           // what the templates below refer to
  const char* greeting;             // "Hello {{reference}}" as text
  bool held;                        // "x{{reference}}" equals "x": the rule's pixel is queued
};

class TAGRuntimeDefaultsTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Queued hits stay in the store, where the test reads them.
    kw::NetworkReachability::setFlagsForTesting(kw::ReachabilityFlags{0});
    TAGDispatcher::resetForTesting();
  }
  void TearDown() override {
    TAGDispatcher::resetForTesting();
    tag_test::drainDispatcherThread();
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    DeviceRootTest::TearDown();
  }

  // The URLs of the hits the dispatcher holds (those of the earlier cases too).
  static std::vector<std::string> queuedUrls() {
    tag_test::drainDispatcherThread();
    tag_test::Collector<std::vector<std::string>> fetched;
    TAGDispatcher::instance()->store()->fetchHitsWithLimit(
        100, [&](std::optional<std::vector<TAGHit>> hits) {
          std::vector<std::string> urls;
          for (const TAGHit& hit : hits.value_or(std::vector<TAGHit>{}))
            urls.push_back(hit.dispatchURL);
          fetched.add(urls);
        });
    EXPECT_TRUE(fetched.waitFor(1));
    return fetched.values().empty() ? std::vector<std::string>{} : fetched.values()[0];
  }
};

TEST_F(TAGRuntimeDefaultsTest, AbsentNullAndFailingValuesThroughTemplatesEscapingsAndFunctions) {
  const Case cases[] = {
      {"absent", std::nullopt, ref("who"), "", false},
      {"null", kw::Value(), ref("who"), "", false},
      {"empty text", kw::Value(std::string()), ref("who"), "Hello ", true},
      {"text", kw::Value("Ada"), ref("who"), "Hello Ada", false},
      {"absent, URI-escaped", std::nullopt, ref("who", {kUri}), "Hello ", true},
      {"failing", std::nullopt, ref("missing"), "", false},
      {"failing, URI-escaped", std::nullopt, ref("missing", {kUri}), "Hello ", true},
      {"failing, HTML-escaped", std::nullopt, ref("missing", {kHtml}), "", false},
      {"failing, HTML- then URI-escaped", std::nullopt, ref("missing", {kHtml, kUri}), "Hello ",
       true},
      {"failing, URI- then HTML-escaped", std::nullopt, ref("missing", {kUri, kHtml}), "Hello ",
       true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::init();
    if (c.stored) dataLayer->push(kw::dict({{"who", *c.stored}}));
    const std::string pixel = "http://p.localhost/pixel?case=" + std::to_string(i);
    const TAGExpandedRulePtr rule = tagtest::ruleFiring(
        {call("_eq", "",
              {{"arg0", TAGTypes::templateToValue({str("x"), c.reference})}, {"arg1", str("x")}})},
        {call("_img", "", {{"url", str(pixel)}})});
    auto runtime = TAGRuntime::runtimeWithResource(
        tagtest::resourceWith(
            {rule}, {call("_v", "who", {{"name", str("who")}}),
                     call("_c", "greeting",
                          {{"value", TAGTypes::templateToValue({str("Hello "), c.reference})}})}),
        dataLayer, nullptr, nullptr);

    EXPECT_EQ(TAGTypes::text(TAGTypes::valueToString(
                  runtime->evaluateMacroReference("greeting")->value().get())),
              c.greeting);
    runtime->evaluateTags("duz.load");
    const std::vector<std::string> queued = queuedUrls();
    EXPECT_EQ(std::find(queued.begin(), queued.end(), pixel) != queued.end(), c.held);
  }
}

// Every predicate is false over an absent value, however the value reaches it: directly, as
// a template holding it (a copy), or left as it is by an escaping that does not apply. Each
// argument below holds over the present value 0 (its text "0"); an empty second text holds
// over any text, the empty default one included were it not the default.
TEST_F(TAGRuntimeDefaultsTest, EveryPredicateIsFalseOverAnAbsentValueHoweverItArrives) {
  struct Predicate {
    const char* function;
    TAGPValuePtr arg1;
  };
  const Predicate predicates[] = {
      {"_eq", str("0")},
      {"_cn", str("")},
      {"_sw", str("")},
      {"_ew", str("")},
      {"_re", str("")},
      {"_le", tagtest::integer(0)},
      {"_ge", tagtest::integer(0)},
  };
  struct Arrival {
    const char* name;
    TAGPValuePtr arg0;
  };
  const Arrival arrivals[] = {
      {"direct", ref("who")},
      {"in a template", TAGTypes::templateToValue({ref("who")})},
      {"HTML-escaped", ref("who", {kHtml})},
  };
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "absent");
    std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::init();
    if (present) dataLayer->push(kw::dict({{"who", int64_t{0}}}));
    std::vector<TAGExpandedRulePtr> rules;
    std::vector<std::string> pixels;
    for (const Predicate& predicate : predicates) {
      for (const Arrival& arrival : arrivals) {
        pixels.push_back(std::string("http://p.localhost/family?present=") + (present ? "1" : "0") +
                         "&fn=" + predicate.function +
                         "&arrival=" + std::to_string(&arrival - arrivals));
        rules.push_back(tagtest::ruleFiring(
            {call(predicate.function, "", {{"arg0", arrival.arg0}, {"arg1", predicate.arg1}})},
            {call("_img", "", {{"url", str(pixels.back())}})}));
      }
    }
    auto runtime = TAGRuntime::runtimeWithResource(
        tagtest::resourceWith(std::move(rules), {call("_v", "who", {{"name", str("who")}})}),
        dataLayer, nullptr, nullptr);
    runtime->evaluateTags("duz.load");
    const std::vector<std::string> queued = queuedUrls();
    for (const std::string& pixel : pixels) {
      EXPECT_EQ(std::find(queued.begin(), queued.end(), pixel) != queued.end(), present) << pixel;
    }
  }
}

}  // namespace
