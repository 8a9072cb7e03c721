// How long a crash holds the application: from the signal that ends a real kernwell, its web
// engine running, to the end of the process (the crash handler stops every thread that can
// answer, writes the record and lets the process die), against one write of the record's
// bytes to a new file. Each repetition crashes one kernwell; the ratio and the time printed
// are medians. The program also checks that every thread that does not block the capture
// signal has its frames in the record.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "crashreporter/capture/CLSThreadList.h"
#include "platform/foundation/Json.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/web/VirtualDisplay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCrashes = 20;
constexpr int kLaunchedTogether = 4;
constexpr double kGoalMilliseconds = 100;

struct Totals {
  fs::path root;
  std::string record;  // the bytes of the last record
  std::vector<double> seconds;
  int threads = 0;    // threads listed in the records that could be checked
  int blocking = 0;   // of those, threads that block the capture signal
  int noFrames = 0;   // threads that do not block it and still have no frames
  int unchecked = 0;  // records whose threads changed between the look and the crash
};

Totals& totals() {
  static Totals* shared = new Totals;
  return *shared;
}

fs::path crashFiles(const fs::path& root) {
  return root / "private/var/mobile/Library/Caches/com.durodezazar.data" / "com.kernwell.Kernwell";
}

// kernwell on a device root of its own (one application runs per root), its input a pipe held
// open as a person's terminal is.
struct Child {
  pid_t pid = -1;
  int input = -1;
  fs::path root;
};

Child launch() {
  static int launched = 0;
  Child child;
  child.root = totals().root / ("device-" + std::to_string(++launched));
  int fds[2];
  if (pipe(fds) != 0) return child;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("CrashReporting=", 0) == 0 || entry.rfind("CrashSubmission=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  // The records stay where the crashes leave them, for this program to read.
  env.emplace_back("CrashSubmission=0");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KERNWELL_PATH;
  std::string rootOption = "--device-root";
  std::string root = child.root.string();
  char* argv[] = {program.data(), rootOption.data(), root.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  child.input = fds[1];
  return child;
}

uint64_t statusMask(const fs::path& status, const char* key) {
  std::ifstream in(status);
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()), nullptr, 16);
  }
  return 0;
}

// The threads of `pid` in the order its own /proc listing gives them, and whether each blocks
// the capture signal.
struct Threads {
  std::vector<bool> blocks;
  size_t blocking() const { return std::count(blocks.begin(), blocks.end(), true); }
};

Threads threadsOf(pid_t pid) {
  Threads threads;
  const uint64_t bit = uint64_t{1} << (CLSThreadCaptureSignalNumber() - 1);
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    threads.blocks.push_back((statusMask(entry.path() / "status", "SigBlk") & bit) != 0);
  }
  return threads;
}

