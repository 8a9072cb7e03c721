// The batch selection of GAIBatchingDispatcher: which stored hits go into the next request.
#include <cmath>
#include <optional>

#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAILog.h"
#include "analytics/GAIRequestBuilder.h"
#include "platform/runloop/Clock.h"

namespace {

// Null when the hit has no "timestamp" entry or that entry is not a date.
const kw::Date* timestampOf(const kw::Dictionary& hit) {
  const auto found = hit.find("timestamp");
  return found == hit.end() ? nullptr : found->second.asDate();
}

// Times come back from store files as they were written, so a time that is no number counts
// as none.
std::optional<double> secondsOf(const kw::Dictionary& hit) {
  const kw::Date* when = timestampOf(hit);
  // NaN and infinite times count as none, so the time-gap strategy skips the pairs that contain
  // them.
  if (!when || !std::isfinite(when->secondsSince1970)) return std::nullopt;
  return when->secondsSince1970;
}

}  // namespace

// Hits at or older than the cutoff (now minus maxHitAge) are deleted before a batch is chosen. The
// loop fetches again after each deletion until a page contains no stale hits.
std::vector<kw::Dictionary> GAIBatchingDispatcher::nextPendingHits() {
  const double cutoff = kw::Clock::current().wallNow().secondsSince1970 - maxHitAge();
  for (;;) {
    kw::Result<std::vector<kw::Dictionary>> fetched =
        dataStore_->fetchHitsWithLimit(maxHitsPerDispatch());
    if (!fetched.ok()) {
      GAILogWithPrefix(kGAILogLevelError, "-[GAIBatchingDispatcher nextPendingHits]", __FILE__,
                       __LINE__, "Failed to load pending hits: " + fetched.error().description());
      return {};
    }
    // An empty store ends the loop with nothing to send.
    if (fetched.value().empty()) return {};
    std::vector<kw::Dictionary> stale;
    for (const auto& hit : fetched.value()) {
      const kw::Date* when = timestampOf(hit);
      // A hit with no readable timestamp is never treated as stale.
      if (when && when->secondsSince1970 <= cutoff) stale.push_back(hit);
    }
    if (stale.empty()) return std::move(fetched).value();
    // A store that cannot delete (read-only, full) would hand the same stale hits back for
    // ever: nothing is sent this time.
    if (!deleteHits(stale)) return {};
  }
}

std::vector<kw::Dictionary> GAIBatchingDispatcher::hitsForDispatch() {
  std::vector<kw::Dictionary> hits = nextPendingHits();
  if (hits.empty()) {
    GAILogWithPrefix(kGAILogLevelInfo, "-[GAIBatchingDispatcher hitsForDispatch]", __FILE__,
                     __LINE__, "No pending hits.");
    return {};
  }
  const uint64_t strategy = batchingStrategy();
  if (strategy == kGAIBatchingStrategyOneHit || serverBatchingDisabled()) {
    // This path sends only the oldest hit, whatever the byte limit.
    hits.resize(1);
    return hits;
  }
  // A batch never mixes HTTP and HTTPS hits.
  const bool plain = GAIHitRecordUsesPlainHttp(hits.front());
  // The scheme of the first hit decides which hits stay. Hits using the other scheme wait for a
  // later batch.
  std::erase_if(
      hits, [plain](const kw::Dictionary& hit) { return GAIHitRecordUsesPlainHttp(hit) != plain; });

  // The size pass counts the newline between hits too, so a batch that fits here also fits
  // as a body.
  const uint64_t limit = maxBodySize();
  // running[i] is the size of hits 0..i, including newlines, and fitting counts how many leading
  // hits stay within the limit. With sizes 100, 200 and 300 and a limit of 350, running is 100,
  // 301, 602 and fitting is 2.
  std::vector<uint64_t> running;
  uint64_t total = 0;
  uint64_t fitting = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    total += requestBuilder_->parametersForHit(hits[i]).size() + (i > 0 ? 1 : 0);
    running.push_back(total);
    if (limit == 0 || total <= limit) ++fitting;
  }
  // A limit of 0 means no size limit.
  if (limit == 0 || total <= limit) return hits;

  uint64_t n = fitting;
  switch (strategy) {
    case kGAIBatchingStrategyFitting:
      break;
    case kGAIBatchingStrategyTimeGap:
      n = batchByTimeGap(hits, fitting);
      break;
    case kGAIBatchingStrategyHalfSize:
      // Half-size applies only when the batch is under twice the limit. It takes the most leading
      // hits whose running size is at most half the total. With the example above, 301 <= 301
      // gives n=1.
      if (total < 2 * limit) {
        n = 0;
        for (size_t i = hits.size() - 1; i >= 1; --i) {
          if (running[i] <= total / 2.0) {
            n = i;
            break;
          }
        }
      }
      break;
    case kGAIBatchingStrategyHalfCount:
      // Half-count takes at most half the hits, rounded down. With 3 hits and fitting=2, that
      // gives 1.
      n = std::min<uint64_t>(fitting, hits.size() / 2);
      break;
    case kGAIBatchingStrategySessionSplit:
      n = batchBySessionSplit(hits, fitting);
      break;
    default:
      GAILogWithPrefix(kGAILogLevelError, "-[GAIBatchingDispatcher hitsForDispatch]", __FILE__,
                       __LINE__, "unexpected batch strategy: " + std::to_string(strategy));
      n = 1;
      break;
  }
  // The batch always has at least one hit, even if that hit alone is over the limit.
  n = std::max<uint64_t>(n, 1);
  if (n < hits.size()) hits.resize(n);
  return hits;
}

uint64_t GAIBatchingDispatcher::batchByTimeGap(const std::vector<kw::Dictionary>& hits,
                                               uint64_t m) {
  // This returns the index i with the largest gap between hit i-1 and hit i among the first k
  // hits. The batch is hits 0..i-1, and ties go to the later gap. With times 0, 1, 5 and 6
  // seconds, the result is 2.
  const uint64_t k = std::min<uint64_t>(m, hits.size());
  if (k <= 1) return k;
  uint64_t result = k;
  uint64_t largest = 0;
  for (uint64_t i = 1; i < k; ++i) {
    const std::optional<double> before = secondsOf(hits[i - 1]);
    const std::optional<double> after = secondsOf(hits[i]);
    // Pairs with a missing time, or a time that goes backwards, are skipped. If every pair is
    // skipped, the result stays k.
    if (!before || !after || *after < *before) continue;
    const uint64_t gap = GAIHitUtil::unsignedMilliseconds(*after - *before);
    if (gap >= largest) {
      largest = gap;
      result = i;
    }
  }
  return result;
}

uint64_t GAIBatchingDispatcher::batchBySessionSplit(const std::vector<kw::Dictionary>& hits,
                                                    uint64_t m) {
  const uint64_t k = std::min<uint64_t>(m, hits.size());
  // The scan runs from the newest fitting hit down to hit 1. An "&sc" of "start" cuts before that
  // hit, and "end" cuts after it. Hit 0 is never examined.
  for (uint64_t i = k; i-- > 1;) {
    const kw::Value& control = GAIHitRecordParameters(hits[i])["&sc"];
    if (!control.isString()) continue;
    if (*control.asString() == "start") return i;
    if (*control.asString() == "end") return i + 1;
  }
  return m;
}
