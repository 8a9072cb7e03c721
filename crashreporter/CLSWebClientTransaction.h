// CLSWebClientTransaction: one request of the crash reporter's web client, carried out over
// the platform's URL connection, and the one response it yields. The connection reports on
// the main run loop; each report hops onto the transaction's serial queue
// ("com.durodezazar.web-transaction") before it touches the response, and the completion
// handler runs there too, exactly once, then is dropped.
//
// The body is decoded by the response's Content-Type: property lists and JSON through the
// platform's readers, anything else stays raw bytes. A body past kMaximumBodyBytes cancels the
// transfer, which completes with kURLErrorDataLengthExceedsMaximum. A server that challenges
// for credentials (a 401 carrying WWW-Authenticate) presents no trust the request could judge:
// the transfer is cancelled with "CLSWebClientErrorDomain" -2.
//
// Thread-safe: start from any thread; everything else runs on the transaction's queue.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "crashreporter/CLSWebRequest.h"
#include "crashreporter/CLSWebResponse.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/URLConnection.h"

class CLSWebClientTransaction : public kw::URLConnectionDelegate,
                                public std::enable_shared_from_this<CLSWebClientTransaction> {
 public:
  using CompletionHandler = std::function<void(std::shared_ptr<CLSWebResponse>)>;

  // The most body bytes a response may carry (8 MiB).
  static constexpr size_t kMaximumBodyBytes = size_t{8} << 20;

  static std::shared_ptr<CLSWebClientTransaction> transactionWithRequest(
      std::shared_ptr<CLSWebRequest> request);
  explicit CLSWebClientTransaction(std::shared_ptr<CLSWebRequest> request);

  // Stores the handler and starts the connection, on the transaction's queue. A request
  // without a URL completes at once with kURLErrorBadURL.
  void startWithCompletionHandler(CompletionHandler handler);
  // Runs the request while the calling thread waits, then runs the handler on that thread.
  // Must not be called on the main thread's run loop when that loop is needed to make
  // progress: the connection reports on a queue of its own here.
  void syncStartWithCompletionHandler(CompletionHandler handler);

  // "application/x-plist", "application/json" or nullopt for a Content-Type header; the
  // property-list test comes first.
  static std::optional<std::string> contentTypeOf(const std::optional<std::string>& header);
  // The decoded body: null for no bytes, JSON or property list by content type, else the
  // bytes. A property list that does not parse yields its error.
  static kw::Result<kw::Value> decodeBody(const kw::Data& data,
                                          const std::optional<std::string>& contentType);

  const std::shared_ptr<CLSWebRequest>& request() const { return request_; }
  std::shared_ptr<CLSWebResponse> response() const { return response_; }

  // kw::URLConnectionDelegate (called on the delivery target; each hops onto the queue).
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

  // Whether to authenticate against a server trust for `host`: the request's handler decides;
  // NO without one (the platform's own verification then applies). Runs on the queue.
  bool connectionCanAuthenticateAgainstProtectionSpace(const std::optional<std::string>& host);

 private:
  void startConnection(kw::Delivery delivery);
  // Every report goes through here onto the queue (or runs at once in the synchronous form,
  // whose reports already arrive on the queue).
  void onQueue(std::function<void()> work);
  void handleResponse(const kw::HTTPURLResponse& response);
  void handleData(const kw::Data& chunk);
  void fail(kw::Error error);
  void complete();
  kw::Value objectFromReceivedData();

  std::shared_ptr<CLSWebRequest> request_;
  std::shared_ptr<CLSWebResponse> response_;
  std::optional<std::string> contentType_;
  std::shared_ptr<kw::DispatchQueue> queue_;
  CompletionHandler completionHandler_;
  std::shared_ptr<kw::URLConnection> connection_;
  // Set once the transfer ended (finished, failed or cancelled): later reports are dropped.
  bool ended_ = false;
  // The synchronous form: the waiting caller is told here instead of completing on the queue.
  std::optional<std::promise<void>> syncDone_;
};
