/*
 * Parses preview URLs into one shared preview state that containers read.
 * generatePreviewDataForUrl matches the whole URL against the start or exit pattern and cuts out
 * its query. Under the instance lock it then records the mode, the request path and the container
 * identifier, taken from the query's first parameter. The getters and isPreviewingContainer read
 * the same fields under that lock, and clear() drops all three.
 */
#include "tagmanager/container/TAGPreviewManager.h"

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/functions/TAGRegexCache.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Allocated once and never freed, so the lock and the shared pointer stay usable while static
// objects are destroyed at exit.
kw::Mutex& sharedLock() {
  static kw::Mutex* lock = new kw::Mutex();
  return *lock;
}

std::shared_ptr<TAGPreviewManager>& shared() {
  static auto* manager = new std::shared_ptr<TAGPreviewManager>();
  return *manager;
}

// The registration runs during static initialisation; the flag itself is never read.
[[maybe_unused]] const bool gPreviewReset =
    kw::registerTestReset([] { TAGPreviewManager::resetForTesting(); });

// Whole-text match of an anchored pattern under the tag manager's matching limits (a search
// stopped by them is no match). A URL holding a line break is never a preview URL.
bool matchesWhole(const char* pattern, std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  // A pattern that fails to compile yields null, which counts as no match.
  const std::shared_ptr<const kw::Regex> regex = TAGRegexCache::compiled(pattern, false);
  return regex &&
         TAGRegexCache::search("preview", *regex, text, -1).outcome == kw::RegexOutcome::Match;
}

// The text between the first "?" and the fragment.
std::string queryOf(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  const std::string_view rest = url.substr(question + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

}  // namespace

std::shared_ptr<TAGPreviewManager> TAGPreviewManager::instance() {
  kw::MutexLock lock(sharedLock());
  if (!shared()) shared() = std::make_shared<TAGPreviewManager>();
  return shared();
}

void TAGPreviewManager::resetForTesting() {
  kw::MutexLock lock(sharedLock());
  shared().reset();
}

bool TAGPreviewManager::generatePreviewDataForUrl(const std::optional<std::string>& url) {
  if (!url) return false;
  const std::string logged = "Preview Url = " + *url;
  TAGLog::info(logged);
  // Cut before the lock is taken. For an exit URL ending "?id=C&duz_preview=", the test below
  // compares "C" with the previewed identifier.
  const std::string query = queryOf(*url);
  kw::MutexLock lock(lock_);
  if (matchesWhole(kPreviewStartPattern, *url)) {
    previewMode_ = 1;
    ctfeUrlPath_ = "/r?" + query;
    containerId_ = containerIdForQuery(query);
    return true;
  }
  // An exit for another container, or one that arrives when no preview was started, falls through
  // to the failure below. A successful exit keeps containerId_.
  if (matchesWhole(kPreviewExitPattern, *url) && containerId_ &&
      containerIdForQuery(query) == *containerId_) {
    previewMode_ = 0;
    ctfeUrlPath_.reset();
    return true;
  }
  TAGLog::info("Not a tag manager " + logged);
  return false;
}

bool TAGPreviewManager::isPreviewingContainer(std::string_view containerId) const {
  kw::MutexLock lock(lock_);
  return previewMode_ == 1 && containerId_ && *containerId_ == containerId;
}

void TAGPreviewManager::clear() {
  kw::MutexLock lock(lock_);
  previewMode_ = 0;
  ctfeUrlPath_.reset();
  containerId_.reset();
}

int64_t TAGPreviewManager::previewMode() const {
  kw::MutexLock lock(lock_);
  return previewMode_;
}

std::optional<std::string> TAGPreviewManager::ctfeUrlPath() const {
  kw::MutexLock lock(lock_);
  return ctfeUrlPath_;
}

std::optional<std::string> TAGPreviewManager::containerId() const {
  kw::MutexLock lock(lock_);
  return containerId_;
}

std::string TAGPreviewManager::containerIdForQuery(std::string_view query) {
  // "id=C&x=1" gives "C"; a first component without "=", or an empty query, gives "".
  const std::string_view first = query.substr(0, query.find('&'));
  const size_t equals = first.find('=');
  return equals == std::string_view::npos ? std::string() : std::string(first.substr(equals + 1));
}
