/*
 * Runs the subclass's action and always yields the default value.
 */
#include "tagmanager/functions/TAGTrackingTag.h"

kw::Result<TAGPValuePtr> TAGTrackingTag::evaluate(const Arguments& arguments) {
  evaluateTrackingTag(arguments);
  return TAGTypes::defaultValue();
}
