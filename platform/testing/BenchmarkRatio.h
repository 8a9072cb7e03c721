// Benchmarks compare the system with a baseline measured in the same run (a plain `cp` of the
// same files, raw SQLite inserts, zlib alone). runBenchmarksWithRatios runs a benchmark
// program's benchmarks as usual and then prints, for each pair, how many times the baseline's
// wall time per iteration the benchmark took. Header-only: only benchmark programs include it.
#pragma once

#include <cstdio>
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
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<BenchmarkRatio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Seconds per iteration, so benchmarks reported in different units still compare.
      if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
        seconds_[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const BenchmarkRatio& ratio : ratios_) {
      auto ours = seconds_.find(ratio.benchmark);
      auto base = seconds_.find(ratio.baseline);
      if (ours == seconds_.end() || base == seconds_.end() || base->second <= 0) continue;
      std::string label =
          ratio.label.empty() ? ratio.benchmark + " / " + ratio.baseline : ratio.label;
      std::printf("%s: %.2fx\n", label.c_str(), ours->second / base->second);
    }
  }

 private:
  std::vector<BenchmarkRatio> ratios_;
  std::map<std::string, double> seconds_;
};

// The main of a benchmark program: runs what the command line selects, then prints the ratios.
inline void runBenchmarksWithRatios(int argc, char** argv, std::vector<BenchmarkRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace kw::testing
