// Building the catalogue over a large device root, beside a plain walk of the same tree.
//
// The root holds 2,000 font folders spread over the ten script folders (each with one font
// file, so the emoji check has something to list) and 200 lock-screen widgets, half of them
// marked for rewriting. The baseline walks the same tree with std::filesystem and touches
// every entry once: the catalogue cannot list less than that. The ratio of the two is printed
// at the end of the run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/DeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFontFolders = 2000;
constexpr int kWidgets = 200;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The device root of the run, made once.
const fs::path& benchmarkRoot() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::path root(pattern);
    const char* mainFiles[] = {"Georgia.ttf",
                               "GeezaPro.ttf",
                               "STHeiti-Light.ttc",
                               "ArialHB.ttc",
                               "HiraginoKakuGothicW1.ttc",
                               "KhmerSangamMN.ttf",
                               "Thonburi.ttc",
                               "AppleColorEmoji.ttf",
                               "",
                               "AppleSDGothic.otf"};
    for (int i = 0; i < kFontFolders; ++i) {
      const uint64_t type = static_cast<uint64_t>(i % 10);
      fs::path folder = root / fs::path(Font::getPathFromType(type)).relative_path();
      if (type == 8) {
        writeText(folder / ("Single" + std::to_string(i) + ".ttf"), "font");
      } else {
        writeText(folder / ("Font" + std::to_string(i) + ".font") / mainFiles[type], "font");
      }
    }
    const std::string page(2000, 'x');
    for (int i = 0; i < kWidgets; ++i) {
      std::string marked = i % 2 ? "/* Kernwell { */ @font-face {} /* } */" : "";
      writeText(root / "System/Library/LockCydgets" / ("W" + std::to_string(i) + ".cydget") /
                    "index.html",
                "<html><style>" + page + marked + "</style></html>");
    }
    kw::DeviceRoot::setPath(root);
    return root;
  }();
  return root;
}

void BM_BuildCatalogue(benchmark::State& state) {
  benchmarkRoot();
  size_t fonts = 0;
  for (auto _ : state) {
    DataProvider::resetForTesting();
    PersistentDataManager::resetForTesting();
    auto catalogue = DataProvider::dataProvider();
    fonts = catalogue->availableLockscreenFonts().size() + catalogue->availableEmojiFonts().size();
    benchmark::DoNotOptimize(catalogue->availableCydgets().size());
  }
  state.counters["fonts"] = static_cast<double>(fonts);
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMillisecond);

void BM_PlainDirectoryWalk(benchmark::State& state) {
  const fs::path& root = benchmarkRoot();
  size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      benchmark::DoNotOptimize(entry.is_directory());
      ++entries;
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_PlainDirectoryWalk)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each one's time per iteration for the ratio.

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv, {{"BM_BuildCatalogue", "BM_PlainDirectoryWalk", "catalogue / plain walk", 2.0}});
  std::error_code ignored;
  fs::remove_all(benchmarkRoot(), ignored);
  return 0;
}
