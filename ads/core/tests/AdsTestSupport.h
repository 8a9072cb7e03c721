// Shared set-up of the ads core tests: one advertising-identifier manager for the process,
// registered again whenever the class registry started afresh, and the MD5 text it yields; a web
// view that notes the thread it was let go on.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "ads/core/web/GADWebView.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/FakeAdIdentifierManager.h"
#include "platform/testing/Spin.h"

namespace ads_testing {

inline constexpr const char* kAdvertisingIdentifier = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";
// MD5 of kAdvertisingIdentifier.
inline constexpr const char* kHashedIdentifier = "99f02bc080f572cfdb0afcc4abd831c4";

// The process's manager, tracking enabled with kAdvertisingIdentifier unless a test changes it
// (tests restore it).
inline kw::testing::FakeAdIdentifierManager& identifierManager() {
  static const std::shared_ptr<kw::testing::FakeAdIdentifierManager> manager =
      kw::testing::FakeAdIdentifierManager::registerShared(kAdvertisingIdentifier, true);
  kw::testing::FakeAdIdentifierManager::registerManager(manager);
  return *manager;
}

// A web view that notes whether it was let go on the main thread, where views belong.
class ThreadNotingWebView : public GADWebView {
 public:
  enum class LetGo { Not, OnTheMainThread, Elsewhere };
  using Witness = std::shared_ptr<std::atomic<LetGo>>;

  ThreadNotingWebView(kw::CGRect frame, Witness witness)
      : GADWebView(frame), witness_(std::move(witness)) {}
  ~ThreadNotingWebView() override {
    *witness_ = kw::RunLoop::isMainThread() ? LetGo::OnTheMainThread : LetGo::Elsewhere;
  }

  // A factory for GADWebView::setFactory whose views all report to `witness`.
  static GADWebView::Factory factoryFor(Witness witness) {
    return [witness](kw::CGRect frame) -> std::shared_ptr<GADWebView> {
      return std::make_shared<ThreadNotingWebView>(frame, witness);
    };
  }

 private:
  Witness witness_;
};

inline std::ostream& operator<<(std::ostream& out, ThreadNotingWebView::LetGo how) {
  switch (how) {
    case ThreadNotingWebView::LetGo::Not:
      return out << "not let go";
    case ThreadNotingWebView::LetGo::OnTheMainThread:
      return out << "let go on the main thread";
    case ThreadNotingWebView::LetGo::Elsewhere:
      return out << "let go on another thread";
  }
  return out;
}

// Makes an object with `make` (its web views report where they end), drops it on a thread of its
// own while the main queue runs, as a block of another queue holding the last reference does,
// and tells where its web view was let go.
template <typename Make>
ThreadNotingWebView::LetGo whereTheViewEndsWhenDroppedOnAnotherThread(Make make) {
  auto witness = std::make_shared<std::atomic<ThreadNotingWebView::LetGo>>();
  GADWebView::setFactory(ThreadNotingWebView::factoryFor(witness));
  auto object = make();
  GADWebView::setFactory(nullptr);
  std::atomic<bool> done{false};
  std::thread worker([&done, held = std::move(object)]() mutable {
    held.reset();
    done = true;
  });
  kw::testing::spinMainUntil([&] { return done.load(); });
  worker.join();
  return witness->load();
}

}  // namespace ads_testing
