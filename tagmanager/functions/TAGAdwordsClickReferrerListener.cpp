/*
 * Pulls a click referrer out of data-layer updates. urlOf finds the URL, first under the flat key
 * "duz.url" and otherwise as "url" inside the nested map "duz". changed then parses that URL,
 * splits its query into parameters and files the "referrer" parameter with TAGClickReferrerUtil.
 */
#include "tagmanager/functions/TAGAdwordsClickReferrerListener.h"

#include <map>
#include <optional>
#include <string>

#include "platform/text/URL.h"
#include "tagmanager/functions/TAGClickReferrerUtil.h"

namespace {

// The URL value of an update, or null.
const kw::Value* urlOf(const kw::Dictionary& update) {
  // The flat dotted key wins when an update carries both forms.
  if (auto found = update.find("duz.url"); found != update.end()) return &found->second;
  auto duz = update.find("duz");
  if (duz == update.end()) return nullptr;
  const kw::Dictionary* map = duz->second.asDictionary();
  if (!map) return nullptr;
  auto url = map->find("url");
  return url == map->end() ? nullptr : &url->second;
}

}  // namespace

void TAGAdwordsClickReferrerListener::changed(const kw::Dictionary& update) {
  const kw::Value* url = urlOf(update);
  // A non-string URL, an unparsable URL or one without a query ends the update with nothing filed
  // and nothing logged here.
  if (!url || !url->isString()) return;
  const std::optional<kw::URLParts> parts = kw::parseURL(*url->asString());
  if (!parts || !parts->query) return;
  const std::map<std::string, std::string> components =
      TAGClickReferrerUtil::parseComponentsFromQueryParameters(*parts->query);
  // When the query repeats "referrer", only the last one is filed, because later names overwrite
  // earlier ones in the parsed map.
  auto referrer = components.find("referrer");
  if (referrer != components.end()) TAGClickReferrerUtil::addClickReferrer(referrer->second);
}
