/*
 * Keeps click referrers by conversion id in a lazily created process-wide cache backed by a
 * property list. addClickReferrer takes the "conv" parameter through extractComponent, seeds the
 * cache from the file on first use, stores the referrer and requests an asynchronous write.
 * clickReferrerForConversionId reads the cache or, on a miss, the file, and then extracts the
 * requested component. parseComponentsFromQueryParameters, built on split, supplies the parameter
 * maps for both.
 */
#include "tagmanager/functions/TAGClickReferrerUtil.h"

#include <mutex>
#include <utility>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/support/TAGLog.h"
#include "tagmanager/support/TAGPropertyListUtil.h"

namespace {

struct ReferrerCache {
  kw::Mutex mutex;
  std::optional<kw::Dictionary> referrers
      KW_GUARDED_BY(mutex);  // none until the first addClickReferrer()
};

// Used from any thread, also while the process exits, so it is never destroyed.
ReferrerCache& referrerCache() {
  static auto* cache = new ReferrerCache();
  return *cache;
}

// Registers a test reset that drops the cache; the constant exists only to run the registration.
[[maybe_unused]] const bool gReferrerCacheReset =
    kw::registerTestReset([] { TAGClickReferrerUtil::clearCache(); });

kw::Dictionary readReferrerFile() {
  std::optional<kw::Value> stored =
      TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kPropertyListName);
  if (stored && stored->isDictionary()) return std::move(*stored->asDictionary());
  return {};
}

// Always returns at least one piece, with empty pieces for adjacent or trailing separators. For
// example, "a=1&&b" split at '&' gives "a=1", "" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    // For the last piece, npos as the length takes the rest of the text.
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

void TAGClickReferrerUtil::addClickReferrer(const std::string& referrer) {
  // "conv=123&gclid=abc" is filed under "123". "gclid=abc" and "conv=" are ignored.
  const std::optional<std::string> conversionId = extractComponent("conv", referrer);
  if (!conversionId || conversionId->empty()) return;
  ReferrerCache& cache = referrerCache();
  kw::MutexLock lock(cache.mutex);
  // The cache is seeded from the file only once. Referrers that other processes write later are
  // not seen until clearCache.
  if (!cache.referrers) cache.referrers = readReferrerFile();
  (*cache.referrers)[*conversionId] = kw::Value(referrer);
  // Asked under the lock, so the writes land in the order the cache changed.
  TAGPropertyListUtil::writePropertyListAsync(kPropertyListName, kw::Value(*cache.referrers));
}

std::optional<std::string> TAGClickReferrerUtil::clickReferrerForConversionId(
    const std::string& conversionId, const std::optional<std::string>& component) {
  std::string referrer;
  {
    ReferrerCache& cache = referrerCache();
    kw::MutexLock lock(cache.mutex);
    const kw::Value* found = nullptr;
    if (cache.referrers) {
      auto entry = cache.referrers->find(conversionId);
      if (entry != cache.referrers->end()) found = &entry->second;
    }
    // A cached entry that is not text leaves the referrer empty, and the lookup then ends with
    // none.
    if (found) {
      if (const std::string* text = found->asString()) referrer = *text;
    } else {
      // Before the first add there is no cache, so every lookup rereads the file.
      const kw::Dictionary stored = readReferrerFile();
      auto entry = stored.find(conversionId);
      if (entry != stored.end() && entry->second.isString()) referrer = *entry->second.asString();
      // Once the cache exists, a miss stores the file's answer, or empty text when the file had
      // none. Later lookups of that id then skip the file until an add replaces the entry.
      if (cache.referrers) (*cache.referrers)[conversionId] = kw::Value(referrer);
    }
  }
  // Extraction runs outside the lock, on the local text.
  return extractComponent(component, referrer);
}

std::optional<std::string> TAGClickReferrerUtil::extractComponent(
    const std::optional<std::string>& component, const std::optional<std::string>& referrer) {
  if (!referrer) return std::nullopt;
  if (component) {
    std::map<std::string, std::string> components = parseComponentsFromQueryParameters(*referrer);
    auto found = components.find(*component);
    if (found == components.end()) return std::nullopt;
    return std::move(found->second);
  }
  if (referrer->empty()) return std::nullopt;
  return referrer;
}

std::map<std::string, std::string> TAGClickReferrerUtil::parseComponentsFromQueryParameters(
    std::string_view query) {
  std::map<std::string, std::string> components;
  for (std::string_view part : split(query, '&')) {
    const std::vector<std::string_view> pieces = split(part, '=');
    std::optional<std::string> name, value;
    // A part needs exactly two pieces, so both "a" and "a=b=c" are skipped.
    if (pieces.size() == 2) {
      name = TAGValueEscapeUtil::urlDecode(pieces[0]);
      value = TAGValueEscapeUtil::urlDecode(pieces[1]);
    }
    if (!name || !value) {
      // A part that does not decode is skipped like a malformed one: storing no text in its
      // place would fail the push that carried the URL.
      TAGLog::warning("Invalid component: " + std::string(part));
      continue;
    }
    components[std::move(*name)] = std::move(*value);
  }
  return components;
}

// Only memory is cleared. Until the next add, lookups fall back to the file.
void TAGClickReferrerUtil::clearCache() {
  ReferrerCache& cache = referrerCache();
  kw::MutexLock lock(cache.mutex);
  cache.referrers.reset();
}
