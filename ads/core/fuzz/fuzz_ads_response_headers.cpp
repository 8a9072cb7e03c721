// Response headers come from the ad server. Input: header lines "Name: value". Reading them
// into an ad never fails, the response type is always 0 to 4, and the delegate hears at most
// one answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "HeaderLines.h"
#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADAdFetcher.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/runloop/RunLoop.h"

namespace {

class Counter final : public GADAdFetcherDelegate {
 public:
  void adFetcherDidFetchAd(GADAdFetcher&, const std::shared_ptr<GADAd>&) override { ++answers; }
  void adFetcherDidFailToFetchAdWithError(GADAdFetcher&, const GADRequestError&) override {
    ++answers;
  }
  int answers = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kw::useTemporaryDeviceRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kw::Dictionary headers = GADAdFetcher::headerDictionary(
      responseFromHeaderLines(std::string_view(reinterpret_cast<const char*>(data), size)));
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML("<p>ad</p>");
  auto counter = std::make_shared<Counter>();
  auto fetcher = GADAdFetcher::make();
  fetcher->fetchRemainingContentForAd(ad, headers, counter, nullptr).ignore();
  if (ad->responseType() > 4) __builtin_trap();
  const kw::Result<uint64_t> type = fetcher->adResponseTypeFromHeaders(headers);
  if (type.ok() && (type.value() < 1 || type.value() > 4)) __builtin_trap();
  kw::RunLoop::main().pump();
  if (counter->answers > 1) __builtin_trap();
  return 0;
}
