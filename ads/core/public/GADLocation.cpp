/*
 * A value type for a user's location that takes one of two forms: coordinates with an accuracy, or
 * a free-text description. Both forms carry a creation timestamp. Only coordinates that pass
 * isPreciseLocation are kept, and the wire dictionary is built on first request and cached.
 * Equality and hashing follow whichever form the location has.
 */
#include "ads/core/public/GADLocation.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/runloop/Clock.h"

namespace {

constexpr double kTolerance = 1.1920928955078125e-7;

double nowSince1970() {
  return kw::Clock::current().wallNow().secondsSince1970;
}

}  // namespace

std::optional<GADLocation> GADLocation::withLatitude(double latitude, double longitude,
                                                     double accuracy) {
  GADLocation location;
  location.latitude_ = latitude;
  location.longitude_ = longitude;
  location.accuracy_ = accuracy;
  location.timestamp_ = nowSince1970();
  // Coordinates that fail the precision check produce no location at all.
  if (!location.isPreciseLocation()) return std::nullopt;
  return location;
}

std::optional<GADLocation> GADLocation::withLocationDescription(const std::string& description) {
  // An empty description produces no location.
  if (description.empty()) return std::nullopt;
  GADLocation location;
  location.locationDescription_ = description;
  location.timestamp_ = nowSince1970();
  return location;
}

std::string GADLocation::locationDescription() const {
  if (locationDescription_) return *locationDescription_;
  // An explicit description takes priority; an imprecise location without one gives the empty
  // string.
  if (!isPreciseLocation()) return "";
  char text[700];
  // Six decimals per value, for example "37.422000,-122.084000".
  std::snprintf(text, sizeof text, "%f,%f", latitude_, longitude_);
  return text;
}

bool GADLocation::isPreciseLocation() const {
  // Both coordinates must lie within range and be farther from zero than the tolerance; for
  // example (0, 10) is rejected because its latitude is 0.
  return std::fabs(latitude_) <= 90 && std::fabs(longitude_) <= 180 &&
         std::fabs(latitude_) > kTolerance && std::fabs(longitude_) > kTolerance;
}

std::optional<kw::Dictionary> GADLocation::dictionaryRepresentation() const {
  if (dictionaryRepresentation_) return dictionaryRepresentation_;
  if (!isPreciseLocation()) return std::nullopt;
  kw::Dictionary wire;
  // Time goes out in microseconds since 1970, and a non-finite result omits the key.
  const double time = timestamp_ * 1000000.0;
  if (std::isfinite(time)) wire.emplace("time", time);
  // Precise coordinates are within +-180, so the products fit 64 bits.
  wire.emplace("lat", static_cast<int64_t>(latitude_ * 10000000.0));
  wire.emplace("long", static_cast<int64_t>(longitude_ * 10000000.0));
  const double radius = accuracy_ * 1000.0;
  if (std::isfinite(radius)) wire.emplace("radius", radius);
  dictionaryRepresentation_ = wire;
  return wire;
}

// Timestamps play no part in equality; two locations that differ in precision are never equal.
bool operator==(const GADLocation& a, const GADLocation& b) {
  if (&a == &b) return true;
  if (a.isPreciseLocation() != b.isPreciseLocation()) return false;
  if (a.isPreciseLocation()) {
    return std::fabs(a.latitude_ - b.latitude_) < kTolerance &&
           std::fabs(a.longitude_ - b.longitude_) < kTolerance &&
           std::fabs(a.accuracy_ - b.accuracy_) < kTolerance;
  }
  return a.locationDescription() == b.locationDescription();
}

size_t GADLocation::hash() const {
  if (isPreciseLocation()) {
    return std::hash<std::string>()(
        kw::Value(dictionaryRepresentation().value_or(kw::Dictionary())).description());
  }
  return std::hash<std::string>()(locationDescription());
}

std::string GADLocation::description() const {
  return "<GADLocation: " + locationDescription() + ">";
}
