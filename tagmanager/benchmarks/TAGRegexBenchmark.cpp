// "_re" on a 1 KiB subject (its argument conversions, the pattern cache, the limited search)
// against ICU matching the same precompiled pattern directly, with one matcher over the
// subject already in ICU's text form.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/testing/BenchmarkRatio.h"
#include "tagmanager/functions/TAGPredicate.h"

namespace {

// A page path of 1 KiB whose one match lies at its end.
const std::string& subject() {
  static const std::string text = [] {
    std::string path = "/shop";
    while (path.size() < 1000) path += "/aisle-" + std::to_string(path.size());
    path.resize(1000);
    return path + "/checkout/12345/done";
  }();
  return text;
}

constexpr const char* kPattern = "checkout/(\\d+)/(done|failed)$";

TAGPValuePtr text(const std::string& value) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(value)));
}

void BM_RegexPredicate(benchmark::State& state) {
  TAGRegex regex;
  const TAGFunctionCallImplementation::Arguments arguments{{"arg0", text(subject())},
                                                           {"arg1", text(kPattern)}};
  for (auto _ : state) {
    const TAGPValuePtr result = regex.evaluate(arguments).value();
    if (!result->boolean()) state.SkipWithError("no match");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RegexPredicate);

void BM_RegexIcuDirect(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPattern), 0, parseError, status));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(subject());
  for (auto _ : state) {
    matcher->reset(input);
    const bool found = matcher->find(status);
    if (!found) state.SkipWithError("no match");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RegexIcuDirect);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv, {{"BM_RegexPredicate", "BM_RegexIcuDirect", "_re on 1 KiB / ICU direct", 1.5}});
  return 0;
}
