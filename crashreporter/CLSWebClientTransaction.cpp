/*
 * Carries one request from its start to a single completion. Either start form builds the platform
 * request and opens the connection, and every connection report is moved onto the transaction's
 * serial queue by onQueue before it touches the response. handleResponse and handleData fill in
 * the status, headers, content type and bytes. A finish or fail sets ended_, after which later
 * reports are dropped. complete decodes the body and runs the handler; in the synchronous form the
 * promise in syncDone_ wakes the waiting caller, which calls complete itself.
 */
#include "crashreporter/CLSWebClientTransaction.h"

#include "crashreporter/CLSWebCoding.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/RunLoop.h"

std::shared_ptr<CLSWebClientTransaction> CLSWebClientTransaction::transactionWithRequest(
    std::shared_ptr<CLSWebRequest> request) {
  return std::make_shared<CLSWebClientTransaction>(std::move(request));
}

CLSWebClientTransaction::CLSWebClientTransaction(std::shared_ptr<CLSWebRequest> request)
    : request_(std::move(request)),
      response_(std::make_shared<CLSWebResponse>()),
      queue_(kw::DispatchQueue::serial("com.durodezazar.web-transaction")) {}

void CLSWebClientTransaction::startWithCompletionHandler(CompletionHandler handler) {
  // The captured strong reference keeps the transaction alive across the hop to its queue, whoever
  // else holds it.
  auto self = shared_from_this();
  queue_->async([self, handler = std::move(handler)]() mutable {
    self->completionHandler_ = std::move(handler);
    self->startConnection(kw::Delivery::onRunLoop(kw::RunLoop::main()));
  });
}

void CLSWebClientTransaction::syncStartWithCompletionHandler(CompletionHandler handler) {
  // The promise is made and the connection started inside one sync block, so syncDone_ already
  // exists when the first report reaches fail or connectionDidFinishLoading.
  std::future<void> done;
  queue_->sync([&] {
    syncDone_.emplace();
    done = syncDone_->get_future();
    startConnection(kw::Delivery::onQueue(queue_));
  });
  // The wait happens outside the queue: reports are delivered on queue_, so blocking inside it
  // would keep them from ever running.
  done.wait();
  // The handler runs on the caller's thread; the queue guards the response while it is read.
  queue_->sync([&] {
    completionHandler_ = std::move(handler);
    complete();
  });
}

void CLSWebClientTransaction::startConnection(kw::Delivery delivery) {
  // Once a connection exists, a second start does nothing.
  if (connection_) return;
  auto urlRequest = request_->URLRequest();
  if (!urlRequest) {
    // URLRequest gives nullopt when the request has no absolute URL; fail then completes at once,
    // or wakes the synchronous caller.
    response_->setRequestURL("");
    fail(kw::Error::make(kw::kURLErrorDomain, kw::kURLErrorBadURL, "unsupported URL"));
    return;
  }
  response_->setRequestURL(urlRequest->url);
  // The delegate is passed weakly, because the transaction already owns the connection through
  // connection_ and a strong link back would form a cycle.
  connection_ = kw::URLConnection::make(
      std::move(*urlRequest),
      std::weak_ptr<kw::URLConnectionDelegate>(
          std::static_pointer_cast<kw::URLConnectionDelegate>(shared_from_this())),
      std::move(delivery));
  connection_->start();
}

void CLSWebClientTransaction::onQueue(std::function<void()> work) {
  // Reports that already arrive on queue_ (the synchronous form) run at once; the others are
  // posted in arrival order, and the queue is serial.
  if (queue_->isCurrent()) {
    work();
    return;
  }
  queue_->async(std::move(work));
}

void CLSWebClientTransaction::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  auto self = shared_from_this();
  // The response is copied into the lambda, because the reference is only valid for the length of
  // this call.
  onQueue([self, response] { self->handleResponse(response); });
}

void CLSWebClientTransaction::connectionDidReceiveData(const kw::Data& chunk) {
  auto self = shared_from_this();
  onQueue([self, chunk] { self->handleData(chunk); });
}

void CLSWebClientTransaction::connectionDidFinishLoading() {
  auto self = shared_from_this();
  onQueue([self] {
    // A finish that comes after a failure or cancel is ignored, since fail has already ended the
    // transfer.
    if (self->ended_) return;
    self->ended_ = true;
    // The synchronous form only wakes the waiting caller here; that caller stores its handler and
    // then runs complete.
    if (self->syncDone_) {
      self->syncDone_->set_value();
    } else {
      self->complete();
    }
  });
}

