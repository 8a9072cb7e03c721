/*
 * Backs TAGRegexCache with one never-freed pattern cache and two atomic limits. compiled() reads
 * the cache, and search() reads both limits at each call, so a setLimits() call affects only the
 * searches that start after it.
 */
#include "tagmanager/functions/TAGRegexCache.h"

#include <atomic>
#include <string>

#include "platform/foundation/Singleton.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Used from any thread, also while the process exits, so it is never destroyed.
kw::RegexCache& cache() {
  static auto* regexes = new kw::RegexCache(TAGRegexCache::kCapacity);
  return *regexes;
}

// These start from the library's defaults, the same values that setLimits({}) restores.
std::atomic<int32_t> gTimeLimit{kw::RegexLimits{}.timeLimit};
std::atomic<int32_t> gStackLimit{kw::RegexLimits{}.stackLimit};

// This is registered during static initialization, so every test reset puts the default limits
// back.
[[maybe_unused]] const bool gLimitsReset =
    kw::registerTestReset([] { TAGRegexCache::setLimits({}); });

}  // namespace

std::shared_ptr<const kw::Regex> TAGRegexCache::compiled(std::string_view pattern,
                                                         bool ignoreCase) {
  return cache().get(pattern, ignoreCase);
}

kw::RegexSearch TAGRegexCache::search(std::string_view functionId, const kw::Regex& regex,
                                      std::string_view subject, int32_t group) {
  kw::RegexSearch result = regex.search(subject, group, limits());
  if (result.outcome == kw::RegexOutcome::LimitReached) {
    TAGLog::error("Regular expression of " + std::string(functionId) +
                  " stopped at its matching limit");
    // The limit-reached result is replaced by a default-built search, which callers read as no
    // match.
    result = {};
  }
  return result;
}

kw::RegexLimits TAGRegexCache::limits() {
  return {.timeLimit = gTimeLimit.load(), .stackLimit = gStackLimit.load()};
}

void TAGRegexCache::setLimits(kw::RegexLimits limits) {
  gTimeLimit.store(limits.timeLimit);
  gStackLimit.store(limits.stackLimit);
}
