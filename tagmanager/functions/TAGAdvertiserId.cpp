/*
 * Macros that evaluate to the advertising identifier or to the tracking flag, each read through
 * TAGAdIdAccess.
 */
#include "tagmanager/functions/TAGAdvertiserId.h"

#include "tagmanager/functions/TAGAdIdAccess.h"
#include "tagmanager/support/TAGBoolean.h"

namespace {

TAGPValuePtr identifierValue(const std::string& identifier) {
  // An empty identifier evaluates to the type system's default value instead of an empty string.
  if (identifier.empty()) return TAGTypes::defaultValue();
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(identifier)));
}

}  // namespace

std::string TAGAdvertiserId::rawAdvertiserId() const {
  return TAGAdIdAccess::retrieveId();
}

kw::Result<TAGPValuePtr> TAGAdvertiserId::evaluate(const Arguments&) {
  return identifierValue(rawAdvertiserId());
}

std::string TAGMobileAdwordsUniqueIdMacro::rawAdvertiserId() const {
  return TAGAdIdAccess::retrieveId();
}

kw::Result<TAGPValuePtr> TAGMobileAdwordsUniqueIdMacro::evaluate(const Arguments&) {
  return identifierValue(rawAdvertiserId());
}

bool TAGAdvertisingTrackingEnabledMacro::advertisingTrackingEnabled() const {
  return TAGAdIdAccess::retrieveTrackingFlag();
}

// When no access class is kept, this still evaluates to a boolean value, false, rather than to the
// default value.
kw::Result<TAGPValuePtr> TAGAdvertisingTrackingEnabledMacro::evaluate(const Arguments&) {
  return TAGTypes::objectToValue(
      TAGMakeObject(TAGBoolean::booleanWithBool(advertisingTrackingEnabled()).toValue()));
}
