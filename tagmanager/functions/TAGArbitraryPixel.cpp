/*
 * Sends the "_img" pixel hits and keeps the process-wide record of unrepeatable ids.
 * evaluateTrackingTag checks the id, builds the URL with buildUrl, addDictionary and
 * getQueryParametersStringFromArray, and hands the URL to the hit sender. The id map is loaded
 * from the property list at most once per clearCache cycle. Before a send it is checked against
 * the file again, and before each asynchronous write it is merged with the file. Every helper
 * ending in Locked expects the caller to hold the map's mutex.
 */
#include "tagmanager/functions/TAGArbitraryPixel.h"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/support/TAGLog.h"
#include "tagmanager/support/TAGPropertyListUtil.h"

namespace {

// The process-wide unrepeatable ids: id → "true".
struct UnrepeatableIds {
  kw::Mutex mutex;
  bool loaded KW_GUARDED_BY(mutex) = false;  // the file's ids are in `ids`
  kw::Dictionary ids KW_GUARDED_BY(mutex);
};

// Used from any thread, also while the process exits, so it is never destroyed.
UnrepeatableIds& unrepeatableIds() {
  static auto* ids = new UnrepeatableIds();
  return *ids;
}

// Registers a test reset that empties the map; the constant exists only to run the registration
// during static initialization.
[[maybe_unused]] const bool gUnrepeatableReset =
    kw::registerTestReset([] { TAGArbitraryPixel::clearCache(); });

// Reads the file fresh on every call. A missing file or any content that is not a dictionary
// yields an empty map.
kw::Dictionary readIdFile() {
  std::optional<kw::Value> stored =
      TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kPropertyListName);
  if (stored && stored->isDictionary()) return std::move(*stored->asDictionary());
  return {};
}

// The rest take the lock of the map first.

void loadFileLocked(UnrepeatableIds& state) KW_REQUIRES(state.mutex) {
  // Once loaded, the file is not read here again until clearCache resets the flag.
  if (state.loaded) return;
  for (auto& [id, value] : readIdFile()) state.ids.try_emplace(id, std::move(value));
  state.loaded = true;
}

bool idInCacheLocked(UnrepeatableIds& state, const std::string& id) KW_REQUIRES(state.mutex) {
  loadFileLocked(state);
  return state.ids.contains(id);
}

bool idProcessedLocked(UnrepeatableIds& state, const std::string& id) KW_REQUIRES(state.mutex) {
  if (idInCacheLocked(state, id)) return true;
  // Another process may have sent it since the map was loaded.
  if (!readIdFile().contains(id)) return false;
  // Copies the file's entry into memory, so the next check of this id needs no file read.
  state.ids[id] = kw::Value(std::string("true"));
  return true;
}

void recordLocked(UnrepeatableIds& state, const std::string& id) KW_REQUIRES(state.mutex) {
  loadFileLocked(state);
  // The id goes in before the merge, and try_emplace keeps the entries already in memory over the
  // file's when both hold an id.
  state.ids[id] = kw::Value(std::string("true"));
  // Ids written by other processes since the map was loaded stay in the file too.
  for (auto& [stored, value] : readIdFile()) state.ids.try_emplace(stored, std::move(value));
  // The write is requested while the lock is held, so successive writes are requested in the order
  // the map changed.
  TAGPropertyListUtil::writePropertyListAsync(TAGArbitraryPixel::kPropertyListName,
                                              kw::Value(state.ids));
}

}  // namespace

// A null sender is kept as null and resolved at send time by getHitSender.
TAGArbitraryPixel::TAGArbitraryPixel(std::shared_ptr<TAGHitSender> hitSender)
    : TAGTrackingTag(std::string(functionId()), KeySet{std::string(urlKey())}),
      hitSender_(std::move(hitSender)) {}

std::shared_ptr<TAGHitSender> TAGArbitraryPixel::getHitSender() const {
  if (hitSender_) return hitSender_;
  // Resolved on each firing; a sender given to the constructor always takes precedence over the
  // dispatcher.
  return TAGDispatcher::instance();
}

void TAGArbitraryPixel::addDictionary(const TAGPValue& map, std::vector<std::string>& array) {
  // Walks keys and values in step and stops at the shorter list. For example, 3 keys with 2 values
  // give 2 pairs.
  for (int i = 0; i < map.map_key_size() && i < map.map_value_size(); ++i) {
    const std::string key =
        TAGTypes::text(TAGTypes::objectToString(TAGTypes::valueToObject(&map.map_key(i))));
    const std::string value =
        TAGTypes::text(TAGTypes::objectToString(TAGTypes::valueToObject(&map.map_value(i))));
    array.push_back(TAGValueEscapeUtil::urlEncode(key) + "=" +
                    TAGValueEscapeUtil::urlEncode(value));
  }
}

