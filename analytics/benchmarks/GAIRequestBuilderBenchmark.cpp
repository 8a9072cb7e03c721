// Building and compressing a batch request of 20 hits (encoding each hit into one body and
// gzip-compressing it, as the dispatcher does) beside zlib alone compressing the same body.
#include <zlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analytics/GAIRequestBuilder.h"
#include "platform/testing/BenchmarkRatio.h"

namespace {

// Twenty hit records whose screen names and "&z" values differ, so the batch does not repeat one
// hit.
std::vector<kw::Dictionary> batch() {
  std::vector<kw::Dictionary> hits;
  for (int i = 0; i < 20; ++i) {
    hits.push_back(
        kw::dict({{"timestamp", kw::Date{1767225600.0 + i}},
                  {"parameters", kw::dict({{"&t", "screenview"},
                                           {"&cd", "Tweak Mode - Fonts " + std::to_string(i)},
                                           {"&tid", "UA-48213906-3"},
                                           {"&cid", "35009a79-1a05-49d7-b876-2b884d0f825b"},
                                           {"&ul", "en-us"},
                                           {"&sr", "375x667"},
                                           {"&an", "Kernwell"},
                                           {"&av", "1.0"},
                                           {"&_u", ".etnooK9L"},
                                           {"&z", std::to_string(1234567 + i)},
                                           {"useSecure", "1"}})}}));
  }
  return hits;
}

// Both benchmarks compress this same body, so the ratio compares work done on identical input.
std::string joined(const GAIRequestBuilder& builder, const std::vector<kw::Dictionary>& hits) {
  return builder.batchPayload(hits, 0);
}

void BM_BuildAndCompressBatch(benchmark::State& state) {
  const GAIRequestBuilder builder;
  const std::vector<kw::Dictionary> hits = batch();
  for (auto _ : state) {
    // The body is joined inside the loop, so encoding is timed along with compression.
    kw::URLRequest request = builder.requestPostUrl("https://ssl.example/batch",
                                                    joined(builder, hits), kGAICompressionGzip);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_BuildAndCompressBatch);

void BM_ZlibAloneOnTheSameBody(benchmark::State& state) {
  const GAIRequestBuilder builder;
  // The zlib side builds the body once, outside the timed loop.
  const std::string body = joined(builder, batch());
  // compressBound gives the zlib-format bound; the extra 32 bytes leave room for the larger gzip
  // header and trailer.
  std::vector<Bytef> out(compressBound(body.size()) + 32);
  for (auto _ : state) {
    z_stream stream{};
    // A windowBits of 31 means 15 plus 16: a 32 KiB window with a gzip wrapper, the same format as
    // kGAICompressionGzip.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // The output buffer can hold the whole stream, so a single Z_FINISH call completes it.
    deflate(&stream, Z_FINISH);
    // Each iteration sets up and tears down its own stream, so setup cost is timed once per
    // compression.
    deflateEnd(&stream);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ZlibAloneOnTheSameBody);

}  // namespace

int main(int argc, char** argv) {
  // Pairs the two benchmarks by name under the printed label.
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_BuildAndCompressBatch", "BM_ZlibAloneOnTheSameBody",
        "batch build and gzip / zlib alone on the same body", 1.3}});
  return 0;
}
