// The ads string codec's base64 alphabet (the one that decodes images inside ad data) against
// OpenSSL's base64 on the same bytes.
#include "ads/core/DUZStringEncoding/GAD_DUZStringEncoding.h"
#include "platform/testing/Base64Benchmarks.h"

int main(int argc, char** argv) {
  const auto base64 = GAD_DUZStringEncoding::rfc4648Base64StringEncoding();
  const kw::testing::Base64Codec codec{
      "ads string codec", [&](const kw::Data& bytes) { return base64->encode(bytes); },
      [&](const std::string& text) { return base64->decode(text); }};
  kw::testing::runBenchmarksWithRatios(argc, argv, kw::testing::registerBase64Benchmarks(codec, 2));
  return 0;
}
