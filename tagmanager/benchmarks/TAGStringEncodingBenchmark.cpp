// The tag manager's table-driven base64 codec against OpenSSL's base64 on the same bytes.
#include "platform/testing/Base64Benchmarks.h"
#include "tagmanager/support/TAGDuzStringEncoding.h"

int main(int argc, char** argv) {
  const kw::testing::Base64Codec codec{
      "tag manager's string codec",
      [](const kw::Data& bytes) { return TAGBase64Encoder::encode(bytes, false); },
      [](const std::string& text) { return TAGBase64Encoder::decode(text, false); }};
  kw::testing::runBenchmarksWithRatios(argc, argv, kw::testing::registerBase64Benchmarks(codec, 2));
  return 0;
}