// Up: crash capture catches SIGSEGV, the web engine's threads (which block the capture signal)
// are there, and the thread count has held still for a second.
bool waitUntilUp(pid_t pid) {
  const auto limit = Clock::now() + std::chrono::seconds(90);
  size_t count = 0;
  auto steadySince = Clock::now();
  const uint64_t segv = uint64_t{1} << (SIGSEGV - 1);
  while (Clock::now() < limit) {
    const fs::path status = "/proc/" + std::to_string(pid) + "/status";
    if (!fs::exists(status)) return false;
    const Threads threads = threadsOf(pid);
    if (threads.blocks.size() != count) {
      count = threads.blocks.size();
      steadySince = Clock::now();
    }
    if ((statusMask(status, "SigCgt") & segv) && threads.blocking() > 0 &&
        Clock::now() - steadySince >= std::chrono::seconds(1)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads the record the crash left (then clears the crash files for the next launch) and
// counts the threads that answered without frames.
bool takeRecord(const Threads& before, const fs::path& root) {
  Totals& t = totals();
  std::string record;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(crashFiles(root), error)) {
    const fs::path& path = entry.path();
    if (path.extension() == ".clsrecord") record = readAll(path);
    if (path.extension() == ".clsrecord" || path.extension() == ".clslog" ||
        path.filename() == "crash_marker") {
      fs::remove(path, error);
    }
  }
  if (record.empty()) return false;
  t.record = record;
  kw::Value threads, names;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    auto value = kw::parseJson(line);
    if (!value.ok()) continue;
    if (!value.value()["threads"].isNull()) threads = value.value()["threads"];
    if (!value.value()["thread_names"].isNull()) names = value.value()["thread_names"];
  }
  const kw::Array* frames = threads.asArray();
  if (frames == nullptr || frames->size() != before.blocks.size()) {
    ++t.unchecked;
    return true;
  }
  for (size_t i = 0; i < frames->size(); ++i) {
    ++t.threads;
    if (before.blocks[i]) {
      ++t.blocking;
    } else if (const kw::Array* walked = (*frames)[i].asArray(); !walked || walked->empty()) {
      ++t.noFrames;
    }
  }
  return true;
}

void stop(const Child& child) {
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  close(child.input);
  std::error_code error;
  fs::remove_all(child.root, error);
}

// Children that are up and idle, waiting for their crash. They are started a few at a time,
// so that a run of many crashes does not wait for every start-up in turn.
std::vector<Child>& ready() {
  static auto* children = new std::vector<Child>;
  return *children;
}

bool launchBatch() {
  std::vector<Child> started;
  for (int i = 0; i < kLaunchedTogether; ++i) started.push_back(launch());
  for (const Child& child : started) {
    if (child.pid > 0 && waitUntilUp(child.pid)) {
      ready().push_back(child);
    } else if (child.pid > 0) {
      stop(child);
    }
  }
  return !ready().empty();
}

// One crash: a child that is up (not timed), then from the signal to the end of the process.
bool crashOnce(double* seconds) {
  if (ready().empty() && !launchBatch()) return false;
  const Child child = ready().front();
  ready().erase(ready().begin());
  const Threads before = threadsOf(child.pid);
  const auto start = Clock::now();
  kill(child.pid, SIGSEGV);
  int status = 0;
  waitpid(child.pid, &status, 0);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(child.input);
  const bool recorded =
      WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && takeRecord(before, child.root);
  std::error_code error;
  fs::remove_all(child.root, error);
  return recorded;
}

void BM_CrashToProcessEnd(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    if (!crashOnce(&seconds)) {
      state.SkipWithError("kernwell did not come up, or its crash left no record");
      return;
    }
    state.SetIterationTime(seconds);
    totals().seconds.push_back(seconds);
  }
}
BENCHMARK(BM_CrashToProcessEnd)
    ->Iterations(1)
    ->Repetitions(kCrashes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneWriteOfTheRecord(benchmark::State& state) {
  const std::string& record = totals().record;
  const fs::path path = totals().root / "baseline";
  for (auto _ : state) {
    // A new file each time, as a crash's record is: a file system may flush a file cut back
    // from holding data when it closes, which would time the disk instead of the write.
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(write(fd, record.data(), record.size()));
    close(fd);
  }
  state.counters["bytes"] = static_cast<double>(record.size());
}
BENCHMARK(BM_OneWriteOfTheRecord)
    ->Repetitions(kCrashes)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A core dump's time is the system's, not the crash reporter's.
  const struct rlimit noCore { 0, 0 };
  setrlimit(RLIMIT_CORE, &noCore);
  // One display for every kernwell, instead of one Xvfb each.
  std::string why;
  if (!kw::web::VirtualDisplay::ensure(why)) {
    std::fprintf(stderr, "CrashEndBenchmark: %s\n", why.c_str());
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "kernwell-crash-end-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  totals().root = pattern;
  // A first crash, not counted: its record sizes the baseline.
  double ignored = 0;
  if (!crashOnce(&ignored)) {
    std::fprintf(stderr, "CrashEndBenchmark: kernwell did not come up, or left no record\n");
    return 1;
  }
  Totals counted;
  counted.root = totals().root;
  counted.record = totals().record;
  totals() = std::move(counted);

  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_CrashToProcessEnd/iterations:1/repeats:20/manual_time",
        "BM_OneWriteOfTheRecord/repeats:20/real_time",
        "crash of kernwell, web engine running: signal to process end / one write of its record "
        "to a new file (reference)"}});

  for (const Child& child : ready()) stop(child);
  Totals& t = totals();
  if (!t.seconds.empty()) {
    std::vector<double> sorted = t.seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    const double median =
        sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    std::printf("signal to process end: median %.1f ms of %zu crashes (goal: %.0f ms or less)\n",
                median * 1000, sorted.size(), kGoalMilliseconds);
    kw::testing::reportRatio(
        "crash of kernwell, web engine running: signal to process end / the time a crash may take",
        median * 1000 / kGoalMilliseconds, 1.0, sorted.size());
    std::printf(
        "threads listed: %d, blocking the capture signal: %d, others without frames: %d"
        " (records not checked: %d)\n",
        t.threads, t.blocking, t.noFrames, t.unchecked);
  }
  std::error_code error;
  fs::remove_all(t.root, error);
  return 0;
}
