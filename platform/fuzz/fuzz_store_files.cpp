// The store's files in the device root, whatever they hold: the catalogue reads as products
// that write back unchanged, and every kept transaction reads as one the application can
// finish, after which none is kept. Never a crash.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/storekit/StoreStandIn.h"

namespace {

namespace fs = std::filesystem;

void useFuzzRoot() {
  static const bool made = [] {
    fs::create_directories(fs::path(kw::useTemporaryDeviceRoot()) / ".kernwell");
    return true;
  }();
  (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  useFuzzRoot();
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  kw::StoreStandIn::resetForTesting();
  if (data[0] & 1) {
    if (!kw::FileManager::writeAtomically(kw::StoreStandIn::kCataloguePath, bytes).ok())
      std::abort();
    const auto products = kw::StoreStandIn::catalogue();
    if (!kw::StoreStandIn::setCatalogue(products).ok()) std::abort();
    if (kw::StoreStandIn::catalogue() != products) std::abort();
    return 0;
  }
  if (!kw::FileManager::writeAtomically(kw::StoreStandIn::kTransactionsPath, bytes).ok())
    std::abort();
  kw::SKPaymentQueue& queue = kw::SKPaymentQueue::defaultQueue();
  for (const auto& transaction : queue.transactions()) {
    if (!queue.finishTransaction(transaction)) std::abort();
  }
  kw::StoreStandIn::resetForTesting();
  if (!queue.transactions().empty()) std::abort();
  return 0;
}
