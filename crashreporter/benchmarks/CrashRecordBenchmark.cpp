// Writing a whole crash record, from the signal to the closed file, in a process with fifty
// threads and a hundred loaded images, against the baseline of writing the same bytes with
// one write(2). Prints the ratio. Everything a benchmark needs is made before any runs, so
// they may run in any order.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "crashreporter/capture/CLSCrashRecord.h"
#include "crashreporter/capture/CLSThreadList.h"
#include "crashreporter/setup/CLSBinaryImagesSetup.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSUserDataSetup.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/BenchmarkRatio.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThreads = 50;
constexpr size_t kImages = 100;

struct Process {
  fs::path directory;
  std::string record, marker, baseline;
  std::string recordBytes;  // a record written at set-up: the baseline writes as many bytes
  std::vector<std::shared_ptr<kw::Thread>> threads;
  uint8_t identifiers[kImages][16] = {};
};

// Stands in for the crash handler: writes the record from inside a real signal, then returns.
void writeRecordOnSignal(int, siginfo_t* info, void* userContext) {
  CLSCrashRecordWrite(nullptr, 0, info, userContext);
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Process& process() {
  static Process* shared = [] {
    auto* p = new Process;
    p->directory = fs::temp_directory_path() / ("kw-crash-bench-" + std::to_string(getpid()));
    fs::create_directories(p->directory);
    p->record = (p->directory / "bench.clsrecord").string();
    p->marker = (p->directory / "crash_marker").string();
    p->baseline = (p->directory / "baseline").string();
    CLSContextParameters parameters;
    parameters.recordPath = p->record.c_str();
    parameters.markerPath = p->marker.c_str();
    // No user log: each pass would otherwise find it already moved and log that.
    CLSContextInitialize(parameters);
    for (int i = 0; i < 16; ++i) CLSCustomKeySet("a value", ("key " + std::to_string(i)).c_str());

    // Images past those really loaded, so the record lists a hundred.
    for (size_t i = CLSBinaryImageListCount(); i < kImages; ++i) {
      for (int b = 0; b < 16; ++b) p->identifiers[i][b] = static_cast<uint8_t>(i + b);
      const std::string path = "/usr/lib/libbench" + std::to_string(i) + ".so";
      CLSBinaryImage image{
          path.c_str(), 0x700000000000 + i * 0x100000, 0x80000, 0, p->identifiers[i], nullptr};
      CLSBinaryImageListInsert(image);
    }
    // The calling thread and 49 more, waiting in their run loops as an application's do.
    for (int i = 1; i < kThreads; ++i) {
      p->threads.push_back(kw::Thread::start("bench-" + std::to_string(i)));
    }
    struct sigaction action {};
    action.sa_sigaction = &writeRecordOnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    // One record before any benchmark runs: the baseline needs its size whichever runs first
    // (interleaved repetitions run in random order).
    raise(SIGUSR2);
    p->recordBytes = contentsOf(p->record);
    if (p->recordBytes.empty()) {
      std::fprintf(stderr, "CrashRecordBenchmark: no record was written\n");
      std::exit(1);
    }
    return p;
  }();
  return *shared;
}

void BM_CrashRecordFromSignal(benchmark::State& state) {
  process();
  for (auto _ : state) raise(SIGUSR2);
}
BENCHMARK(BM_CrashRecordFromSignal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The part of the record spent stopping the other threads and letting them go.
void BM_StopAndResumeThreads(benchmark::State& state) {
  process();
  for (auto _ : state) {
    CLSProcessContext context;
    CLSProcessContextInitialize(&context, 0, nullptr, nullptr, 0);
    CLSProcessSuspendThreads(&context);
    CLSProcessResumeThreads(&context);
  }
}
BENCHMARK(BM_StopAndResumeThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SameBytesInOneWrite(benchmark::State& state) {
  Process& p = process();
  const std::string& record = p.recordBytes;
  for (auto _ : state) {
    const int fd = open(p.baseline.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(write(fd, record.data(), record.size()));
    close(fd);
  }
  state.counters["bytes"] = static_cast<double>(record.size());
}
BENCHMARK(BM_SameBytesInOneWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string label = "crash record (" + std::to_string(kThreads) + " threads, " +
                            std::to_string(kImages) + " images) / one write of its bytes";
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_CrashRecordFromSignal/real_time", "BM_SameBytesInOneWrite/real_time", label, 20}});
  Process& p = process();
  p.threads.clear();  // stops their run loops and joins
  std::error_code ignored;
  fs::remove_all(p.directory, ignored);
  return 0;
}
