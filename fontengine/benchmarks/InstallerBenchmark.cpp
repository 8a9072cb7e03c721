// What a real apply of all twelve slots costs with large font files (about 2 MB each):
// backing up each system file, writing its replacement beside it, flushing it and renaming
// it into place, saving the state and clearing the caches. The baseline is what copying the
// same files durably needs at least: each file copied with copy_file_range into a new file
// beside its destination, flushed and renamed over it, and the folder flushed once. A plain
// `cp` of the same files (no flush) is printed for reference.
//
// Each runs a fixed number of rounds: the time goes to waiting for the disk and to `cp` in a
// child process, which a processor-time budget does not see (it ran a hundred `cp` rounds per
// sample, minutes in all).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const fs::path maker = repository() / "tools/make-font.py";
    if (!fs::exists(maker)) {
      std::fprintf(stderr,
                   "cannot find the font maker %s (set KERNWELL_SOURCE_DIR to the source "
                   "tree)\n",
                   maker.c_str());
      std::exit(1);
    }
    std::string command =
        "/usr/bin/python3 '" + maker.string() + "' --manifest '" + manifestPath.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the font maker failed: %s\n", command.c_str());
      std::exit(1);
    }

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
BENCHMARK(BM_ApplyAllSlots)->Unit(benchmark::kMillisecond)->Iterations(4);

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
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(4);

bool copyWhole(int in, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// The same files copied durably by hand into one folder, replacing the copies of the last
// round as the installer replaces the system files.
void BM_DurableCopyBaseline(benchmark::State& state) {
  const Bench& b = bench();
  const fs::path folder = b.root / "durable-scratch";
  fs::create_directories(folder);
  for (auto _ : state) {
    for (const std::string& source : b.sources) {
      const fs::path target = folder / fs::path(source).filename();
      const fs::path temporary = folder / ("." + fs::path(source).filename().string() + ".new");
      int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (in < 0 || out < 0 || !copyWhole(in, out) || ::fsync(out) != 0 ||
          ::rename(temporary.c_str(), target.c_str()) != 0) {
        state.SkipWithError("durable copy failed");
      }
      ::close(in);
      ::close(out);
    }
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
  }
  state.counters["files"] = static_cast<double>(b.sources.size());
}
BENCHMARK(BM_DurableCopyBaseline)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ApplyAllSlots/iterations:4", "BM_DurableCopyBaseline/iterations:4",
        "apply of all twelve slots / the same files copied and made durable", 1.3},
       {"BM_ApplyAllSlots/iterations:4", "BM_CopyWithCp/iterations:4",
        "apply of all twelve slots / plain cp of the same files (reference)"}});
  std::error_code ignored;
  fs::remove_all(bench().root, ignored);
  return 0;
}
