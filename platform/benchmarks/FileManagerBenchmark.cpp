// What keeping every path inside the device root costs: reading and atomically writing a
// file through FileManager (the path resolved inside the root; fsync before rename and of
// the folder after it), against plain POSIX calls doing the same on the same host file as
// the baseline. Prints the ratios. A durable write waits for the disk rather than using the
// processor, so the writes run a fixed number of rounds (a processor-time budget took about
// 500 a sample, minutes in all).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDevicePath = "/private/var/mobile/Library/Kernwell2/Info.plist";
const kw::Data kBytes(16 * 1024, 'k');

fs::path benchmarkRoot() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    kw::DeviceRoot::setPath(pattern);
    if (!kw::FileManager::createDirectory("/private/var/mobile/Library/Kernwell2").ok())
      std::abort();
    if (!kw::FileManager::writeAtomically(kDevicePath, kBytes).ok()) std::abort();
    return fs::path(pattern);
  }();
  return root;
}

fs::path hostFile() {
  return benchmarkRoot() / fs::path(kDevicePath).relative_path();
}

void BM_ReadThroughDeviceRoot(benchmark::State& state) {
  benchmarkRoot();
  for (auto _ : state) benchmark::DoNotOptimize(kw::FileManager::contentsAtPath(kDevicePath));
}
BENCHMARK(BM_ReadThroughDeviceRoot);

void BM_ReadBaselinePosix(benchmark::State& state) {
  const std::string path = hostFile().string();
  kw::Data buffer(kBytes.size());
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
    ::close(fd);
  }
}
BENCHMARK(BM_ReadBaselinePosix);

void BM_AtomicWriteThroughDeviceRoot(benchmark::State& state) {
  benchmarkRoot();
  for (auto _ : state)
    benchmark::DoNotOptimize(kw::FileManager::writeAtomically(kDevicePath, kBytes));
}
BENCHMARK(BM_AtomicWriteThroughDeviceRoot)->Iterations(250);

// The same durable replacement done by hand: temporary file, fsync, rename, and the folder
// flushed so that the rename survives a power loss too.
void BM_AtomicWriteBaselinePosix(benchmark::State& state) {
  const std::string path = hostFile().string();
  const std::string folder = hostFile().parent_path().string();
  const std::string temporary = path + ".tmp";
  for (auto _ : state) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, kBytes.data(), kBytes.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), path.c_str());
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
}
BENCHMARK(BM_AtomicWriteBaselinePosix)->Iterations(250);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ReadThroughDeviceRoot", "BM_ReadBaselinePosix", "read: device root / plain POSIX", 1.5},
       {"BM_AtomicWriteThroughDeviceRoot/iterations:250",
        "BM_AtomicWriteBaselinePosix/iterations:250", "durable write: device root / by hand",
        1.2}});
  std::error_code ignored;
  fs::remove_all(benchmarkRoot(), ignored);
  return 0;
}
