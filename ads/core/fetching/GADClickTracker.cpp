/*
 * Implements the one-shot click ping and the collection that owns the pings. A tracker makes a
 * GADCachedFile for the URL, becomes its delegate and holds a background task until the file
 * reports an end, a failure or a redirect to a URL that is not HTTP. After that, hasTracked_ turns
 * any later report into nothing. The collection starts each tracker with itself as delegate. Each
 * tracker report only schedules one cleanup on the main queue, which erases finished or expired
 * trackers and starts queued URLs in arrival order.
 */
#include "ads/core/fetching/GADClickTracker.h"

#include "ads/core/public/GADRequestError.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

// Both calls do nothing when no file or task is held, so destroying an idle tracker costs no work.
GADClickTracker::~GADClickTracker() {
  dropCachedFile();
  endBackgroundTask();
}

void GADClickTracker::trackURL(const std::string& url) {
  // Resetting first drops an earlier file and ends its background task, so a repeated trackURL
  // never overwrites a task ID that was not ended.
  reset();
  beginBackgroundTask();
  tracker_ = GADCachedFile::make(url);
  // The delegate and the cache policy are set before validate starts the fetch, or the request and
  // the first callbacks would miss them.
  tracker_->setDelegate(weak_from_this());
  if (!cacheEnabled_) tracker_->setCachePolicy(kw::kURLRequestReloadIgnoringLocalCacheData);
  tracker_->validate();
}

void GADClickTracker::reset() {
  hasTracked_ = false;
  dropCachedFile();
  endBackgroundTask();
}

void GADClickTracker::dropCachedFile() {
  if (!tracker_) return;
  // The delegate is cleared before invalidate, so nothing the dropped file does later reaches this
  // tracker.
  tracker_->setDelegate({});
  tracker_->invalidate();
  tracker_.reset();
}

void GADClickTracker::beginBackgroundTask() {
  std::weak_ptr<GADClickTracker> weak = weak_from_this();
  // The expiration handler holds the tracker weakly, so a handler that fires after the tracker is
  // gone does nothing.
  backgroundTaskID_ =
      kw::UIApplication::sharedApplication()->beginBackgroundTaskWithExpirationHandler([weak] {
        if (auto self = weak.lock()) self->expire();
      });
}

void GADClickTracker::endBackgroundTask() {
  // The invalid identifier marks no task, so the calls from reset, the destructor and the reports
  // end a task at most once.
  if (backgroundTaskID_ == kw::UIBackgroundTaskInvalid) return;
  kw::UIApplication::sharedApplication()->endBackgroundTask(backgroundTaskID_);
  backgroundTaskID_ = kw::UIBackgroundTaskInvalid;
}

void GADClickTracker::expire() {
  // Holds a reference so the delegate callback cannot destroy the tracker mid-call; reset clears
  // hasTracked_, so hasExpired_ is what lets the collection release this tracker.
  auto self = shared_from_this();
  reset();
  hasExpired_ = true;
  if (auto target = delegate_.lock()) target->trackerDidExpire(*this);
}

kw::Status GADClickTracker::cachedFileShouldRedirectToURL(GADCachedFile& file,
                                                          const std::string& url) {
  const std::string scheme = kw::ascii::lowercased(kw::URLSchemeOf(url));
  // Lowercasing and then matching the prefix lets both http and https redirects go on.
  if (scheme.starts_with("http")) return kw::Status();
  // A redirect to a store page or another application ends the ping: it reached its target.
  cachedFileDownloadDidEnd(file);
  // Reporting the end first sets hasTracked_, so the failure this error causes in the stopped
  // download is ignored.
  return kw::Error{kGADErrorDomain, 0, {}};
}

void GADClickTracker::cachedFileDownloadDidEnd(GADCachedFile& file) {
  // The guard makes each ping report at most once, whichever of end, failure or a redirect that is
  // not HTTP comes first.
  if (hasTracked_) return;
  hasTracked_ = true;
  auto self = shared_from_this();
  if (auto target = delegate_.lock()) {
    target->trackerDidRedirect(*this, file.HTTPDestinationURL().value_or(""));
  }
  endBackgroundTask();
}

