// GADCacheSet: a bounded pool of objects, emptied on a memory warning. addObject keeps an
// object only while fewer than the capacity are kept; anyObject takes one out.
//
// GADWebViewCacheSet: the pool of wrapped web views. A web view handed back is blanked first
// (about:blank, on the main queue, at most three at a time) and kept only when its page is
// then empty; its history is forgotten, so the next ad cannot go back into the last one.
//
// Thread-safe: the set is touched only on its serial queue; anyObject and removeAllObjects wait
// for it, addObject does not. Blanking runs on the main queue, and what the set lets go is let
// go on the main thread (or the thread that destroys the set).
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIApplication.h"
#include "platform/web/UIWebView.h"

template <typename T>
class GADCacheSet {
 public:
  explicit GADCacheSet(uint64_t maxCapacity)
      : maxCapacity_(maxCapacity),
        lockQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.cache-set")),
        state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    auto queue = lockQueue_;
    observer_ = kw::NotificationCenter::defaultCenter().addObserver(
        kw::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [weak, queue](const kw::Notification&) {
          if (auto state = weak.lock()) queue->sync([&] { state->set.clear(); });
        });
  }
  virtual ~GADCacheSet() {
    kw::NotificationCenter::defaultCenter().removeObserver(observer_);
    // Adds still under way let go of the kept objects first, so that they go here, with the
    // set, and never on the queue's thread (a web view may only go on the main thread).
    lockQueue_->sync([] {});
  }
  GADCacheSet(const GADCacheSet&) = delete;
  GADCacheSet& operator=(const GADCacheSet&) = delete;

  uint64_t maxCapacity() const { return maxCapacity_; }

  // Keeps `object` when there is room, later on the queue; drops it otherwise.
  virtual void addObject(std::shared_ptr<T> object) { addToSet(std::move(object)); }
  // Takes any kept object out; nullptr when none.
  std::shared_ptr<T> anyObject() {
    std::shared_ptr<T> taken;
    lockQueue_->sync([&] {
      if (state_->set.empty()) return;
      taken = *state_->set.begin();
      state_->set.erase(state_->set.begin());
    });
    return taken;
  }
  void removeAllObjects() {
    lockQueue_->sync([&] { state_->set.clear(); });
  }
  size_t count() {
    size_t n = 0;
    lockQueue_->sync([&] { n = state_->set.size(); });
    return n;
  }

 protected:
  void addToSet(std::shared_ptr<T> object) {
    if (!object) return;
    lockQueue_->async(
        [state = state_, capacity = maxCapacity_, object = std::move(object)]() mutable {
          if (state->set.size() < capacity) {
            state->set.insert(std::move(object));
            return;
          }
          // Dropped for want of room: let go on the main thread, as a web view must be.
          kw::DispatchQueue::main()->async([dropped = std::move(object)] {});
        });
  }

 private:
  struct State {
    std::set<std::shared_ptr<T>> set;
  };
  const uint64_t maxCapacity_;
  std::shared_ptr<kw::DispatchQueue> lockQueue_;
  std::shared_ptr<State> state_;
  kw::ObserverToken observer_;
};

class GADWebViewCacheSet : public GADCacheSet<kw::UIWebView>,
                           public kw::UIWebViewDelegate,
                           public std::enable_shared_from_this<GADWebViewCacheSet> {
 public:
  // At most this many web views are blanked at a time; a further one is dropped.
  static constexpr size_t kMaximumClearingWebViews = 3;

  explicit GADWebViewCacheSet(uint64_t maxCapacity) : GADCacheSet(maxCapacity) {}
  ~GADWebViewCacheSet() override;

  // Blanks `webView` on the main queue, then keeps it if its page is empty and there is room.
  void addObject(std::shared_ptr<kw::UIWebView> webView) override;
  void clearWebView(const std::shared_ptr<kw::UIWebView>& webView);
  size_t clearingCount() const { return clearingWebViews_.size(); }

  bool webViewShouldStartLoadWithRequest(kw::UIWebView& webView, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(kw::UIWebView& webView) override;
  void webViewDidFailLoadWithError(kw::UIWebView& webView, const kw::Error& error) override;

 private:
  std::shared_ptr<kw::UIWebView> takeClearing(kw::UIWebView& webView);
  std::set<std::shared_ptr<kw::UIWebView>> clearingWebViews_;
};
