// TAGNetworking: the hit machinery's HTTP queue. It sends one GET at a time, in the order the
// requests were queued, each as a TAGNetOperation whose completion runs on "TAGThread", and it
// watches the reachability of a probe host: the host of the container server setting
// "DadozaTagManagerEndpoint" (environment, then Info.plist), by default a host under
// ".localhost". isReachable is true until the first report says otherwise, and false exactly
// while the host is reported not reachable.
//
// Thread-safe: requests may be queued and reachability read from any thread; reachability
// changes arrive on the main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Observable.h"
#include "platform/net/URLConnection.h"
#include "tagmanager/hits/TAGNetOperation.h"
#include "tagmanager/hits/TAGNetReachability.h"

inline constexpr const char* kTAGEndpointSetting = "DadozaTagManagerEndpoint";
inline constexpr const char* kTAGDefaultEndpoint = "https://tagmanager.dadoza.localhost";

class TAGNetworking : public std::enable_shared_from_this<TAGNetworking> {
 public:
  // A queue watching the probe host.
  static std::shared_ptr<TAGNetworking> make();
  ~TAGNetworking();  // stops watching; queued requests are cancelled
  TAGNetworking(const TAGNetworking&) = delete;
  TAGNetworking& operator=(const TAGNetworking&) = delete;

  // Queues a GET of `url` and returns its operation; `completion` runs on "TAGThread" when it
  // ends.
  std::shared_ptr<TAGNetOperation> sendURL(const std::string& url,
                                           TAGNetOperation::Completion completion);
  // The request of a hit: GET, the User-Agent of the hit machinery, the platform's time-out.
  static kw::URLRequest requestWithURL(const std::string& url);

  bool isReachable() const { return isReachable_.get(); }
  // Observed by the dispatcher; set on the main thread.
  kw::Observable<bool>& isReachableObservable() { return isReachable_; }
  const std::shared_ptr<TAGNetReachability>& reachability() const { return reachability_; }

  // Queued and running operations.
  size_t operationCount() const;
  // Cancels every queued and running operation.
  void cancelAllOperations();

  // The host whose reachability stands for the network's.
  static std::string probeHost();

 private:
  TAGNetworking() = default;
  void startNext();
  void operationEnded(TAGNetOperation& operation);

  kw::Observable<bool> isReachable_{true};
  std::shared_ptr<TAGNetReachability> reachability_;
  mutable kw::Mutex mutex_;
  std::deque<std::shared_ptr<TAGNetOperation>> waiting_ KW_GUARDED_BY(mutex_);
  std::shared_ptr<TAGNetOperation> running_ KW_GUARDED_BY(mutex_);
};
