// GADAdURLStash: the process-wide map from an ad page's URL, in a canonical form, to the ad
// view that shows it, so that a request a page makes (whose referer is that URL) can be traced
// back to its ad view. Entries do not keep their views alive: a view that has gone away is not
// found, and a view removes only its own entry, never the entry another view took over.
//
// Thread-safe: one lock guards the map; views are looked up from loading threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class GADWebView;

class GADAdURLStash {
 public:
  // Registers `view` under the canonical form of `url` (replacing the entry's view); nothing
  // for an empty URL.
  static void add(std::string_view url, std::weak_ptr<GADWebView> view);
  // Removes the entry of `url` when it is `view`'s.
  static void remove(std::string_view url, const GADWebView* view);
  // The live view registered under `url`'s canonical form, or nullptr.
  static std::shared_ptr<GADWebView> viewForURL(std::string_view url);
  // Whether any live view is registered.
  static bool hasStashedURLs();
  // A URL with an explicit port other than 80, or without a host, is its own form; otherwise
  // every occurrence of the host gets ":80" after it (once), the fragment goes and a trailing
  // "/" goes.
  // nullopt for an empty URL.
  static std::optional<std::string> canonicalURLForURL(std::string_view url);
  // Tests: forgets every entry.
  static void removeAllForTesting();
};
