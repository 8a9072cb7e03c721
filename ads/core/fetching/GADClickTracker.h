// GADClickTracker pings one URL through a GADCachedFile inside a background task and reports
// once, when the ping reaches its end (the final answer, or a redirect to a URL that is not
// HTTP, such as a store page) or fails. GADClickTrackerCollection is the process-wide owner of
// running trackers: callers hand it URLs and forget them. It runs at most
// kGADMaximumRunningTrackers pings at once and queues the rest in order, and it lets go of
// trackers that reported and of those whose background time ran out.
//
// Main thread: trackers and the collection are driven and called back on the main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "ads/core/fetching/GADCachedFile.h"
#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIApplication.h"

class GADClickTracker;

class GADClickTrackerDelegate {
 public:
  virtual ~GADClickTrackerDelegate() = default;
  // The ping ended at `url`.
  virtual void trackerDidRedirect(GADClickTracker& tracker, const std::string& url) {
    (void)tracker;
    (void)url;
  }
  // `error` is the ping's error, or success when it failed without one.
  virtual void trackerDidFailWithError(GADClickTracker& tracker, const kw::Status& error) {
    (void)tracker;
    (void)error;
  }
  // The background time ran out before the ping ended; the tracker was reset.
  virtual void trackerDidExpire(GADClickTracker& tracker) { (void)tracker; }
};

class GADClickTracker : public GADCachedFileDelegate,
                        public std::enable_shared_from_this<GADClickTracker> {
 public:
  static std::shared_ptr<GADClickTracker> make() {
    return std::shared_ptr<GADClickTracker>(new GADClickTracker());
  }
  ~GADClickTracker() override;

  void trackURL(const std::string& url);
  // Cancels the ping, deletes its file and ends the background task; untracked again.
  void reset();
  void beginBackgroundTask();
  void endBackgroundTask();

  bool hasTracked() const { return hasTracked_; }
  bool hasExpired() const { return hasExpired_; }
  bool isCacheEnabled() const { return cacheEnabled_; }
  void setCacheEnabled(bool enabled) { cacheEnabled_ = enabled; }
  std::shared_ptr<GADClickTrackerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADClickTrackerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  kw::UIBackgroundTaskIdentifier backgroundTaskID() const { return backgroundTaskID_; }
  const std::shared_ptr<GADCachedFile>& cachedFile() const { return tracker_; }

  kw::Status cachedFileShouldRedirectToURL(GADCachedFile& file, const std::string& url) override;
  void cachedFileDownloadDidEnd(GADCachedFile& file) override;
  void cachedFileDownloadDidFail(GADCachedFile& file, const kw::Status& error) override;

 private:
  GADClickTracker() = default;
  void dropCachedFile();
  void expire();

  kw::UIBackgroundTaskIdentifier backgroundTaskID_ = kw::UIBackgroundTaskInvalid;
  std::shared_ptr<GADCachedFile> tracker_;
  bool hasTracked_ = false;
  bool hasExpired_ = false;
  bool cacheEnabled_ = true;
  std::weak_ptr<GADClickTrackerDelegate> delegate_;
};

class GADClickTrackerCollection : public GADClickTrackerDelegate,
                                  public std::enable_shared_from_this<GADClickTrackerCollection> {
 public:
  static constexpr size_t kGADMaximumRunningTrackers = 8;

  static std::shared_ptr<GADClickTrackerCollection> sharedInstance() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }
  ~GADClickTrackerCollection() override;

  // Each element that is a URL text; anything else is skipped.
  void trackURLs(const kw::Array& urls, bool cacheEnabled);
  void trackURL(const std::string& url, bool cacheEnabled);
  void trackURL(const std::string& url) { trackURL(url, true); }
  // Lets go of trackers that reported or expired, then starts queued pings.
  void cleanupTrackers();

  const std::set<std::shared_ptr<GADClickTracker>>& trackers() const { return trackers_; }
  size_t queuedCount() const { return queued_.size(); }

  void trackerDidRedirect(GADClickTracker& tracker, const std::string& url) override;
  void trackerDidFailWithError(GADClickTracker& tracker, const kw::Status& error) override;
  void trackerDidExpire(GADClickTracker& tracker) override;

 private:
  GADClickTrackerCollection() = default;
  static kw::Singleton<GADClickTrackerCollection> shared_;
  void startTracker(const std::string& url, bool cacheEnabled);
  void queueCleanup();

  std::set<std::shared_ptr<GADClickTracker>> trackers_;
  std::deque<std::pair<std::string, bool>> queued_;
  bool cleanupQueued_ = false;
};