void GADClickTracker::cachedFileDownloadDidFail(GADCachedFile&, const kw::Status& error) {
  if (hasTracked_) return;
  hasTracked_ = true;
  auto self = shared_from_this();
  if (auto target = delegate_.lock()) target->trackerDidFailWithError(*this, error);
  endBackgroundTask();
}

// The lambda can reach the private constructor, which std::make_shared could not.
constinit kw::Singleton<GADClickTrackerCollection> GADClickTrackerCollection::shared_({
    .make =
        [] { return std::shared_ptr<GADClickTrackerCollection>(new GADClickTrackerCollection()); },
});

GADClickTrackerCollection::~GADClickTrackerCollection() {
  // Each tracker loses its delegate and is reset, which ends its background task and deletes its
  // file even while other owners still hold it.
  for (const auto& tracker : trackers_) {
    tracker->setDelegate({});
    tracker->reset();
  }
}

void GADClickTrackerCollection::trackURLs(const kw::Array& urls, bool cacheEnabled) {
  for (const kw::Value& element : urls) {
    const std::string* url = element.asString();
    // Elements that are not strings, and strings that fail isValidURL, are dropped without being
    // queued.
    if (!url || !kw::isValidURL(*url)) continue;
    trackURL(*url, cacheEnabled);
  }
}

void GADClickTrackerCollection::trackURL(const std::string& url, bool cacheEnabled) {
  // A creative can ask for any number of pings; only a few run at a time.
  if (trackers_.size() >= kGADMaximumRunningTrackers) {
    queued_.emplace_back(url, cacheEnabled);
    return;
  }
  startTracker(url, cacheEnabled);
}

void GADClickTrackerCollection::startTracker(const std::string& url, bool cacheEnabled) {
  auto tracker = GADClickTracker::make();
  tracker->setDelegate(weak_from_this());
  // The delegate, the cache setting and ownership come before trackURL, which reads cacheEnabled_.
  tracker->setCacheEnabled(cacheEnabled);
  trackers_.insert(tracker);
  tracker->trackURL(url);
}

void GADClickTrackerCollection::cleanupTrackers() {
  // The flag is cleared first, so reports from the pings started below can schedule another
  // cleanup.
  cleanupQueued_ = false;
  std::erase_if(trackers_, [](const std::shared_ptr<GADClickTracker>& tracker) {
    if (!tracker->hasTracked() && !tracker->hasExpired()) return false;
    tracker->setDelegate({});
    return true;
  });
  // Example: with 8 running, 2 finished and 3 queued, the erase leaves 6, this loop starts 2 in
  // arrival order, and 1 stays queued.
  while (trackers_.size() < kGADMaximumRunningTrackers && !queued_.empty()) {
    auto [url, cacheEnabled] = std::move(queued_.front());
    queued_.pop_front();
    startTracker(url, cacheEnabled);
  }
}

void GADClickTrackerCollection::queueCleanup() {
  // Many reports coalesce into one main-queue pass, which also runs outside the tracker's own
  // callback; the weak capture skips the pass once the collection is gone.
  if (cleanupQueued_) return;
  cleanupQueued_ = true;
  std::weak_ptr<GADClickTrackerCollection> weak = weak_from_this();
  kw::DispatchQueue::main()->async([weak] {
    if (auto self = weak.lock()) self->cleanupTrackers();
  });
}

void GADClickTrackerCollection::trackerDidRedirect(GADClickTracker&, const std::string&) {
  queueCleanup();
}

void GADClickTrackerCollection::trackerDidFailWithError(GADClickTracker&, const kw::Status&) {
  queueCleanup();
}

void GADClickTrackerCollection::trackerDidExpire(GADClickTracker&) {
  queueCleanup();
}
