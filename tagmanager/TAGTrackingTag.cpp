/*
 * Runs the tracking tag for its effect and returns the default value.
 */
#include "tagmanager/TAGTrackingTag.h"

TAGPValuePtr TAGTrackingTag::evaluate(const Arguments& arguments) {
  evaluateTrackingTag(arguments);
  return TAGTypes::defaultValue();
}
