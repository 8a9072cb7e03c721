// Writing a whole crash record, from the signal to the closed file, in a process with fifty
// threads and a hundred loaded images, against two baselines in the same run: writing the
// same bytes to a new file in the same folder with one write(2), and the physical part of a
// record, the same threads stopped with their registers collected (nothing unwound, nothing
// read of their stacks) plus that one write. Each runs with its files on the disk of the
// temporary folder and in memory (/dev/shm). Every record and baseline file is new, as a
// crash's record is: a file system may flush a file cut back from holding data when it closes,
// which would time the disk instead of the writer. Prints the ratios. Everything a benchmark
// needs is made before any runs, so they may run in any order.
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

// Where a benchmark's files go: the temporary folder's disk, or memory.
enum Place : int64_t { kOnDisk = 0, kInMemory = 1 };

struct Process {
  fs::path directory;
  fs::path disk, memory;  // the two folders; "place" in `directory` links to the one in use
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
    p->disk = p->directory / "disk";
    p->memory = fs::path("/dev/shm") / p->directory.filename();
    fs::create_directories(p->disk);
    fs::create_directories(p->memory);
    fs::create_directory_symlink(p->disk, p->directory / "place");
    p->record = (p->directory / "place/bench.clsrecord").string();
    p->marker = (p->directory / "place/crash_marker").string();
    p->baseline = (p->directory / "place/baseline").string();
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

// Points "place" at the folder of `place`; untimed, before a benchmark's runs.
Process& processWithFilesIn(int64_t place) {
  Process& p = process();
  const fs::path link = p.directory / "place";
  fs::remove(link);
  fs::create_directory_symlink(place == kInMemory ? p.memory : p.disk, link);
  return p;
}

// Untimed: removes `path`, so that the next write makes a new file.
void removeBeforeNextRun(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  unlink(path.c_str());
  state.ResumeTiming();
}

// One write of the record's bytes to a new file.
void writeRecordBytes(const Process& p) {
  const int fd = open(p.baseline.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  benchmark::DoNotOptimize(write(fd, p.recordBytes.data(), p.recordBytes.size()));
  close(fd);
}

void BM_CrashRecordFromSignal(benchmark::State& state) {
  const Process& p = processWithFilesIn(state.range(0));
  for (auto _ : state) {
    removeBeforeNextRun(state, p.record);
    raise(SIGUSR2);
  }
}
BENCHMARK(BM_CrashRecordFromSignal)
    ->Arg(kOnDisk)
    ->Arg(kInMemory)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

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
  const Process& p = processWithFilesIn(state.range(0));
  for (auto _ : state) {
    removeBeforeNextRun(state, p.baseline);
    writeRecordBytes(p);
  }
  state.counters["bytes"] = static_cast<double>(p.recordBytes.size());
}
BENCHMARK(BM_SameBytesInOneWrite)
    ->Arg(kOnDisk)
    ->Arg(kInMemory)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The physical part of a record: the threads listed, stopped with their registers collected
// and let go, and one write of the record's bytes to a new file.
void BM_StopThreadsAndOneWrite(benchmark::State& state) {
  const Process& p = processWithFilesIn(state.range(0));
  for (auto _ : state) {
    removeBeforeNextRun(state, p.baseline);
    CLSProcessContext context;
    CLSProcessContextInitialize(&context, 0, nullptr, nullptr, 0);
    CLSProcessSuspendThreads(&context);
    writeRecordBytes(p);
    CLSProcessResumeThreads(&context);
  }
}
BENCHMARK(BM_StopThreadsAndOneWrite)
    ->Arg(kOnDisk)
    ->Arg(kInMemory)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string record = "crash record (" + std::to_string(kThreads) + " threads, " +
                             std::to_string(kImages) + " images)";
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_CrashRecordFromSignal/0/real_time", "BM_StopThreadsAndOneWrite/0/real_time",
        record + " / its threads stopped, registers collected, one write of its bytes", 3},
       {"BM_CrashRecordFromSignal/1/real_time", "BM_StopThreadsAndOneWrite/1/real_time",
        record + " / its threads stopped, registers collected, one write, in memory", 3},
       // Stopping fifty threads alone takes dozens of writes' time: these show the whole
       // record's weight, and the rows above hold the goal.
       {"BM_CrashRecordFromSignal/0/real_time", "BM_SameBytesInOneWrite/0/real_time",
        record + " / one write of its bytes to a new file (reference)"},
       {"BM_CrashRecordFromSignal/1/real_time", "BM_SameBytesInOneWrite/1/real_time",
        record + " / one write of its bytes to a new file, in memory (reference)"}});
  Process& p = process();
  p.threads.clear();  // stops their run loops and joins
  std::error_code ignored;
  fs::remove_all(p.directory, ignored);
  fs::remove_all(p.memory, ignored);
  return 0;
}
