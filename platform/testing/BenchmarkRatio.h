// Benchmarks compare the system with a baseline measured in the same run (a plain `cp` of the
// same files, raw SQLite inserts, zlib alone). runBenchmarksWithRatios runs a benchmark
// program's benchmarks as usual and then prints, for each pair, how many times the baseline's
// wall time per iteration the benchmark took. With --benchmark_repetitions=N the ratio is
// that of the medians of the N runs, which a noisy shared machine disturbs least.
//
// When KERNWELL_BENCH_TABLE names a file, each ratio is also appended to it as one line
// "label<TAB>ratio<TAB>goal" (goal empty when the pair has none), for scripts/bench.sh.
// Header-only: only benchmark programs include it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace kw::testing {

struct BenchmarkRatio {
  std::string benchmark;  // full benchmark name, with its arguments ("BM_Read/4096")
  std::string baseline;
  std::string label;  // printed before the ratio; "<benchmark> / <baseline>" when empty
  double goal = 0;    // the ratio the path should stay at or under; 0 when there is none
};

// Prints one ratio ("label: 1.23x (goal: 2.00x or less)"; goal 0 when there is none) and
// appends it to the KERNWELL_BENCH_TABLE file, for ratios a program works out itself (a peak
// memory, a time against its budget).
inline void reportRatio(const std::string& label, double value, double goal, size_t runs = 1) {
  char goalText[32] = "";
  if (goal > 0) std::snprintf(goalText, sizeof goalText, "%.2f", goal);
  std::printf("%s: %.2fx", label.c_str(), value);
  if (goal > 0) std::printf(" (goal: %sx or less)", goalText);
  if (runs > 1) std::printf(" [medians of %zu runs]", runs);
  std::printf("\n");
  const char* tablePath = std::getenv("KERNWELL_BENCH_TABLE");
  if (!tablePath || !*tablePath) return;
  if (std::FILE* table = std::fopen(tablePath, "a")) {
    std::fprintf(table, "%s\t%.2f\t%s\n", label.c_str(), value, goalText);
    std::fclose(table);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<BenchmarkRatio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Seconds per iteration, so benchmarks reported in different units still compare.
      if (run.iterations > 0 && run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.benchmark_name()].push_back(run.real_accumulated_time /
                                                 static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const BenchmarkRatio& ratio : ratios_) {
      auto ours = seconds_.find(ratio.benchmark);
      auto base = seconds_.find(ratio.baseline);
      if (ours == seconds_.end() || base == seconds_.end()) continue;
      const double baseline = median(base->second);
      if (baseline <= 0) continue;
      std::string label =
          ratio.label.empty() ? ratio.benchmark + " / " + ratio.baseline : ratio.label;
      reportRatio(label, median(ours->second) / baseline, ratio.goal, ours->second.size());
    }
  }

 private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  }

  std::vector<BenchmarkRatio> ratios_;
  std::map<std::string, std::vector<double>> seconds_;
};

// The main of a benchmark program: runs what the command line selects, then prints the ratios.
inline void runBenchmarksWithRatios(int argc, char** argv, std::vector<BenchmarkRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace kw::testing
