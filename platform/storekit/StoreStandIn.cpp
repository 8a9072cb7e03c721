#include "platform/storekit/StoreStandIn.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/device/FileManager.h"
#include "platform/device/PropertyListFile.h"
#include "platform/runloop/RunLoop.h"

namespace kw {

namespace {

struct Store {
  std::mutex mutex;
  StoreStandIn::RequestOutcome requestOutcome = StoreStandIn::RequestOutcome::Answer;
  std::vector<std::shared_ptr<SKProductsRequest>> heldRequests;
  size_t requestCount = 0;
  std::map<std::string, std::deque<StoreStandIn::PaymentOutcome>, std::less<>> scripts;
  std::vector<SKPayment> payments;
};

Store& store() {
  static Store* s = new Store();  // lives for the process
  return *s;
}

bool sells(const std::vector<SKProduct>& catalogue, const std::string& identifier) {
  for (const SKProduct& product : catalogue) {
    if (product.productIdentifier() == identifier) return true;
  }
  return false;
}

}  // namespace

std::vector<SKProduct> StoreStandIn::catalogue() {
  std::vector<SKProduct> products;
  Result<Value> file = readPropertyListFile(kCataloguePath);
  if (!file.ok()) return products;
  const Array* entries = file.value()["Products"].asArray();
  if (!entries) return products;
  for (const Value& entry : *entries) {
    const std::string* identifier = entry["ProductIdentifier"].asString();
    if (!identifier) continue;
    products.emplace_back(*identifier, entry["LocalizedTitle"].stringValue(),
                          entry["LocalizedDescription"].stringValue(),
                          entry["Price"].stringValue());
  }
  return products;
}

Status StoreStandIn::setCatalogue(const std::vector<SKProduct>& products) {
  Array entries;
  for (const SKProduct& product : products) {
    entries.emplace_back(Dictionary{
        {"ProductIdentifier", Value(product.productIdentifier())},
        {"LocalizedTitle", Value(product.localizedTitle())},
        {"LocalizedDescription", Value(product.localizedDescription())},
        {"Price", Value(product.price())},
    });
  }
  KW_RETURN_IF_ERROR(FileManager::createDirectory("/.kernwell"));
  // Product texts may hold control characters, which only a binary file carries.
  return writePropertyListFileInAnyFormat(
      kCataloguePath, Value(Dictionary{{"Products", Value(std::move(entries))}}));
}

void StoreStandIn::setProductsRequestOutcome(RequestOutcome outcome) {
  std::lock_guard lock(store().mutex);
  store().requestOutcome = outcome;
}

size_t StoreStandIn::heldProductsRequestCount() {
  std::lock_guard lock(store().mutex);
  return store().heldRequests.size();
}

size_t StoreStandIn::productsRequestCount() {
  std::lock_guard lock(store().mutex);
  return store().requestCount;
}

void StoreStandIn::releaseProductsRequests(RequestOutcome outcome) {
  if (outcome == RequestOutcome::Hold) return;
  std::vector<std::shared_ptr<SKProductsRequest>> held;
  {
    std::lock_guard lock(store().mutex);
    held.swap(store().heldRequests);
  }
  for (const auto& request : held) deliver(request, outcome);
}

void StoreStandIn::startProductsRequest(const std::shared_ptr<SKProductsRequest>& request) {
  RequestOutcome outcome;
  {
    std::lock_guard lock(store().mutex);
    ++store().requestCount;
    outcome = store().requestOutcome;
    if (outcome == RequestOutcome::Hold) {
      store().heldRequests.push_back(request);
      return;
    }
  }
  deliver(request, outcome);
}

void StoreStandIn::deliver(const std::shared_ptr<SKProductsRequest>& request,
                           RequestOutcome outcome) {
  RunLoop::main().perform([request, outcome] {
    if (outcome == RequestOutcome::Fail) {
      request->deliverFailure(
          Error::make(SKErrorDomain, SKErrorUnknown, "Cannot connect to the store."));
    } else {
      request->deliver(catalogue());
    }
  });
}

void StoreStandIn::scriptPayment(const std::string& productIdentifier, PaymentOutcome outcome) {
  std::lock_guard lock(store().mutex);
  store().scripts[productIdentifier].push_back(outcome);
}

std::vector<SKPayment> StoreStandIn::paymentsAdded() {
  std::lock_guard lock(store().mutex);
  return store().payments;
}

SKPaymentQueue::Outcome StoreStandIn::takePaymentOutcome(const SKPayment& payment) {
  using Outcome = SKPaymentQueue::Outcome;
  PaymentOutcome scripted = PaymentOutcome::Purchased;
  {
    std::lock_guard lock(store().mutex);
    store().payments.push_back(payment);
    auto script = store().scripts.find(payment.productIdentifier());
    if (script != store().scripts.end() && !script->second.empty()) {
      scripted = script->second.front();
      script->second.pop_front();
    }
  }
  if (!SKPaymentQueue::canMakePayments()) return Outcome::NotAllowed;
  if (payment.quantity() < 1 || !sells(catalogue(), payment.productIdentifier()))
    return Outcome::Invalid;
  switch (scripted) {
    case PaymentOutcome::Purchased:
      return Outcome::Purchased;
    case PaymentOutcome::Failed:
      return Outcome::Failed;
    case PaymentOutcome::Cancelled:
      return Outcome::Cancelled;
    case PaymentOutcome::Deferred:
      return Outcome::Deferred;
    case PaymentOutcome::Held:
      return Outcome::Held;
  }
  return Outcome::Purchased;
}

bool StoreStandIn::completePendingPayment(PaymentOutcome outcome) {
  using Outcome = SKPaymentQueue::Outcome;
  switch (outcome) {
    case PaymentOutcome::Purchased:
      return SKPaymentQueue::defaultQueue().completePending(Outcome::Purchased);
    case PaymentOutcome::Failed:
      return SKPaymentQueue::defaultQueue().completePending(Outcome::Failed);
    case PaymentOutcome::Cancelled:
      return SKPaymentQueue::defaultQueue().completePending(Outcome::Cancelled);
    case PaymentOutcome::Deferred:
    case PaymentOutcome::Held:
      return false;
  }
  return false;
}

void StoreStandIn::resetForTesting() {
  {
    std::lock_guard lock(store().mutex);
    store().requestOutcome = RequestOutcome::Answer;
    store().heldRequests.clear();
    store().requestCount = 0;
    store().scripts.clear();
    store().payments.clear();
  }
  SKPaymentQueue::defaultQueue().reset();
}

}  // namespace kw
