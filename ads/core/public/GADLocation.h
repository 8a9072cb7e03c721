// GADLocation: a targeting location, either a precise coordinate pair with an accuracy or a
// free-text description, and its wire form (the request parameter "uule").
//
// A plain value; not thread-safe on its own (its wire form is cached on first use): the
// request that holds one guards it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class GADLocation {
 public:
  // A location of the coordinates, made now; nullopt unless the pair is precise.
  static std::optional<GADLocation> withLatitude(double latitude, double longitude,
                                                 double accuracy);
  // A location of `description`, made now; nullopt for an empty text.
  static std::optional<GADLocation> withLocationDescription(const std::string& description);

  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  double accuracy() const { return accuracy_; }
  // Seconds since 1970 at creation.
  double timestamp() const { return timestamp_; }
  void setTimestamp(double timestamp) { timestamp_ = timestamp; }

  // The description; else "%f,%f" of a precise pair; else "".
  std::string locationDescription() const;
  void setLocationDescription(std::optional<std::string> description) {
    locationDescription_ = std::move(description);
  }

  // |latitude| <= 90, |longitude| <= 180 and neither within 2^-23 of 0.
  bool isPreciseLocation() const;
  // The cached wire form, else for a precise location {"time" (microseconds since 1970),
  // "lat", "long" (degrees times 10^7, truncated), "radius" (accuracy times 1000)}, cached;
  // nullopt for a description alone. A time or radius that is not finite is left out, as JSON
  // cannot carry it.
  std::optional<kw::Dictionary> dictionaryRepresentation() const;
  void setDictionaryRepresentation(std::optional<kw::Dictionary> representation) {
    dictionaryRepresentation_ = std::move(representation);
  }

  // Same preciseness, then coordinates and accuracy within 2^-23, or equal descriptions.
  friend bool operator==(const GADLocation& a, const GADLocation& b);
  size_t hash() const;
  // "<GADLocation: <description>>".
  std::string description() const;

 private:
  GADLocation() = default;

  double latitude_ = 0;
  double longitude_ = 0;
  double accuracy_ = 0;
  double timestamp_ = 0;
  std::optional<std::string> locationDescription_;
  mutable std::optional<kw::Dictionary> dictionaryRepresentation_;
};
