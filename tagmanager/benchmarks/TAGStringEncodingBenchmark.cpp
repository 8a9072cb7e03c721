// The tag manager's table-driven base64 codec against OpenSSL's base64 on the same bytes.
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/testing/BenchmarkRatio.h"
#include "tagmanager/TAGDuzStringEncoding.h"

namespace {

constexpr size_t kBytes = 64 * 1024;

const kw::Data& sample() {
  static const kw::Data data = [] {
    std::mt19937 random(64);
    kw::Data bytes(kBytes);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  }();
  return data;
}

void BM_Base64Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TAGBase64Encoder::encode(sample(), false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64EncodeOpenSSL(benchmark::State& state) {
  std::vector<unsigned char> out(4 * ((kBytes + 2) / 3) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(out.data(), sample().data(), static_cast<int>(sample().size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Base64EncodeOpenSSL);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = TAGBase64Encoder::encode(sample(), false);
  for (auto _ : state) benchmark::DoNotOptimize(TAGBase64Encoder::decode(text, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Base64Decode);

void BM_Base64DecodeOpenSSL(benchmark::State& state) {
  const std::string text = TAGBase64Encoder::encode(sample(), false);
  std::vector<unsigned char> out(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Base64DecodeOpenSSL);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_Base64Encode", "BM_Base64EncodeOpenSSL", "base64 encode / OpenSSL"},
       {"BM_Base64Decode", "BM_Base64DecodeOpenSSL", "base64 decode / OpenSSL"}});
  return 0;
}
