// TAGContainerOpener: opens a container through the manager and tells the application once
// when it is usable: when the open policy is satisfied (type 0: a saved or downloaded
// container applied; any other type: a fresh one, refreshed within 12 hours, or any network
// outcome) or when the time-out expires, whichever comes first. The future variant's get()
// runs the calling thread's run loop until then.
//
// Openers of one identifier started while an open is pending join the pending opener's list
// and are called with it. Each list belongs to the opener that made it, so a container closed
// and opened again during a pending open does not mix the lists: each notifier is called
// exactly once. The time-out runs on the run loop of the thread that opened, which must run
// its loop (the future's get() does).
//
// Thread-safe: notifiers are called with no lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGLoadCallback.h"

class TAGManager;

class TAGContainerOpenerNotifier {
 public:
  virtual ~TAGContainerOpenerNotifier() = default;
  virtual void containerAvailable(const std::shared_ptr<TAGContainer>& container) = 0;
};

class TAGContainerFuture {
 public:
  virtual ~TAGContainerFuture() = default;
  // Runs the current thread's run loop until the container is available, then returns it.
  virtual std::shared_ptr<TAGContainer> get() = 0;
  virtual bool isDone() const = 0;
};

class TAGContainerOpener : public std::enable_shared_from_this<TAGContainerOpener> {
 public:
  static constexpr double defaultTimeout() { return 2.0; }
  // Open types.
  static constexpr int32_t kOpenTypePreferNonDefault = 0;
  static constexpr int32_t kOpenTypePreferFresh = 1;

  // A future of the container, or null (after an error line) for a missing identifier or
  // manager. `timeout` in seconds; nullopt means defaultTimeout().
  static std::shared_ptr<TAGContainerFuture> openContainerWithId(
      const std::optional<std::string>& containerId, const std::shared_ptr<TAGManager>& tagManager,
      int32_t openType, std::optional<double> timeout);
  static void openContainerWithId(const std::optional<std::string>& containerId,
                                  const std::shared_ptr<TAGManager>& tagManager, int32_t openType,
                                  std::optional<double> timeout,
                                  std::shared_ptr<TAGContainerOpenerNotifier> notifier);

  TAGContainerOpener(std::string containerId, std::shared_ptr<TAGManager> tagManager,
                     std::optional<double> timeout,
                     std::shared_ptr<TAGContainerOpenerNotifier> notifier);

  void openWithRefreshType(bool fresh);
  // Calls this opener's list once; later calls do nothing.
  void callNotifiers(const std::shared_ptr<TAGContainer>& container);

  double timeout() const { return timeout_; }
  const std::string& containerId() const { return containerId_; }
  std::shared_ptr<TAGContainer> container() const;
  bool haveNotified() const;

  // Tests: forgets every pending open.
  static void resetForTesting();

 private:
  // Adds `notifier` to this opener's list; false when the list was already called.
  bool addNotifier(const std::shared_ptr<TAGContainerOpenerNotifier>& notifier);

  const std::string containerId_;
  const std::shared_ptr<TAGManager> tagManager_;
  const double timeout_;
  mutable kw::Mutex lock_;
  bool haveNotified_ KW_GUARDED_BY(lock_) = false;
  std::shared_ptr<TAGContainerOpenerNotifier> notifier_ KW_GUARDED_BY(lock_);
  std::vector<std::shared_ptr<TAGContainerOpenerNotifier>> pending_ KW_GUARDED_BY(lock_);
  std::weak_ptr<TAGContainer> container_ KW_GUARDED_BY(lock_);
  // The time-out, held by its loop: the timer holds this opener, and a loop that ends (its
  // thread gone) lets both go.
  std::weak_ptr<kw::Timer> timer_ KW_GUARDED_BY(lock_);
};

// Open policies: the opener's container callback.
class TAGWaitForNonDefaultRefresh final : public TAGContainerCallback {
 public:
  explicit TAGWaitForNonDefaultRefresh(std::shared_ptr<TAGContainerOpener> opener)
      : containerOpener_(std::move(opener)) {}
  void containerRefreshBegin(const std::shared_ptr<TAGContainer>&, int32_t) override {}
  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                               int32_t refreshType) override;
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container, int32_t failure,
                               int32_t refreshType) override;

 private:
  const std::shared_ptr<TAGContainerOpener> containerOpener_;
};

class TAGWaitForFresh final : public TAGContainerCallback {
 public:
  TAGWaitForFresh(std::shared_ptr<TAGContainerOpener> opener, double oldestTimeToBeFresh)
      : containerOpener_(std::move(opener)), oldestTimeToBeFresh_(oldestTimeToBeFresh) {}
  void containerRefreshBegin(const std::shared_ptr<TAGContainer>&, int32_t) override {}
  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                               int32_t refreshType) override;
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container, int32_t failure,
                               int32_t refreshType) override;
  // The container was refreshed after oldestTimeToBeFresh.
  bool isFresh(const std::shared_ptr<TAGContainer>& container) const;

 private:
  const std::shared_ptr<TAGContainerOpener> containerOpener_;
  const double oldestTimeToBeFresh_;
};

class TAGContainerFutureImpl final : public TAGContainerFuture {
 public:
  std::shared_ptr<TAGContainer> get() override;
  bool isDone() const override;
  void setContainer(std::shared_ptr<TAGContainer> container);

 private:
  mutable kw::Mutex lock_;
  std::shared_ptr<TAGContainer> container_ KW_GUARDED_BY(lock_);
  bool done_ KW_GUARDED_BY(lock_) = false;
};

class TAGFutureNotifier final : public TAGContainerOpenerNotifier {
 public:
  explicit TAGFutureNotifier(std::shared_ptr<TAGContainerFutureImpl> future)
      : future_(std::move(future)) {}
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override {
    future_->setContainer(container);
  }

 private:
  const std::shared_ptr<TAGContainerFutureImpl> future_;
};
