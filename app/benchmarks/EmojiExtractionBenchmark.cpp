// What preparing the emoji preview of a large emoji font costs: the detail button's whole
// file work (read the font, search every signature, write 423 images into a fresh folder
// and put it in the scratch folder's place) against reading the same font and writing the
// same images plainly with POSIX calls. A plain read of the font is printed for reference.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/swapmode/EmojiPreviewImages.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/FileDescriptor.h"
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

std::shared_ptr<Font> benchmarkFont() {
  static const std::shared_ptr<Font> font = [] {
    std::string pattern = (fs::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    kw::DeviceRoot::setPath(pattern);
    const std::string folder = Font::getPathFromType(fontengine::kFontTypeEmoji) + "/Large.font";
    if (!kw::FileManager::createDirectory(folder).ok()) std::abort();
    if (!kw::FileManager::writeAtomically(folder + "/AppleColorEmoji@2x.ttf", largeEmojiFont())
             .ok()) {
      std::abort();
    }
    return std::make_shared<Font>("Large", fontengine::kFontTypeEmoji);
  }();
  return font;
}

fs::path hostPath(std::string_view devicePath) {
  auto path = kw::DeviceRoot::hostPath(devicePath);
  if (!path) std::abort();
  return path.value();
}

// The whole file, read with one descriptor.
std::string readWhole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  struct stat st {};
  ::fstat(fd, &st);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n <= 0) std::abort();
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

void BM_PrepareEmojiPreview(benchmark::State& state) {
  auto font = benchmarkFont();
  for (auto _ : state) {
    if (!prepareEmojiPreviewImages(font)) state.SkipWithError("preparation failed");
  }
  auto written = kw::FileManager::contentsOfDirectory(kEmojiPreviewFolder);
  state.counters["images"] = written ? static_cast<double>(written.value().size()) : 0;
}
BENCHMARK(BM_PrepareEmojiPreview)->Unit(benchmark::kMillisecond);

// The same font read and the same 423 images written with open, write and close into an
// emptied folder; where the images lie in the font is found once, outside the timing.
void BM_ReadAndWriteImagesPlainly(benchmark::State& state) {
  auto font = benchmarkFont();
  const fs::path source = hostPath(font->mainFileFullpath());
  const fs::path folder = hostPath(kEmojiPreviewFolder).parent_path() / "Baseline";
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> images;
  {
    const std::string bytes = readWhole(source);
    std::vector<size_t> signatures;
    for (size_t at = bytes.find("PNG"); at != std::string::npos; at = bytes.find("PNG", at + 3)) {
      signatures.push_back(at);
    }
    for (uint64_t n = kFirstEmojiPreviewImage;
         n <= kLastEmojiPreviewImage && 2 * n - 1 < signatures.size(); ++n) {
      const size_t a = signatures[2 * n - 2];
      const size_t b = signatures[2 * n - 1];
      images.push_back({std::to_string(n) + ".png", {a - 1, b - a - 1}});
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    state.ResumeTiming();
    const std::string bytes = readWhole(source);
    for (const auto& [name, range] : images) {
      int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || !kw::writeAll(fd, bytes.data() + range.first, range.second)) {
        state.SkipWithError("write failed");
      }
      ::close(fd);
    }
  }
  state.counters["images"] = static_cast<double>(images.size());
}
BENCHMARK(BM_ReadAndWriteImagesPlainly)->Unit(benchmark::kMillisecond);

void BM_ReadEmojiFontBaseline(benchmark::State& state) {
  auto font = benchmarkFont();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kw::FileManager::contentsAtPath(font->mainFileFullpath()));
  }
}
BENCHMARK(BM_ReadEmojiFontBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_PrepareEmojiPreview", "BM_ReadAndWriteImagesPlainly",
        "emoji preview extraction / read of the font and plain writes of the images", 3.0},
       {"BM_PrepareEmojiPreview", "BM_ReadEmojiFontBaseline",
        "emoji preview extraction / plain read of the font (reference)"}});
  std::error_code ignored;
  fs::remove_all(kw::DeviceRoot::path(), ignored);
  return 0;
}
