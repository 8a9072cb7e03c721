#include "tagmanager/functions/TAGTrackingTag.h"

TAGPValuePtr TAGTrackingTag::evaluate(const Arguments& arguments) {
  evaluateTrackingTag(arguments);
  return TAGTypes::defaultValue();
}
