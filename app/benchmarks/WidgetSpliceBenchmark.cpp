// What putting a font source between a widget's markers costs on a huge page: 64 MiB of
// slashes (each one starts a possible marker, the slowest text for the search) between two
// marker pairs, against the least any splice does, one search for the end marker and one copy
// of the text. A search that went back over the text would show here as a ratio in the
// thousands.
#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/cydget/WidgetHtml.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

constexpr size_t kFillerBytes = size_t{64} << 20;
constexpr std::string_view kSource = "src: url('/Library/Kernwell/Ming.font/Ming.ttc');";

const std::string& hugePage() {
  static const std::string page = "<style>/* Kernwell { */src: url('old');/* } */" +
                                  std::string(kFillerBytes, '/') +
                                  "/* KERNWELL { *//* } */</style>";
  return page;
}

void BM_SpliceHugeWidgetPage(benchmark::State& state) {
  const std::string& page = hugePage();
  for (auto _ : state) {
    WidgetSplice splice = spliceWidgetFontSource(page, kSource);
    if (splice.completePairs != 2) state.SkipWithError("the pairs were not found");
    benchmark::DoNotOptimize(splice.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SpliceHugeWidgetPage)->Unit(benchmark::kMillisecond);

void BM_FindAndCopyBaseline(benchmark::State& state) {
  const std::string& page = hugePage();
  for (auto _ : state) {
    std::string copy(page);
    benchmark::DoNotOptimize(std::string_view(copy).find("/* KERNWELL { */"));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FindAndCopyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_SpliceHugeWidgetPage", "BM_FindAndCopyBaseline",
        "widget splice of a 64 MiB page / one search and one copy of it", 3.0}});
  return 0;
}
