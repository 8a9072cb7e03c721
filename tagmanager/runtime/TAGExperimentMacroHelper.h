// TAGExperimentMacroHelper: applies the experiment supplementals of a container answer to the
// data layer: clears saved keys, pushes fixed maps and gives chosen keys a random number from
// a range, optionally with a lifetime.
//
// Random numbers come from one process-wide generator (a 64-bit Mersenne twister seeded from
// the system) drawn without bias; tests seed it with seedRandomForTesting(). Ranges are
// computed in unsigned 64-bit arithmetic, so the extreme ranges draw correctly: the drawn
// value lies from min to max − 1, and is min when the two are equal.
//
// Stateless apart from the generator, which has its own lock; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/proto/tagmanager.pb.h"

class TAGExperimentMacroHelper {
 public:
  TAGExperimentMacroHelper() = delete;

  // Clears, then pushes, then sets the random values of the supplemental's experiment part;
  // a warning when it has none.
  static void handleExperimentSupplemental(TAGDataLayer& dataLayer,
                                           const TAGPSupplemental& supplemental);
  static void clearKeys(TAGDataLayer& dataLayer, const TAGPGaExperimentSupplemental& experiment);
  static void pushValues(TAGDataLayer& dataLayer, const TAGPGaExperimentSupplemental& experiment);
  static void setRandomValues(TAGDataLayer& dataLayer,
                              const TAGPGaExperimentSupplemental& experiment);
  // The plain dictionary of `value`, or nullopt after a warning.
  static std::optional<kw::Dictionary> valueToMap(const TAGPValue& value);

  // The value to push for a range: min + u with u uniform from 0 to (max − min) − 1 (u = 0
  // when max = min). Requires min <= max.
  static int64_t randomInRange(int64_t min, int64_t max);
  // A uniformly distributed number from 0 to bound − 1 (0 for a bound of 0), without bias.
  static uint64_t uniformBelow(uint64_t bound);

  // Test-only: restarts the generator from `seed`. The test harness's reset reseeds it from
  // the system.
  static void seedRandomForTesting(uint64_t seed);
};
