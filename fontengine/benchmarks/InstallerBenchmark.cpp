// What a real apply of all twelve slots costs with large font files (about 2 MB each):
// backing up each system file, writing its replacement beside it and renaming it into place,
// saving the state and clearing the caches, against a plain `cp` of the same source files in
// the same run. Prints the ratio; the installer aims to stay within 1.5 times of `cp`.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/Utilities.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/process/Process.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPadBytes = 2 * 1024 * 1024;
constexpr const char* kFontName = "Bench";

struct Bench {
  fs::path root;
  std::vector<std::string> sources;  // host paths of every file an apply copies
  fs::path scratch;                  // where `cp` copies them
};

// The source tree that holds tools/make-font.py: KERNWELL_SOURCE_DIR, else the tree the
// program was built from.
fs::path repository() {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  return source && *source ? fs::path(source) : fs::path(KERNWELL_BENCHMARK_SOURCE_DIR);
}

std::string jsonQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string fontEntry(const fs::path& path, const std::string& family, const std::string& name,
                      const char* source) {
  return "{\"path\":" + jsonQuoted(path.string()) + ",\"pad\":" + std::to_string(kPadBytes) +
         ",\"faces\":[[" + jsonQuoted(source) + "," + jsonQuoted(family) + "," + jsonQuoted(name) +
         "]]}";
}

// A device root with a stock font for every slot file and the user font "Bench" supplying
// every one of them under its system name, all made by tools/make-font.py.
const Bench& bench() {
  static const Bench made = [] {
    Bench b;
    std::string pattern = (fs::temp_directory_path() / "kernwell-install-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    b.root = pattern;
    b.scratch = b.root / "cp-scratch";
    fs::create_directories(b.scratch);
    kw::DeviceRoot::setPath(b.root);
    kw::DeviceProfile profile;
    profile.systemVersion = "8.1";
    kw::DeviceProfile::setCurrent(profile);

    std::string manifest = "[";
    for (size_t index = 0; index < fontengine::kSlotCount; ++index) {
      fontengine::Slot slot = fontengine::slotAt(index, {profile.model, profile.systemVersion});
      std::string folder = slot.fontType == fontengine::kFontTypeBasic
                               ? std::string(fontengine::kUserFontsFolder)
                               : Font::getPathFromType(slot.fontType) + "/";
      for (const fontengine::SlotFile& file : slot.files) {
        fs::path system =
            b.root / fs::path(std::string(fontengine::kSystemFontCacheFolder) + file.fileName)
                         .relative_path();
        fs::path user =
            b.root / fs::path(folder + kFontName + ".font/" + file.fileName).relative_path();
        if (manifest.size() > 1) manifest += ",";
        manifest += fontEntry(system, file.expectedFamily, "Stock", "DejaVuSerif.ttf") + ",";
        manifest += fontEntry(user, file.expectedFamily + " Bench", "Bench", "DejaVuSans.ttf");
        b.sources.push_back(user.string());
      }
    }
    manifest += "]";
    fs::path manifestPath = b.root / "manifest.json";
    std::ofstream(manifestPath) << manifest;
    std::string command = "/usr/bin/python3 '" + (repository() / "tools/make-font.py").string() +
                          "' --manifest '" + manifestPath.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();

    // The respring would end the process; here it only records its commands.
    kw::setTerminationHandler([](const std::string&) {});
    Utilities::utilities()->backupOriginalFonts();  // the one-time stock copies
    return b;
  }();
  return made;
}

void BM_ApplyAllSlots(benchmark::State& state) {
  bench();
  auto installer = FontsInstallerManager::fontsInstallerManager();
  installer->applyFontsArray(std::vector<std::string>(fontengine::kSlotCount, kFontName), false);
  auto utilities = Utilities::utilities();
  for (auto _ : state) {
    utilities->backupOriginalFonts();
    benchmark::DoNotOptimize(installer->applyFonts(false));
    if (!installer->errors().empty()) state.SkipWithError(installer->errors().c_str());
  }
  state.counters["files"] = static_cast<double>(bench().sources.size());
}
BENCHMARK(BM_ApplyAllSlots)->Unit(benchmark::kMillisecond);

// The same files copied by one plain `cp` into an empty folder of the same file system (the
// installer, too, writes new files rather than into old ones).
void BM_CopyWithCp(benchmark::State& state) {
  const Bench& b = bench();
  std::string command = "cp --target-directory='" + b.scratch.string() + "'";
  for (const std::string& source : b.sources) command += " '" + source + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(b.scratch);
    fs::create_directories(b.scratch);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.counters["files"] = static_cast<double>(b.sources.size());
}
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ApplyAllSlots", "BM_CopyWithCp",
        "apply of all twelve slots / cp of the same files (goal: 1.5 or less)"}});
  std::error_code ignored;
  fs::remove_all(bench().root, ignored);
  return 0;
}
