/*
 * Runs one HTTP request per connection object on the analytics thread's run loop. initWithRequest
 * builds the object and queues start(). start() holds the object alive through keepAlive_ and
 * opens a platform connection that calls back into it on that same loop. The callbacks collect the
 * response and a body capped at kLongestKeptBody. Whichever comes first of finishing, failing,
 * cancelling or an overlong body reaches finish(), which posts copies of the result to the
 * caller's queue once and then drops the self-reference. A class-wide atomic dry-run flag replaces
 * the network with an immediate empty 200 answer.
 */
#include "analytics/GAIURLConnection.h"

#include "analytics/GAIThread.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Thread.h"

namespace {

// Registered as a test reset, so dry run is switched off again whenever tests reset shared state.
[[maybe_unused]] const bool gDryRunReset =
    kw::registerTestReset([] { GAIURLConnection::setDryRun(false); });

// The class side handed out by classSide(); it only forwards to the static members and to
// initWithRequest.
class URLConnectionClassSide final : public GAIURLConnectionClass {
 public:
  std::string name() const override { return "GAIURLConnection"; }
  void setDryRun(bool dryRun) override { GAIURLConnection::setDryRun(dryRun); }
  bool dryRun() const override { return GAIURLConnection::dryRun(); }
  std::shared_ptr<GAIURLConnection> connectionWithRequest(
      kw::URLRequest request, std::shared_ptr<kw::DispatchQueue> completionQueue,
      GAIURLConnectionCompletion completionHandler) override {
    return GAIURLConnection::initWithRequest(std::move(request), std::move(completionQueue),
                                             std::move(completionHandler));
  }
};

}  // namespace

std::shared_ptr<GAIURLConnectionClass> GAIURLConnection::classSide() {
  // Allocated with new and never deleted, so the pointer stays valid during static destruction;
  // the function-local static is initialised once even with concurrent first calls.
  static const auto* side =
      new std::shared_ptr<GAIURLConnectionClass>(std::make_shared<URLConnectionClassSide>());
  return *side;
}

std::shared_ptr<GAIURLConnection> GAIURLConnection::initWithRequest(
    kw::URLRequest request, std::shared_ptr<kw::DispatchQueue> completionQueue,
    GAIURLConnectionCompletion completionHandler) {
  auto connection = std::make_shared<GAIURLConnection>(
      std::move(request), std::move(completionQueue), std::move(completionHandler));
  // The lambda holds a strong reference, so the connection survives until start() runs even if the
  // caller drops its pointer at once.
  GAIAnalyticsThread().runLoop().perform([connection] { connection->start(); });
  return connection;
}

GAIURLConnection::GAIURLConnection(kw::URLRequest request,
                                   std::shared_ptr<kw::DispatchQueue> completionQueue,
                                   GAIURLConnectionCompletion completionHandler)
    : request_(std::move(request)),
      completionQueue_(std::move(completionQueue)),
      completionHandler_(std::move(completionHandler)) {}

void GAIURLConnection::start() {
  // A second start(), or a start() after the connection has finished, does nothing.
  if (connection_ || finished_) return;
  // This self-reference keeps the object alive during the transfer, because the platform
  // connection is given only a weak pointer; finish() releases it.
  keepAlive_ = shared_from_this();
  // Scheduled on the calling (analytics) thread's run loop, where the delegate calls arrive.
  connection_ = kw::URLConnection::make(request_, weak_from_this(),
                                        kw::Delivery::onRunLoop(kw::RunLoop::current()));
  // In dry run the platform connection is made but never started, and the fake answer finishes
  // synchronously inside start().
  if (!dryRun()) {
    connection_->start();
    return;
  }
  kw::HTTPURLResponse answer;
  answer.statusCode = 200;
  response_ = std::move(answer);
  // An empty body rather than none, so the handler receives data of zero bytes.
  data_ = kw::Data();
  connectionDidFinishLoading();
}

void GAIURLConnection::cancel() {
  // Captured weakly: once the connection has finished and released itself, the hopped work finds
  // nothing and returns.
  std::weak_ptr<GAIURLConnection> weak = weak_from_this();
  auto work = [weak] {
    auto self = weak.lock();
    if (!self || self->finished_) return;
    self->data_.reset();
    if (self->connection_) self->connection_->cancel();
    self->finish(kw::Status());
  };
  kw::RunLoop& loop = GAIAnalyticsThread().runLoop();
  // On the analytics thread the work runs inline, so the cancel has taken effect when cancel()
  // returns; elsewhere it is queued.
  if (loop.isCurrent()) {
    work();
  } else {
    loop.perform(std::move(work));
  }
}

void GAIURLConnection::connectionDidReceiveResponse(const kw::HTTPURLResponse& response) {
  // A new response starts the body afresh.
  response_ = response;
  // Reset to none; the next chunk creates an empty body again.
  data_.reset();
}

void GAIURLConnection::connectionDidReceiveData(const kw::Data& chunk) {
  if (finished_) return;
  if (!data_) data_ = kw::Data();
  // A server streaming without end would otherwise fill memory until the time-out.
  if (data_->size() + chunk.size() > kLongestKeptBody) {
    // Example: with 60 KiB kept, an 8 KiB chunk makes 68 KiB, which is more than 64 KiB, so the
    // transfer stops; the 60 KiB stay and the chunk is dropped.
    if (connection_) connection_->cancel();
    kw::Error error = kw::Error::make(kw::kURLErrorDomain, kw::kURLErrorDataLengthExceedsMaximum,
                                      "The answer is longer than the largest body kept.");
    error.userInfo["NSErrorFailingURLStringKey"] = request_.url;
    finish(std::move(error));
    return;
  }
  data_->insert(data_->end(), chunk.begin(), chunk.end());
}

void GAIURLConnection::connectionDidFinishLoading() {
  finish(kw::Status());
}

void GAIURLConnection::connectionDidFailWithError(const kw::Error& error) {
  finish(error);
}

void GAIURLConnection::finish(kw::Status status) {
  // Makes finish() take effect only once; callbacks that arrive after a cancel or an overflow
  // return here.
  if (finished_) return;
  finished_ = true;
  connection_.reset();
  if (completionHandler_ && completionQueue_) {
    // The handler and the result are copied into the block, so it can run after this object is
    // gone; without a handler or a queue nothing is reported.
    completionQueue_->async([handler = completionHandler_, response = response_, data = data_,
                             status = std::move(status)] { handler(response, data, status); });
  }
  // Must come last: this may drop the final reference and destroy the object.
  keepAlive_.reset();
}
