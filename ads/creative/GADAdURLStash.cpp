/*
 * Every URL is turned into a key by canonicalURLForURL, so add, remove and viewForURL agree on the
 * key for the same URL. The stash is one heap map that is never freed, guarded by one mutex. Each
 * entry pairs a weak view with that view's raw address: lookups lock the weak pointer, while
 * removal compares the address. hasStashedURLs prunes expired entries as it scans.
 */
#include "ads/creative/GADAdURLStash.h"

#include <map>
#include <mutex>

#include "ads/core/web/GADWebView.h"
#include "platform/foundation/Singleton.h"
#include "platform/text/URL.h"

namespace {

// The view is held weakly; its address tells whose entry it is, even while the view is being
// destroyed and can no longer be locked. The address is compared, never followed.
struct Entry {
  std::weak_ptr<GADWebView> view;
  const GADWebView* owner = nullptr;
};

std::mutex gStashMutex;
std::map<std::string, Entry>& stash() {
  static auto* entries = new std::map<std::string, Entry>();  // lives for the process
  return *entries;
}

// Registers, during static initialisation, a reset that empties the stash between tests.
[[maybe_unused]] const bool gStashReset =
    kw::registerTestReset([] { GADAdURLStash::removeAllForTesting(); });

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // matched again: "h" becomes "h:80" once, not "h:80:80".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> GADAdURLStash::canonicalURLForURL(std::string_view url) {
  if (url.empty()) return std::nullopt;
  auto parts = kw::parseURL(url);
  // An explicit ":80" is the same page as none; any other port is kept as written.
  const bool port80 = parts && parts->port == 80;
  // A URL that does not parse, has a port other than 80, or has no host comes back unchanged, with
  // its fragment and trailing slash still in place.
  if (!parts || (parts->port && !port80) || !parts->host || parts->host->empty())
    return std::string(url);
  std::string text(url);
  if (port80) replaceAll(text, *parts->host + ":80", *parts->host);
  replaceAll(text, *parts->host, *parts->host + ":80");
  if (size_t hash = text.rfind('#'); hash != std::string::npos) text.resize(hash);
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

void GADAdURLStash::add(std::string_view url, std::weak_ptr<GADWebView> view) {
  auto key = canonicalURLForURL(url);
  if (!key) return;
  // The address is taken before locking the stash; a view that has already expired records a null
  // owner.
  const GADWebView* owner = view.lock().get();
  std::lock_guard lock(gStashMutex);
  stash()[*key] = Entry{std::move(view), owner};
}

void GADAdURLStash::remove(std::string_view url, const GADWebView* view) {
  auto key = canonicalURLForURL(url);
  if (!key) return;
  std::lock_guard lock(gStashMutex);
  auto found = stash().find(*key);
  // The entry is removed only when the caller owns it, so a view that took over the URL keeps its
  // entry.
  if (found != stash().end() && found->second.owner == view) stash().erase(found);
}

std::shared_ptr<GADWebView> GADAdURLStash::viewForURL(std::string_view url) {
  auto key = canonicalURLForURL(url);
  if (!key) return nullptr;
  std::lock_guard lock(gStashMutex);
  auto found = stash().find(*key);
  return found == stash().end() ? nullptr : found->second.view.lock();
}

bool GADAdURLStash::hasStashedURLs() {
  std::lock_guard lock(gStashMutex);
  for (auto it = stash().begin(); it != stash().end();) {
    if (!it->second.view.expired()) return true;
    // Expired entries are erased as the scan passes them. The scan stops at the first live entry,
    // so expired entries after it remain.
    it = stash().erase(it);
  }
  return false;
}

void GADAdURLStash::removeAllForTesting() {
  std::lock_guard lock(gStashMutex);
  stash().clear();
}