std::string TAGArbitraryPixel::getQueryParametersStringFromArray(
    const std::vector<std::string>& array) {
  // For example, {"a=1","b=2"} joins to "a=1&b=2", and an empty array gives "".
  std::string out;
  for (size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out.push_back('&');
    out.append(array[i]);
  }
  return out;
}

std::optional<std::string> TAGArbitraryPixel::buildUrl(std::string url,
                                                       const TAGPValue* additionalParams) {
  if (!additionalParams) return url;
  const TAGObject params = TAGTypes::valueToObject(additionalParams);
  // Both the object form and the typed value must be lists. If either check fails, the whole hit
  // is dropped.
  if (!params || !params->isArray() || additionalParams->type() != TAGPValue::List) {
    TAGLog::warning("ArbitraryPixel: additional params not a list: not sending partial hit: " +
                    url);
    return std::nullopt;
  }
  const std::string separator = url.find('?') != std::string::npos ? "&" : "?";
  std::vector<std::string> pairs;
  const kw::Array& items = *params->asArray();
  for (size_t i = 0; i < items.size(); ++i) {
    // One non-map item rejects the entire list, even when the earlier items were maps.
    if (!items[i].isDictionary()) {
      TAGLog::warning(
          "ArbitraryPixel: additional params contains non-map: not sending partial hit: " + url);
      return std::nullopt;
    }
    // The typed value keeps the map's own order of keys.
    addDictionary(additionalParams->list_item(static_cast<int>(i)), pairs);
  }
  return url + separator + getQueryParametersStringFromArray(pairs);
}

void TAGArbitraryPixel::evaluateTrackingTag(const Arguments& arguments) {
  std::optional<std::string> unrepeatableId;
  // A first check, under the lock, skips building the URL for an id already sent.
  if (const TAGPValue* value = argument(arguments, unrepeatableKey())) {
    unrepeatableId = TAGTypes::text(TAGTypes::valueToString(value));
    if (idProcessed(*unrepeatableId)) return;
  }
  const std::string url = TAGTypes::text(TAGTypes::valueToString(argument(arguments, urlKey())));
  const std::optional<std::string> hitUrl =
      buildUrl(url, argument(arguments, additionalParamsKey()));
  // buildUrl has already logged the warning.
  if (!hitUrl) return;
  const std::shared_ptr<TAGHitSender> sender = getHitSender();
  if (!unrepeatableId) {
    sender->sendHitToUrl(*hitUrl);
    return;
  }
  // Checked again, sent and recorded under one lock: a firing of the same id on another
  // thread in between sends nothing.
  UnrepeatableIds& state = unrepeatableIds();
  kw::MutexLock lock(state.mutex);
  if (idProcessedLocked(state, *unrepeatableId)) return;
  sender->sendHitToUrl(*hitUrl);
  // Recorded only after the sender was handed the URL. The record reaches memory at once and the
  // file asynchronously.
  recordLocked(state, *unrepeatableId);
}

bool TAGArbitraryPixel::idProcessed(const std::string& id) {
  UnrepeatableIds& state = unrepeatableIds();
  kw::MutexLock lock(state.mutex);
  return idProcessedLocked(state, id);
}

// Adds the id to memory only. It reaches the file only through a later recordLocked write, and
// clearCache drops it before then.
void TAGArbitraryPixel::cacheUnrepeatableId(const std::string& id) {
  UnrepeatableIds& state = unrepeatableIds();
  kw::MutexLock lock(state.mutex);
  loadFileLocked(state);
  state.ids[id] = kw::Value(std::string("true"));
}

// Loads the file on first use but never rereads it afterwards, unlike idProcessed.
bool TAGArbitraryPixel::idInCache(const std::string& id) {
  UnrepeatableIds& state = unrepeatableIds();
  kw::MutexLock lock(state.mutex);
  return idInCacheLocked(state, id);
}

// Reads the file directly, without the lock and without touching the map.
bool TAGArbitraryPixel::idInPlist(const std::string& id) {
  return readIdFile().contains(id);
}

// The file is untouched, so its ids come back on the next load.
void TAGArbitraryPixel::clearCache() {
  UnrepeatableIds& state = unrepeatableIds();
  kw::MutexLock lock(state.mutex);
  state.ids.clear();
  state.loaded = false;
}
