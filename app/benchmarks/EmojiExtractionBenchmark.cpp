// What cutting the preview images out of a large emoji font costs: the whole extraction
// (read the file, search every signature, write 423 images atomically) against a plain read
// of the same file through the device root as the baseline. Prints the ratio.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "app/swapmode/EmojiPreviewImages.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImages = 2400;
constexpr size_t kImageBytes = 12 * 1024;

// A colour font of kImages PNG glyphs of kImageBytes each: about 29 MiB.
std::string largeEmojiFont() {
  std::string bytes = "sbix";
  const std::string body(kImageBytes - 16, 'e');
  for (size_t i = 0; i < kImages; ++i) {
    bytes += std::string("\0\0\0\0png ", 8);
    bytes += "\x89PNG\r\n\x1a\n" + body + "IEND\xae\x42\x60\x82";
  }
  return bytes;
}

const Font& benchmarkFont() {
  static const Font* font = [] {
    std::string pattern = (fs::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    kw::DeviceRoot::setPath(pattern);
    const std::string folder = Font::getPathFromType(fontengine::kFontTypeEmoji) + "/Large.font";
    if (!kw::FileManager::createDirectory(folder).ok()) std::abort();
    if (!kw::FileManager::writeAtomically(folder + "/AppleColorEmoji@2x.ttf", largeEmojiFont())
             .ok()) {
      std::abort();
    }
    if (!kw::FileManager::createDirectory(std::string(kEmojiPreviewFolder)).ok()) std::abort();
    return new Font("Large", fontengine::kFontTypeEmoji);
  }();
  return *font;
}

void BM_ExtractEmojiImages(benchmark::State& state) {
  const Font& font = benchmarkFont();
  for (auto _ : state) {
    if (!extractImagesFromEmojiTtf(font)) state.SkipWithError("extraction failed");
  }
}
BENCHMARK(BM_ExtractEmojiImages)->Unit(benchmark::kMillisecond);

void BM_ReadEmojiFontBaseline(benchmark::State& state) {
  const Font& font = benchmarkFont();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kw::FileManager::contentsAtPath(font.mainFileFullpath()));
  }
}
BENCHMARK(BM_ReadEmojiFontBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(argc, argv,
                                       {{"BM_ExtractEmojiImages", "BM_ReadEmojiFontBaseline",
                                         "emoji extraction / plain read of the font"}});
  std::error_code ignored;
  fs::remove_all(kw::DeviceRoot::path(), ignored);
  return 0;
}
