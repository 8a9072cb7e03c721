/*
 * Applies a container's experiment supplemental to a data layer in three passes, and supplies the
 * unbiased random numbers the third pass uses. handleExperimentSupplemental() runs clearKeys(),
 * pushValues() and setRandomValues() in that order on the caller's thread. Each pass logs a
 * warning and skips an entry it cannot use instead of failing. All randomness comes from one
 * process-wide generator reached through randomSource(). Draws, seedRandomForTesting() and the
 * registered test reset all use it under the same mutex.
 */
#include "tagmanager/runtime/TAGExperimentMacroHelper.h"

#include <mutex>
#include <random>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/support/TAGLog.h"

namespace {

struct RandomSource {
  kw::Mutex mutex;
  std::mt19937_64 engine KW_GUARDED_BY(mutex){std::random_device{}()};
};

RandomSource& randomSource() {
  // Allocated once and never deleted, so the generator stays usable even from code that runs
  // during static destruction; initialisation of a function-local static is thread-safe.
  static RandomSource* source = new RandomSource();
  return *source;
}

// Registration happens during static initialisation; the flag is never read, only the registering
// side effect matters.
[[maybe_unused]] const bool gRandomReset = kw::registerTestReset([] {
  RandomSource& source = randomSource();
  kw::MutexLock lock(source.mutex);
  source.engine.seed(std::random_device{}());
});

}  // namespace

void TAGExperimentMacroHelper::seedRandomForTesting(uint64_t seed) {
  RandomSource& source = randomSource();
  kw::MutexLock lock(source.mutex);
  source.engine.seed(seed);
}

uint64_t TAGExperimentMacroHelper::uniformBelow(uint64_t bound) {
  // A bound of 0 has no valid draw, so 0 comes back without touching the generator; this is how
  // randomInRange(min, min) yields min.
  if (bound == 0) return 0;
  // Draws below the largest multiple of `bound` are kept, so every remainder is equally
  // likely.
  const uint64_t threshold = (0 - bound) % bound;
  // threshold is 2^64 mod bound in unsigned arithmetic: for bound 3 it is 1, so only draw 0 is
  // rejected and the remaining 2^64 − 1 values split evenly over three remainders. The lock is
  // held across the whole retry loop.
  RandomSource& source = randomSource();
  kw::MutexLock lock(source.mutex);
  while (true) {
    const uint64_t draw = source.engine();
    if (draw >= threshold) return draw % bound;
  }
}

int64_t TAGExperimentMacroHelper::randomInRange(int64_t min, int64_t max) {
  // Example: min −5, max 5 gives span 10 and results from −5 to 4; min INT64_MIN, max INT64_MAX
  // gives span 2^64 − 1 with no signed overflow, and the unsigned sum wraps back into the signed
  // range.
  const uint64_t span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  return static_cast<int64_t>(static_cast<uint64_t>(min) + uniformBelow(span));
}

void TAGExperimentMacroHelper::handleExperimentSupplemental(TAGDataLayer& dataLayer,
                                                            const TAGPSupplemental& supplemental) {
  if (!supplemental.has_experiment_supplemental()) {
    TAGLog::warning("supplemental missing experimentSupplemental");
    return;
  }
  const TAGPGaExperimentSupplemental& experiment = supplemental.experiment_supplemental();
  // Clearing runs first so it cannot remove what the two later passes push.
  clearKeys(dataLayer, experiment);
  pushValues(dataLayer, experiment);
  setRandomValues(dataLayer, experiment);
}

void TAGExperimentMacroHelper::clearKeys(TAGDataLayer& dataLayer,
                                         const TAGPGaExperimentSupplemental& experiment) {
  for (const TAGPValue& value : experiment.value_to_clear()) {
    // Each value's string form serves as a key prefix; every persistent key starting with it is
    // cleared.
    dataLayer.clearPersistentKeysWithPrefix(TAGTypes::text(TAGTypes::valueToString(&value)));
  }
}

void TAGExperimentMacroHelper::pushValues(TAGDataLayer& dataLayer,
                                          const TAGPGaExperimentSupplemental& experiment) {
  for (const TAGPValue& value : experiment.value_to_push()) {
    // Values that are not maps are skipped after valueToMap's warning; the rest are pushed one at
    // a time in list order.
    if (std::optional<kw::Dictionary> map = valueToMap(value)) dataLayer.push(*map);
  }
}

std::optional<kw::Dictionary> TAGExperimentMacroHelper::valueToMap(const TAGPValue& value) {
  const TAGObject object = TAGTypes::valueToObject(&value);
  // A null object and a non-dictionary object both take the warning path; a dictionary is returned
  // as a copy.
  if (object && object->isDictionary()) return *object->asDictionary();
  TAGLog::warning("value: " + TAGTypes::text(TAGTypes::objectToString(object)) +
                  " is not a map value, ignored.");
  return std::nullopt;
}

void TAGExperimentMacroHelper::setRandomValues(TAGDataLayer& dataLayer,
                                               const TAGPGaExperimentSupplemental& experiment) {
  for (const TAGPGaExperimentRandom& random : experiment.experiment_random()) {
    if (!random.has_key()) {
      TAGLog::warning("GaExperimentRandom: No key");
      continue;
    }
    const std::string& key = random.key();
    if (TAGDataLayer::keyNestsTooDeep(key)) {
      TAGLog::warning("GaExperimentRandom: key nests deeper than " +
                      std::to_string(TAGDataLayer::kMaxNesting) + " levels");
      continue;
    }
    const std::optional<kw::Value> current = dataLayer.get(key);
    // Only integer or real values count as numbers; a missing key or any other type is never
    // retained.
    const bool currentIsNumber = current && (current->isInteger() || current->isReal());
    const int64_t min = random.min_random();
    const int64_t max = random.max_random();
    kw::Value value;
    // Retention keeps the current number when it lies from min to max inclusive: with range 0..10
    // a stored 10 is kept, though a fresh draw never yields 10. When min > max neither branch
    // matches and the entry is skipped, even with retention asked for.
    if (random.retain_original_value() && currentIsNumber &&
        min <= TAGTypes::getInt64(TAGMakeObject(*current)) &&
        TAGTypes::getInt64(TAGMakeObject(*current)) <= max) {
      value = *current;
    } else if (min <= max) {
      value = kw::Value(randomInRange(min, max));
    } else {
      TAGLog::warning("GaExperimentRandom: random range invalid");
      continue;
    }
    // Clearing the key's prefix first drops its previous persistent value and any saved keys below
    // it before the new value is pushed.
    dataLayer.clearPersistentKeysWithPrefix(key);
    kw::Dictionary update = TAGDataLayer::expandKey(key, std::move(value));
    // A positive lifetime is added under "duz" as {"lifetime": ms}; zero or negative adds none. An
    // existing "duz" map gets its lifetime overwritten; a non-map "duz" is warned about and the
    // update is still pushed, without a lifetime.
    if (random.lifetime_in_milliseconds() > 0) {
      const kw::Value lifetime(random.lifetime_in_milliseconds());
      auto duz = update.find("duz");
      if (duz == update.end()) {
        update.emplace("duz", kw::Value(kw::dict({{"lifetime", lifetime}})));
      } else if (kw::Dictionary* map = duz->second.asDictionary()) {
        map->insert_or_assign("lifetime", lifetime);
      } else {
        TAGLog::warning("GaExperimentRandom: duz not a map");
      }
    }
    dataLayer.push(update);
  }
}
