// The rendering check's colour share on full-screen bitmaps (an interstitial's web view at
// scale 2 and 3), beside the plain loop counting pixels equal to the reference colour as words
// over the same buffer, in the same run; a loop comparing byte by byte is timed for reference.
// Half the pixels are the opaque reference colour, so no loop can stop early or skip whole runs.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "ads/creative/GADWebViewRenderedChecker.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/PixelBenchmarks.h"
#include "platform/web/UIWebView.h"

namespace {

constexpr uint8_t kReference[4] = {255, 255, 255, 255};  // opaque white

// A 390 x 844 point screen at `scale`; every other pixel white, the rest a dark grey.
kw::RGBABitmap fullScreenBitmap(int scale) {
  kw::RGBABitmap bitmap(390 * scale, 844 * scale);
  for (size_t i = 0; i < bitmap.width * bitmap.height; ++i) {
    const uint8_t grey = i % 2 == 0 ? 255 : 40;
    bitmap.pixels[i * 4] = grey;
    bitmap.pixels[i * 4 + 1] = grey;
    bitmap.pixels[i * 4 + 2] = grey;
    bitmap.pixels[i * 4 + 3] = 255;
  }
  return bitmap;
}

void BM_PercentOfImageFullScreen(benchmark::State& state) {
  const kw::RGBABitmap bitmap = fullScreenBitmap(static_cast<int>(state.range(0)));
  const kw::UIColor white = kw::UIColor::whiteColor();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GADWebViewRenderedChecker::percentOfImageOfColor(bitmap, white));
  }
}
BENCHMARK(BM_PercentOfImageFullScreen)->Arg(2)->Arg(3);

void BM_ByteCompareFullScreen(benchmark::State& state) {
  const kw::RGBABitmap bitmap = fullScreenBitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t equal = 0;
    const uint8_t* pixel = bitmap.pixels.data();
    for (size_t i = 0; i < bitmap.width * bitmap.height; ++i, pixel += 4) {
      equal += pixel[0] == kReference[0] && pixel[1] == kReference[1] &&
               pixel[2] == kReference[2] && pixel[3] == kReference[3];
    }
    benchmark::DoNotOptimize(static_cast<double>(equal) /
                             static_cast<double>(bitmap.width * bitmap.height));
  }
}
BENCHMARK(BM_ByteCompareFullScreen)->Arg(2)->Arg(3);

void BM_WordCompareFullScreen(benchmark::State& state) {
  const kw::RGBABitmap bitmap = fullScreenBitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const size_t equal = kw::testing::countEqualPixelsPlainLoop(
        bitmap.pixels.data(), bitmap.width * bitmap.height,
        {kReference[0], kReference[1], kReference[2], kReference[3]});
    benchmark::DoNotOptimize(static_cast<double>(equal) /
                             static_cast<double>(bitmap.width * bitmap.height));
  }
}
BENCHMARK(BM_WordCompareFullScreen)->Arg(2)->Arg(3);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_PercentOfImageFullScreen/2", "BM_WordCompareFullScreen/2",
        "colour share / word-compare count, full screen at scale 2", 1.5},
       {"BM_PercentOfImageFullScreen/3", "BM_WordCompareFullScreen/3",
        "colour share / word-compare count, full screen at scale 3", 1.5},
       {"BM_PercentOfImageFullScreen/2", "BM_ByteCompareFullScreen/2",
        "colour share / byte compare, full screen at scale 2 (reference)"},
       {"BM_PercentOfImageFullScreen/3", "BM_ByteCompareFullScreen/3",
        "colour share / byte compare, full screen at scale 3 (reference)"}});
  return 0;
}
