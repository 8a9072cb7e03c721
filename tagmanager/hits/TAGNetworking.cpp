/*
 * Runs hit requests one at a time. sendURL wraps a URL in a GET operation, appends it to waiting_
 * and calls startNext. startNext moves the first operation that is not cancelled into running_ and
 * starts it. Each operation's finished handler reaches operationEnded, which clears running_ or
 * drops the operation from waiting_, then starts the next one. Reachability reports update
 * isReachable_ through the block set up in make().
 */
#include "tagmanager/hits/TAGNetworking.h"

#include <optional>
#include <vector>

#include "platform/device/MainBundle.h"
#include "platform/foundation/Mutex.h"
#include "platform/text/URL.h"
#include "tagmanager/hits/TAGDispatchUtil.h"

std::shared_ptr<TAGNetworking> TAGNetworking::make() {
  std::shared_ptr<TAGNetworking> networking(new TAGNetworking());
  networking->reachability_ = TAGNetReachability::initWithHostName(probeHost());
  std::weak_ptr<TAGNetworking> weak = networking;
  // The block holds only a weak reference, because reachability_ is owned by this object; an
  // unknown status (0) still counts as reachable.
  networking->reachability_->setStatusChange([weak](int32_t status) {
    if (auto self = weak.lock()) {
      self->isReachable_.set(status != kTAGNetReachabilityNotReachable);
    }
  });
  networking->reachability_->start();
  return networking;
}

TAGNetworking::~TAGNetworking() {
  reachability_->stop();
  cancelAllOperations();
}

std::string TAGNetworking::probeHost() {
  const std::string endpoint = kw::MainBundle::setting(kTAGEndpointSetting, kTAGDefaultEndpoint);
  std::optional<kw::URLParts> parts = kw::parseURL(endpoint);
  // When the setting does not parse or has no host, the default endpoint's host is used instead.
  if (parts && parts->host && !parts->host->empty()) return *parts->host;
  return *kw::parseURL(kTAGDefaultEndpoint)->host;
}

kw::URLRequest TAGNetworking::requestWithURL(const std::string& url) {
  kw::URLRequest request;
  request.url = url;
  request.method = "GET";
  request.setValueForHTTPHeaderField(TAGDispatchUtil::userAgentString(), "User-Agent");
  request.timeoutInterval = kw::kURLRequestDefaultTimeout;
  return request;
}

std::shared_ptr<TAGNetOperation> TAGNetworking::sendURL(const std::string& url,
                                                        TAGNetOperation::Completion completion) {
  auto operation =
      TAGNetOperation::operationWithRequest(requestWithURL(url), std::move(completion));
  std::weak_ptr<TAGNetworking> weak = weak_from_this();
  // Weak, so a queued operation does not keep the queue alive; once the queue is gone, an ending
  // operation starts nothing.
  operation->setFinishedHandler([weak](TAGNetOperation& ended) {
    if (auto self = weak.lock()) self->operationEnded(ended);
  });
  {
    kw::MutexLock lock(mutex_);
    waiting_.push_back(operation);
  }
  startNext();
  return operation;
}

void TAGNetworking::startNext() {
  std::shared_ptr<TAGNetOperation> next;
  {
    kw::MutexLock lock(mutex_);
    // Only one request runs at a time; the next one starts when operationEnded clears running_.
    if (running_) return;
    while (!waiting_.empty() && !next) {
      next = std::move(waiting_.front());
      waiting_.pop_front();
      // One cancelled while it waited has ended already.
      if (next->isCancelled()) next.reset();
    }
    if (!next) return;
    running_ = next;
  }
  // Started outside the lock, because its finished handler goes through operationEnded, which
  // takes the same lock.
  next->start();
}

void TAGNetworking::operationEnded(TAGNetOperation& operation) {
  {
    kw::MutexLock lock(mutex_);
    if (running_.get() == &operation) {
      running_.reset();
    } else {
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->get() == &operation) {
          waiting_.erase(it);
          break;
        }
      }
    }
  }
  startNext();
}

size_t TAGNetworking::operationCount() const {
  kw::MutexLock lock(mutex_);
  return waiting_.size() + (running_ ? 1 : 0);
}

void TAGNetworking::cancelAllOperations() {
  std::vector<std::shared_ptr<TAGNetOperation>> all;
  {
    kw::MutexLock lock(mutex_);
    all.assign(waiting_.begin(), waiting_.end());
    if (running_) all.push_back(running_);
  }
  // Cancelled outside the lock, because an ending operation reaches operationEnded, which takes
  // it.
  for (const auto& operation : all) operation->cancel();
}
