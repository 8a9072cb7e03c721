// What building the multipart body of a 1 MiB report upload costs, the check that no part
// holds the boundary included, against copying the same bytes into one buffer. Prints the
// ratio (goal: within 2x).
#include <random>

#include <benchmark/benchmark.h>

#include "crashreporter/CLSWebRequest.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

const kw::Data& report() {
  static const kw::Data bytes = [] {
    kw::Data data(size_t{1} << 20);
    std::mt19937 random(7);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    return data;
  }();
  return bytes;
}

void BM_MultipartBody(benchmark::State& state) {
  for (auto _ : state) {
    CLSWebRequest request("POST", "/reports");
    request.addValueForFormField("4f2a9c0d1e7b4c3a8f6d5e2b1a0c9d8e", "report[identifier]");
    request.addDataForFormField(report(), "application/octet-stream",
                                "4f2a9c0d1e7b4c3a8f6d5e2b1a0c9d8e.cls", "report[file]");
    auto body = request.formData();
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_MultipartBody);

void BM_CopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    // What a body holds at the least: the report, copied into the request and into the body.
    kw::Data held = report();
    kw::Data body;
    body.reserve(held.size() + 512);
    body.insert(body.end(), held.begin(), held.end());
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_CopyBaseline);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_MultipartBody", "BM_CopyBaseline", "multipart body of 1 MiB / copying the bytes", 2}});
  return 0;
}
