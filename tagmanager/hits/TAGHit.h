// TAGHit: one stored pixel hit, as the hit store hands it out. A snapshot: changing it
// changes nothing stored; the store's operations name hits by `hitId`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

struct TAGHit {
  int64_t hitId = 0;        // the row that holds it
  std::string dispatchURL;  // the complete URL to GET
  kw::Date timestamp;       // when it was stored
  // The first failed attempt; unset until then.
  std::optional<kw::Date> dispatchTime;
  // Kept for stores that have it; nothing writes it.
  std::optional<int64_t> retryCount;
  // The latest failed attempt.
  std::optional<kw::Date> lastDispatchTime;
};
