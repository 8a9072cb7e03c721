// The device part of every ad request: GADDevice::parameters() on the main thread, beside the
// same dictionary built from literals, in the same run.
#include <benchmark/benchmark.h>

#include "ads/core/device/GADDevice.h"
#include "platform/foundation/Value.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

void BM_DeviceParameters(benchmark::State& state) {
  GADDevice& device = GADDevice::currentDevice();
  (void)device.parameters();  // the stable facts are read once, as in a running application
  for (auto _ : state) {
    kw::Dictionary parameters = device.parameters();
    benchmark::DoNotOptimize(parameters);
  }
}
BENCHMARK(BM_DeviceParameters);

void BM_SameDictionaryFromLiterals(benchmark::State& state) {
  for (auto _ : state) {
    kw::Dictionary parameters = kw::dict({
        {"ios_metadata", kw::Dictionary()},
        {"app_name", "iphone."},
        {"platform", "iPhone"},
        {"submodel", "iPhone14,5"},
        {"hl", "en"},
        {"u_audio", "1"},
        {"u_so", "p"},
        {"u_sd", "3"},
        {"u_w", "390"},
        {"u_h", "844"},
        {"cap_bs", 3},
        {"cap_noiap", "0"},
    });
    benchmark::DoNotOptimize(parameters);
  }
}
BENCHMARK(BM_SameDictionaryFromLiterals);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_DeviceParameters", "BM_SameDictionaryFromLiterals",
        "device parameters / the same dictionary from literals", 10}});
  return 0;
}
