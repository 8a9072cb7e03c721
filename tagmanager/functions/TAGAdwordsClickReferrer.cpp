/*
 * Evaluates "_awcr" by reading the conversion id and an optional component name, asking
 * TAGClickReferrerUtil for the stored referrer or that one parameter of it, and wrapping the text
 * as a value.
 */
#include "tagmanager/functions/TAGAdwordsClickReferrer.h"

#include <optional>
#include <string>

#include "tagmanager/functions/TAGClickReferrerUtil.h"

kw::Result<TAGPValuePtr> TAGAdwordsClickReferrer::evaluate(const Arguments& arguments) {
  const std::string conversionId =
      TAGTypes::text(TAGTypes::valueToString(argument(arguments, conversionIdKey())));
  std::optional<std::string> component;
  // Only an absent "component" argument asks for the whole referrer. A present one selects a
  // parameter, even when its text is empty.
  if (const TAGPValue* value = argument(arguments, componentKey())) {
    component = TAGTypes::text(TAGTypes::valueToString(value));
  }
  const std::optional<std::string> referrer =
      TAGClickReferrerUtil::clickReferrerForConversionId(conversionId, component);
  if (!referrer) return TAGTypes::defaultValue();
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(*referrer)));
}