void CLSWebClientTransaction::connectionDidFailWithError(const kw::Error& error) {
  auto self = shared_from_this();
  onQueue([self, error] { self->fail(error); });
}

void CLSWebClientTransaction::handleResponse(const kw::HTTPURLResponse& response) {
  if (ended_) return;
  response_->setStatusCode(static_cast<uint64_t>(response.statusCode));
  CLSHeaders headers;
  // insert_or_assign means that a header name repeated by the server keeps the last value seen.
  for (const auto& [name, value] : response.headerFields) headers.insert_or_assign(name, value);
  response_->setResponseHeaders(std::move(headers));
  contentType_ = contentTypeOf(response.valueForHTTPHeaderField("Content-Type"));
  // This goes through the no-host path, which cancels the connection and fails with error -2.
  if (response.statusCode == 401 && response.valueForHTTPHeaderField("WWW-Authenticate")) {
    // A credentials challenge carries no server trust for the request to judge.
    connectionCanAuthenticateAgainstProtectionSpace(std::nullopt);
  }
}

bool CLSWebClientTransaction::connectionCanAuthenticateAgainstProtectionSpace(
    const std::optional<std::string>& host) {
  // With a host, the request's handler decides, and the answer is false without a handler. Without
  // a host there is no trust to judge.
  if (host) {
    const auto& handler = request_->protectionSpaceHandler();
    return handler ? handler(*host) : false;
  }
  // Cancelling first stops new reports; any that are already queued are dropped once fail sets
  // ended_.
  if (connection_) connection_->cancel();
  fail(kw::Error{kCLSWebClientErrorDomain, kCLSWebClientChallengeWithoutTrust, {}});
  return false;
}

void CLSWebClientTransaction::handleData(const kw::Data& chunk) {
  if (ended_) return;
  // The cap is checked before appending. For example, 8,388,000 bytes held plus a 1,000-byte chunk
  // makes 8,389,000, which is more than 8,388,608, so the transfer is cancelled. A body of exactly
  // kMaximumBodyBytes is still accepted.
  if (response_->responseData().size() + chunk.size() > kMaximumBodyBytes) {
    if (connection_) connection_->cancel();
    fail(kw::Error::make(kw::kURLErrorDomain, kw::kURLErrorDataLengthExceedsMaximum,
                         "resource exceeds maximum size"));
    return;
  }
  response_->appendData(chunk);
}

void CLSWebClientTransaction::fail(kw::Error error) {
  // Only the first end counts, so the response keeps the first error it was given.
  if (ended_) return;
  ended_ = true;
  response_->setError(std::move(error));
  if (syncDone_) {
    syncDone_->set_value();
  } else {
    complete();
  }
}

std::optional<std::string> CLSWebClientTransaction::contentTypeOf(
    const std::optional<std::string>& header) {
  // These are substring tests, so parameters do not matter: "application/json; charset=utf-8"
  // yields "application/json".
  if (!header) return std::nullopt;
  // A header naming both decodes as a property list.
  if (header->find("application/x-plist") != std::string::npos) return "application/x-plist";
  if (header->find("application/json") != std::string::npos) return "application/json";
  return std::nullopt;
}

kw::Result<kw::Value> CLSWebClientTransaction::decodeBody(
    const kw::Data& data, const std::optional<std::string>& contentType) {
  // An empty body decodes to null whatever its type. JSON that does not parse also yields null
  // with no error, because CLSDecodeJSON returns null for it.
  if (data.empty()) return kw::Value();
  if (contentType == "application/json") return CLSDecodeJSON(data);
  if (contentType == "application/x-plist") return kw::readPropertyList(data);
  // A missing or unknown content type keeps the raw bytes as a Data value.
  return kw::Value(data);
}

kw::Value CLSWebClientTransaction::objectFromReceivedData() {
  auto body = decodeBody(response_->responseData(), contentType_);
  if (body.ok()) return std::move(body).value();
  // A transport error came first and stays the one the caller sees.
  if (response_->error().ok()) response_->setError(std::move(body).error());
  // After a decode error the body is null.
  return {};
}

void CLSWebClientTransaction::complete() {
  // Without a stored handler nothing happens, not even decoding, so a second call is harmless.
  if (!completionHandler_) return;
  response_->setBody(objectFromReceivedData());
  // Cleared before it runs, so that nothing it sets off can run it a second time.
  CompletionHandler handler = std::move(completionHandler_);
  completionHandler_ = nullptr;
  handler(response_);
}
