#include "tagmanager/functions/TAGRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Clock.h"

namespace {

constexpr double kDefaultHigh = 2147483647.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

// A uniform draw from 0 to `bound` (inclusive), bias-free.
uint64_t uniform(uint64_t bound) {
  static kw::Mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  kw::MutexLock lock(mutex);
  return std::uniform_int_distribution<uint64_t>(0, bound)(engine);
}

// `value` truncated toward zero into the 64-bit range.
int64_t truncatedInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The bound of a "min" or "max" property, or none when it is missing or no number.
std::optional<double> bound(const TAGPValue* value) {
  if (!value || TAGFunctionCallImplementation::isDefaultValue(value)) return std::nullopt;
  const TAGObject number = TAGTypes::valueToNumber(value);
  if (number == TAGTypes::defaultNumber()) return std::nullopt;
  return TAGTypes::getDouble(number);
}

}  // namespace

int64_t TAGRandom::randomBetween(double lo, double hi) {
  const double range = hi - lo;
  const double n = std::round(range);
  double result;
  if (n <= 4294967295.0) {
    const uint64_t count = static_cast<uint64_t>(n);
    result = lo + static_cast<double>(count == 0 ? 0 : uniform(count - 1));
  } else {
    const uint64_t u1 = uniform(4294967294u);
    const uint64_t u2 = uniform(4294967294u);
    const double fraction = std::ldexp(static_cast<double>((u1 << 32) | u2), -64);
    // A range beyond the doubles (bounds near both ends) is taken from the bounds instead.
    result = std::isfinite(range) ? std::round(fraction * range) + lo
                                  : std::round(lo * (1.0 - fraction) + hi * fraction);
  }
  // Rounding may step past a bound; the result stays within them.
  return truncatedInt64(std::clamp(result, lo, hi));
}

kw::Result<TAGPValuePtr> TAGRandom::evaluate(const Arguments& arguments) {
  double lo = 0;
  double hi = kDefaultHigh;
  const std::optional<double> min = bound(argument(arguments, minKey()));
  const std::optional<double> max = bound(argument(arguments, maxKey()));
  // Bounds that are not finite would make the range infinite and the draw undefined.
  if (min && max && std::isfinite(*min) && std::isfinite(*max) && *min <= *max) {
    lo = *min;
    hi = *max;
  }
  return valueOf(kw::Value(randomBetween(lo, hi)));
}

kw::Result<TAGPValuePtr> TAGTime::evaluate(const Arguments&) {
  const double seconds = kw::Clock::current().wallNow().secondsSince1970;
  return valueOf(kw::Value(truncatedInt64(seconds * 1000.0)));
}
