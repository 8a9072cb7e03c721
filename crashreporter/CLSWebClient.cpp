/*
 * Runs HTTP requests against a base URL, using a private serial queue to guard the header map and
 * the set of live transactions. Every request path ends in prepare, which resolves the request's
 * URL, adds the headers and records the transaction on that queue. Asynchronous requests deliver
 * their response on a global default-priority queue and are then dropped from the set; synchronous
 * ones complete and are dropped while holding the queue. The expecting wrapper turns a transport
 * success with the wrong status into an error.
 */
#include "crashreporter/CLSWebClient.h"

#include "crashreporter/CLSWebCoding.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/text/URL.h"

std::shared_ptr<CLSWebClient> CLSWebClient::initWithURL(std::string baseURL) {
  return std::make_shared<CLSWebClient>(std::move(baseURL));
}

CLSWebClient::CLSWebClient(std::string baseURL)
    : url_(std::move(baseURL)), queue_(kw::DispatchQueue::serial("com.durodezazar.rest-client")) {
  // JSON is listed as acceptable only when that class is registered; otherwise only property lists
  // are accepted.
  const bool json = kw::ClassRegistry::classNamed("NSJSONSerialization") != nullptr;
  customHeaders_["Accept"] = json ? "application/json, application/x-plist" : "application/x-plist";
}

void CLSWebClient::addValueForHeader(std::string_view value, std::string_view header) {
  queue_->sync([&] { customHeaders_.insert_or_assign(std::string(header), std::string(value)); });
}

CLSHeaders CLSWebClient::defaultHeaders() {
  CLSHeaders copy;
  queue_->sync([&] { copy = customHeaders_; });
  return copy;
}

size_t CLSWebClient::runningTransactionCount() {
  size_t count = 0;
  queue_->sync([&] { count = connections_.size(); });
  return count;
}

// Must run on queue_: it reads customHeaders_ and inserts into connections_ without syncing, and
// each caller invokes it from inside a queue_ block.
std::shared_ptr<CLSWebClientTransaction> CLSWebClient::prepare(
    const std::shared_ptr<CLSWebRequest>& request) {
  // A request that already carries a full URL, as getURL's requests do, skips resolution against
  // the base URL.
  if (!request->URL()) {
    request->setURL(kw::resolveURLReference(url_, request->path()));
  }
  request->addHeaders(customHeaders_);
  auto transaction = CLSWebClientTransaction::transactionWithRequest(request);
  // Holding the transaction here keeps it alive while it runs and makes runningTransactionCount
  // include it.
  connections_.insert(transaction);
  return transaction;
}

void CLSWebClient::startRequest(std::shared_ptr<CLSWebRequest> request, Completion completion) {
  auto self = shared_from_this();
  queue_->async([self, request = std::move(request), completion = std::move(completion)] {
    auto transaction = self->prepare(request);
    transaction->startWithCompletionHandler(
        [self, transaction, completion](std::shared_ptr<CLSWebResponse> response) {
          kw::DispatchQueue::global(kw::DispatchQueue::Priority::Default)
              ->async([self, transaction, completion, response] {
                if (completion) completion(response);
                // Removal is queued only after the completion returns, so the transaction is
                // counted until then.
                self->queue_->async([self, transaction] { self->connections_.erase(transaction); });
              });
        });
  });
}

void CLSWebClient::syncStartRequest(std::shared_ptr<CLSWebRequest> request, Completion completion) {
  // The queue stays held for the whole request and its completion, so the completion must not call
  // methods that sync on queue_.
  queue_->sync([&] {
    auto transaction = prepare(request);
    transaction->syncStartWithCompletionHandler([&](std::shared_ptr<CLSWebResponse> response) {
      if (completion) completion(response);
    });
    connections_.erase(transaction);
  });
}

CLSWebClient::Completion CLSWebClient::expecting(uint64_t expectedStatus, Completion completion) {
  return [expectedStatus, completion](std::shared_ptr<CLSWebResponse> response) {
    if (!completion) return;
    // A transport error is passed on unchanged; for example, expecting 200 and getting 404 with no
    // error sets the unexpected-status error.
    if (response->error().ok() && response->statusCode() != expectedStatus) {
      response->setError(kw::Error{kCLSWebClientErrorDomain, kCLSWebClientUnexpectedStatus, {}});
    }
    completion(response);
  };
}

void CLSWebClient::startRequestExpectingResponse(std::shared_ptr<CLSWebRequest> request,
                                                 uint64_t expectedStatus, Completion completion) {
  startRequest(std::move(request), expecting(expectedStatus, std::move(completion)));
}

void CLSWebClient::syncStartRequestExpectingResponse(std::shared_ptr<CLSWebRequest> request,
                                                     uint64_t expectedStatus,
                                                     Completion completion) {
  syncStartRequest(std::move(request), expecting(expectedStatus, std::move(completion)));
}

void CLSWebClient::getURL(std::string url, Completion completion) {
  auto self = shared_from_this();
  queue_->async([self, url = std::move(url), completion = std::move(completion)] {
    auto parts = kw::parseURL(url);
    // The request path comes from the parsed URL, or is empty if parsing fails; the whole URL is
    // then set on the request.
    auto request = CLSWebRequest::requestWithMethod("GET", parts ? parts->path : "");
    request->setURL(url);
    self->startRequest(request, completion);
  });
}

void CLSWebClient::getPath(std::string_view path, Completion completion) {
  auto resolved = kw::resolveURLReference(url_, path);
  // If resolution fails, the path itself is used as the URL.
  getURL(resolved.value_or(std::string(path)), std::move(completion));
}

void CLSWebClient::postFormDataToPath(std::map<std::string, std::string> fields, std::string path,
                                      Completion completion) {
  auto self = shared_from_this();
  queue_->async([self, fields = std::move(fields), path = std::move(path),
                 completion = std::move(completion)] {
    // No URL is set, so prepare resolves this path against the base URL.
    auto request = CLSWebRequest::requestWithMethod("POST", path);
    request->setFormData(fields);
    self->startRequest(request, completion);
  });
}

std::string CLSWebClient::escapeURLString(std::string_view text) {
  return CLSEscapeURLString(text);
}

kw::Value CLSWebClient::decodeJSON(const kw::Data& data) {
  return CLSDecodeJSON(data);
}
