#include "platform/storekitui/SKStoreProductViewController.h"

#include <mutex>

#include "platform/foundation/Json.h"
#include "platform/net/Delivery.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/URL.h"

namespace kw {

namespace {

std::mutex endpointMutex;
std::string& endpoint() {
  static auto* url = new std::string("https://store.localhost/lookup");
  return *url;
}

std::optional<std::string> productIdentifier(const Dictionary& parameters) {
  auto found = parameters.find(SKStoreProductParameterITunesItemIdentifier);
  if (found == parameters.end()) return std::nullopt;
  const Value& value = found->second;
  if (const std::string* text = value.asString()) {
    if (text->empty() || text->find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return *text;
  }
  if (value.isNumber()) return std::to_string(value.integerValue(0));
  return std::nullopt;
}

Error storeError(std::string description) {
  return Error{SKErrorDomain, 0, Dictionary{{"NSLocalizedDescription", std::move(description)}}};
}

}  // namespace

// Collects one lookup's answer and hands it to the page.
class SKStoreProductViewController::Loader : public URLConnectionDelegate {
 public:
  explicit Loader(std::weak_ptr<SKStoreProductViewController> page) : page_(std::move(page)) {}
  void connectionDidReceiveResponse(const HTTPURLResponse& response) override {
    status_ = response.statusCode;
  }
  void connectionDidReceiveData(const Data& chunk) override {
    body_.insert(body_.end(), chunk.begin(), chunk.end());
  }
  void connectionDidFinishLoading() override {
    auto page = page_.lock();
    if (!page) return;
    if (status_ != 200) {
      page->loaded(storeError("The store answered " + std::to_string(status_)), {});
      return;
    }
    auto parsed = parseJson(std::string(body_.begin(), body_.end()));
    if (!parsed.ok() || !parsed.value().isDictionary()) {
      page->loaded(storeError("The store's answer is not a product"), {});
      return;
    }
    page->loaded(Status(), parsed.value()["name"].stringValue());
  }
  void connectionDidFailWithError(const Error& error) override {
    if (auto page = page_.lock()) page->loaded(error, {});
  }

 private:
  std::weak_ptr<SKStoreProductViewController> page_;
  int64_t status_ = 0;
  Data body_;
};

SKStoreProductViewController::SKStoreProductViewController() = default;

SKStoreProductViewController::~SKStoreProductViewController() {
  if (connection_) connection_->cancel();
}

void SKStoreProductViewController::setStoreEndpoint(std::string url) {
  std::lock_guard lock(endpointMutex);
  endpoint() = std::move(url);
}

std::string SKStoreProductViewController::storeEndpoint() {
  std::lock_guard lock(endpointMutex);
  return endpoint();
}

void SKStoreProductViewController::loadProductWithParameters(const Dictionary& parameters,
                                                             Completion completion) {
  if (connection_) connection_->cancel();
  connection_ = nullptr;
  completion_ = std::move(completion);
  auto identifier = productIdentifier(parameters);
  if (!identifier) {
    loaded(storeError("No product identifier"), {});
    return;
  }
  productID_ = *identifier;
  state_ = LoadState::Loading;
  URLRequest request;
  request.url = storeEndpoint() + "?id=" + productID_;
  loader_ = std::make_shared<Loader>(sharedAs<SKStoreProductViewController>());
  connection_ = URLConnection::make(request, loader_, Delivery::onRunLoop(RunLoop::main()));
  connection_->start();
}

void SKStoreProductViewController::loaded(const Status& outcome, std::string name) {
  state_ = outcome.ok() ? LoadState::Loaded : LoadState::Failed;
  productName_ = std::move(name);
  connection_ = nullptr;
  if (auto completion = std::move(completion_)) completion(outcome);
}

void SKStoreProductViewController::finish() {
  if (auto delegate = delegate_.lock()) delegate->productViewControllerDidFinish(*this);
}

std::string SKStoreProductViewController::textDescription() const {
  switch (state_) {
    case LoadState::Loading:
      return "Store: loading " + productID_;
    case LoadState::Loaded:
      return "Store: " + productName_;
    case LoadState::Failed:
      return "Store: cannot connect";
    case LoadState::Idle:
      break;
  }
  return "Store";
}

}  // namespace kw
