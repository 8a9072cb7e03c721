/*
 * Runs the data-layer write tag. It pushes each map of the "value" list into the data layer, and
 * then clears the persistent keys that start with the prefix argument.
 */
#include "tagmanager/functions/TAGDataLayerWrite.h"

#include <exception>
#include <string>

#include "tagmanager/support/TAGLog.h"

void TAGDataLayerWrite::evaluateTrackingTag(const Arguments& arguments) {
  pushToDataLayer(argument(arguments, valueKey()));
  clearPersistent(argument(arguments, clearPrefixKey()));
}

void TAGDataLayerWrite::pushToDataLayer(const TAGPValue* value) {
  // A missing value or data layer skips the pushes only; clearPersistent still runs afterwards.
  if (!value || !dataLayer_) return;
  const TAGObject object = TAGTypes::valueToObject(value);
  // A value that is not a list is ignored. Items that are not maps are skipped, and the remaining
  // maps are still pushed.
  if (!object || !object->isArray()) return;
  for (const kw::Value& item : *object->asArray()) {
    const kw::Dictionary* map = item.asDictionary();
    if (!map) continue;
    // A failed push is logged, and the loop goes on with the next map.
    try {
      dataLayer_->push(*map);
    } catch (const std::exception& exception) {
      // Only a push outside of a listener can end in the push loop; its maps stay merged.
      TAGLog::error(std::string("DataLayerWrite: push failed: ") + exception.what());
    }
  }
}

void TAGDataLayerWrite::clearPersistent(const TAGPValue* value) {
  if (!value || !dataLayer_) return;
  const TAGObject prefix = TAGTypes::valueToString(value);
  // A prefix that is the default string clears nothing.
  if (TAGTypes::isDefaultString(prefix)) return;
  dataLayer_->clearPersistentKeysWithPrefix(TAGTypes::text(prefix));
}
