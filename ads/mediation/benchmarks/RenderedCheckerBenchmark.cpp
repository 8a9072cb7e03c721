// One rendering check's colour share: percentOfImage on banner bitmaps at scale 2, beside the
// plain loop counting equal 4-byte pixels as words over the same bitmap, in the same run.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "ads/mediation/GADMWebViewRenderedChecker.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/PixelBenchmarks.h"

namespace {

// A bitmap of `width` × `height` points at scale 2, one pixel in nine painted red.
kw::RGBABitmap bannerBitmap(size_t width, size_t height) {
  kw::RGBABitmap bitmap(width * 2, height * 2);
  for (size_t i = 0; i < bitmap.width * bitmap.height; i += 9) {
    bitmap.pixels[i * 4] = 255;
    bitmap.pixels[i * 4 + 3] = 255;
  }
  return bitmap;
}

void BM_PercentOfImage(benchmark::State& state) {
  const kw::RGBABitmap bitmap = bannerBitmap(state.range(0), state.range(1));
  const kw::UIColor color = kw::UIColor::clearColor();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GADMWebViewRenderedChecker::percentOfImage(bitmap, color));
  }
}
BENCHMARK(BM_PercentOfImage)->Args({320, 50})->Args({728, 90});

void BM_CountEqualPixels(benchmark::State& state) {
  const kw::RGBABitmap bitmap = bannerBitmap(state.range(0), state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kw::testing::countEqualPixelsPlainLoop(
        bitmap.pixels.data(), bitmap.width * bitmap.height, {0, 0, 0, 0}));
  }
}
BENCHMARK(BM_CountEqualPixels)->Args({320, 50})->Args({728, 90});

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_PercentOfImage/320/50", "BM_CountEqualPixels/320/50",
        "colour share / word-compare count, 320x50 at scale 2", 1.5},
       {"BM_PercentOfImage/728/90", "BM_CountEqualPixels/728/90",
        "colour share / word-compare count, 728x90 at scale 2", 1.5}});
  return 0;
}
