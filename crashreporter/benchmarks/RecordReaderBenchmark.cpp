// What reading a crash record back costs: CLSCrashFile's reader over a record of a busy
// process (50 threads of 40 frames, 300 images), against nlohmann-json parsing the same lines
// as the baseline. Prints the ratio (goal: no slower than the general parser, since the
// reader knows the record's few shapes).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "crashreporter/CLSCrashFile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

namespace fs = std::filesystem;

// Given to the reader as a path under the device root that benchmarkRoot sets, where benchmarkRoot
// writes this file.
constexpr const char* kRecordPath = "/records/busy.clsrecord";

// Copies the sample record line by line, swapping its threads line and its binary-images line for
// the generated ones; every other line is kept.
std::string busyRecord() {
  std::ostringstream threads;
  threads << "{\"threads\":[";
  for (int t = 0; t < 50; ++t) {
    threads << (t ? ",[" : "[");
    // There are 40 frames for each of 50 threads, 2000 in all. Frame f has address 4295000000 +
    // 16f, so f = 2 gives 4295000032.
    for (int f = 0; f < 40; ++f)
      threads << (f ? "," : "") << "{\"address\":" << 4295000000 + f * 16 << "}";
    threads << "]";
  }
  threads << "],\"crashed_thread\":7,\"thread_count\":50}";
  std::ostringstream images;
  images << "{\"binary_images\":[";
  for (int i = 0; i < 300; ++i) {
    // Images sit 65536 bytes apart, which is their size, so none overlap: image 1 starts at
    // 4295065536.
    images << (i ? "," : "") << "{\"path\":\"/usr/lib/libimage" << i
           << ".dylib\",\"uuid\":\"00112233445566778899aabbccddeeff\",\"address\":"
           << 4295000000 + i * 65536 << ",\"size\":65536}";
  }
  images << "]}";

  // A set, non-empty KERNWELL_SOURCE_DIR wins over the build's KERNWELL_BENCHMARK_SOURCE_DIR.
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  const std::string path = std::string(source && *source ? source : KERNWELL_BENCHMARK_SOURCE_DIR) +
                           "/crashreporter/fuzz/corpus/crash_record_fuzzer/complete.clsrecord";
  std::ifstream seed(path);
  std::string text;
  for (std::string line; std::getline(seed, line);) {
    if (line.rfind("{\"threads\":", 0) == 0) line = threads.str();
    if (line.rfind("{\"binary_images\":", 0) == 0) line = images.str();
    text += line + "\n";
  }
  // Empty text means the sample was missing or empty, and the process exits before any benchmark
  // runs.
  if (text.empty()) {
    std::fprintf(stderr,
                 "cannot read the sample crash record %s (set KERNWELL_SOURCE_DIR to the "
                 "source tree)\n",
                 path.c_str());
    std::exit(1);
  }
  return text;
}

fs::path benchmarkRoot() {
  // The folder is made once, by the first caller, so both benchmarks share it and main's later
  // call finds the same folder to remove.
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    kw::DeviceRoot::setPath(pattern);
    fs::create_directories(fs::path(pattern) / "records");
    std::ofstream(fs::path(pattern) / "records/busy.clsrecord") << busyRecord();
    return fs::path(pattern);
  }();
  return root;
}

void BM_ReadRecordWithCrashFile(benchmark::State& state) {
  benchmarkRoot();
  for (auto _ : state) {
    kw::Dictionary data = CLSCrashFile::parse(kRecordPath);
    // A count other than 21 marks the run as an error, so a read that stops early is not timed as
    // a fast one.
    if (data.at("file_lines") != kw::Value(21))
      state.SkipWithError("the record did not read whole");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_ReadRecordWithCrashFile);

void BM_ReadRecordBaselineJson(benchmark::State& state) {
  const fs::path path = benchmarkRoot() / "records/busy.clsrecord";
  for (auto _ : state) {
    std::ifstream in(path);
    nlohmann::json merged;
    // Each line is one JSON object; update merges their top-level keys into one, with a later
    // line's key replacing an earlier one's.
    for (std::string line; std::getline(in, line);) merged.update(nlohmann::json::parse(line));
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_ReadRecordBaselineJson);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(argc, argv,
                                       {{"BM_ReadRecordWithCrashFile", "BM_ReadRecordBaselineJson",
                                         "record read: crash file reader / nlohmann-json", 1}});
  std::error_code ignored;
  fs::remove_all(benchmarkRoot(), ignored);
  return 0;
}
