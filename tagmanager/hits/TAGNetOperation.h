// TAGNetOperation: one HTTP request of the hit machinery, carried by a platform URL connection
// whose delegate calls arrive on the dispatcher thread "TAGThread". It ends exactly once (the
// connection finished, failed or timed out, or the operation was cancelled) and then calls its
// completion block with itself, on "TAGThread". Redirects are followed and nothing is cached;
// response bodies are counted and discarded, since nothing reads them.
//
// Thread-safe: start() and cancel() may be called from any thread and hop to "TAGThread";
// response(), status() and the byte count are read there (the completion block does); the three
// state flags may be read anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"

class TAGNetOperation : public kw::URLConnectionDelegate,
                        public std::enable_shared_from_this<TAGNetOperation> {
 public:
  using Completion = std::function<void(TAGNetOperation& operation)>;

  static std::shared_ptr<TAGNetOperation> operationWithRequest(kw::URLRequest request,
                                                               Completion completion);
  ~TAGNetOperation() override;
  TAGNetOperation(const TAGNetOperation&) = delete;
  TAGNetOperation& operator=(const TAGNetOperation&) = delete;

  const kw::URLRequest& request() const { return request_; }
  // The last response received (after redirects, the final one); none after a cancel.
  const std::optional<kw::HTTPURLResponse>& response() const { return response_; }
  // The HTTP status of response(), 0 without one.
  int64_t statusCode() const { return response_ ? response_->statusCode : 0; }
  // How the connection ended: its failure, or success (also after a cancel).
  const kw::Status& status() const { return status_; }
  // Body bytes received since the last response (the bytes themselves are not kept).
  uint64_t receivedLength() const { return receivedLength_; }

  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }

  // Starts the request on "TAGThread". Does nothing once started, finished or cancelled.
  void start();
  // Ends the operation on "TAGThread": the connection stops, the response is forgotten and the
  // completion block runs (once, unless the operation had already ended).
  void cancel();

  // Called after the completion block, on "TAGThread", by the queue that runs the operation.
  // Set before start() and before the operation is shared with other threads.
  void setFinishedHandler(std::function<void(TAGNetOperation&)> handler);

  // Connection delegate, on "TAGThread".
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

 private:
  TAGNetOperation(kw::URLRequest request, Completion completion)
      : request_(std::move(request)), completion_(std::move(completion)) {}
  void finish();

  const kw::URLRequest request_;
  // Touched on "TAGThread" only.
  std::optional<kw::HTTPURLResponse> response_;
  kw::Status status_;
  uint64_t receivedLength_ = 0;
  std::shared_ptr<kw::URLConnection> connection_;
  Completion completion_;
  std::function<void(TAGNetOperation&)> finishedHandler_;
  bool ended_ = false;

  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
};
