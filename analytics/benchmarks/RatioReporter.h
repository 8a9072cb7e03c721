// A console reporter that also prints, after the runs, how each benchmark compares with the
// baseline run in the same process ("<name> / <baseline>: 1.23x").
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace analytics_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (benchmark name, baseline name) to compare.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) {
        times_[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, baseline] : pairs_) {
      if (!times_.count(name) || !times_.count(baseline) || times_[baseline] <= 0) continue;
      std::printf("%s / %s: %.2fx\n", name.c_str(), baseline.c_str(),
                  times_[name] / times_[baseline]);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

inline int runWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace analytics_bench
