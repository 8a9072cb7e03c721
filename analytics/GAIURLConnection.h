// GAIURLConnection: runs one HTTP request for the dispatcher on the analytics thread's run loop
// through the platform's URL loading, and delivers (response, body, error) exactly once to a
// completion block on the queue the caller named. A class-wide dry-run switch makes every
// request answer at once with status 200 and an empty body, without touching the network.
//
// Thread-safe: made and cancelled from any thread; its own work runs on "GAIThread".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

namespace kw {
class DispatchQueue;
}

class GAIURLConnection;

// The response (when one came), the body (when there is one) and the transfer's failure.
using GAIURLConnectionCompletion =
    std::function<void(std::optional<kw::HTTPURLResponse> response, std::optional<kw::Data> data,
                       const kw::Status& status)>;

// The class side of a URL-connection class, as the facade and the dispatcher hold it
// (replaceable, so tests can give another).
class GAIURLConnectionClass {
 public:
  virtual ~GAIURLConnectionClass() = default;
  virtual std::string name() const = 0;
  virtual void setDryRun(bool dryRun) = 0;
  virtual bool dryRun() const = 0;
  // A started connection for `request` (the instance side's initWithRequest).
  virtual std::shared_ptr<GAIURLConnection> connectionWithRequest(
      kw::URLRequest request, std::shared_ptr<kw::DispatchQueue> completionQueue,
      GAIURLConnectionCompletion completionHandler) = 0;
};

class GAIURLConnection : public kw::URLConnectionDelegate,
                         public std::enable_shared_from_this<GAIURLConnection> {
 public:
  static std::shared_ptr<GAIURLConnectionClass> classSide();
  // The most body bytes kept of an answer; a longer one ends the request with
  // kURLErrorDataLengthExceedsMaximum, keeping what came so far.
  static constexpr size_t kLongestKeptBody = 64 * 1024;

  static void setDryRun(bool dryRun) { dryRun_.store(dryRun); }
  static bool dryRun() { return dryRun_.load(); }

  // Keeps the three and queues start() on the analytics thread; returns at once. The
  // connection keeps itself alive until its handler has been scheduled.
  static std::shared_ptr<GAIURLConnection> initWithRequest(
      kw::URLRequest request, std::shared_ptr<kw::DispatchQueue> completionQueue,
      GAIURLConnectionCompletion completionHandler);

  // On the analytics thread: sends the request (or, in dry run, answers it at once).
  void start();
  // Drops the body, stops the transfer and reports (response so far, no data, no error).
  // Any thread; the work hops to the analytics thread.
  void cancel();

  const kw::URLRequest& request() const { return request_; }

  // Delegate calls of the platform connection, on the analytics thread.
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override;
  void connectionDidReceiveData(const kw::Data& chunk) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const kw::Error& error) override;

  GAIURLConnection(kw::URLRequest request, std::shared_ptr<kw::DispatchQueue> completionQueue,
                   GAIURLConnectionCompletion completionHandler);

 private:
  void finish(kw::Status status);

  const kw::URLRequest request_;
  const std::shared_ptr<kw::DispatchQueue> completionQueue_;
  const GAIURLConnectionCompletion completionHandler_;
  // Analytics thread only.
  std::shared_ptr<kw::URLConnection> connection_;
  std::optional<kw::HTTPURLResponse> response_;
  std::optional<kw::Data> data_;
  bool finished_ = false;
  std::shared_ptr<GAIURLConnection> keepAlive_;

  static inline std::atomic<bool> dryRun_{false};
};
