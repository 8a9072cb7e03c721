// Benchmarks of a base64 codec beside OpenSSL's (EVP_EncodeBlock, EVP_DecodeBlock) on the
// same 64 KiB of random bytes, for the benchmark programs of the codecs that speak base64.
// Header-only: only benchmark programs include it.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/Value.h"
#include "platform/testing/BenchmarkRatio.h"

namespace kw::testing {

struct Base64Codec {
  std::string name;  // "<name>, base64 encode / OpenSSL's" in the ratio's label
  std::function<std::string(const Data&)> encode;
  std::function<std::optional<Data>(const std::string&)> decode;
};

inline const Data& base64BenchmarkSample() {
  static const Data bytes = [] {
    std::mt19937 random(64);
    Data sample(64 * 1024);
    for (uint8_t& byte : sample) byte = static_cast<uint8_t>(random());
    return sample;
  }();
  return bytes;
}

// Registers BM_Base64Encode, BM_Base64Decode and their OpenSSL twins (names with the suffix
// "OpenSSL"), and returns the two ratios with their goal.
inline std::vector<BenchmarkRatio> registerBase64Benchmarks(const Base64Codec& codec, double goal) {
  const Data& sample = base64BenchmarkSample();
  const auto bytes = static_cast<int64_t>(sample.size());
  const std::string text = codec.encode(sample);
  benchmark::RegisterBenchmark("BM_Base64Encode", [=, &sample](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(codec.encode(sample));
    state.SetBytesProcessed(state.iterations() * bytes);
  });
  benchmark::RegisterBenchmark("BM_Base64EncodeOpenSSL", [=, &sample](benchmark::State& state) {
    std::vector<unsigned char> out(text.size() + 1);
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          EVP_EncodeBlock(out.data(), sample.data(), static_cast<int>(sample.size())));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  });
  benchmark::RegisterBenchmark("BM_Base64Decode", [=](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(codec.decode(text));
    state.SetBytesProcessed(state.iterations() * bytes);
  });
  benchmark::RegisterBenchmark("BM_Base64DecodeOpenSSL", [=](benchmark::State& state) {
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
      benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                               reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  });
  return {{"BM_Base64Encode", "BM_Base64EncodeOpenSSL", codec.name + ", base64 encode / OpenSSL's",
           goal},
          {"BM_Base64Decode", "BM_Base64DecodeOpenSSL", codec.name + ", base64 decode / OpenSSL's",
           goal}};
}

}  // namespace kw::testing
