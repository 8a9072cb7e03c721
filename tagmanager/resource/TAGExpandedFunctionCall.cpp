/*
 * Keeps a call's properties as one shared immutable map. Readers take the current pointer under
 * the lock; writers build a new map and swap the pointer, so a snapshot handed out earlier never
 * changes. The builder gathers a plain map and hands it over in build().
 */
#include "tagmanager/resource/TAGExpandedFunctionCall.h"

#include <utility>

#include "platform/foundation/Mutex.h"

TAGExpandedFunctionCallBuilder TAGExpandedFunctionCall::builder() {
  return {};
}

TAGExpandedFunctionCall::TAGExpandedFunctionCall(PropertiesMap properties,
                                                 TAGPValuePtr pushAfterEvaluate)
    : properties_(std::make_shared<const PropertiesMap>(std::move(properties))),
      pushAfterEvaluate_(std::move(pushAfterEvaluate)) {}

std::shared_ptr<TAGExpandedFunctionCall> TAGExpandedFunctionCall::copy() const {
  kw::MutexLock lock(mutex_);
  // The map is copied into the new call, so that call's later write-backs replace only its own
  // pointer.
  return std::make_shared<TAGExpandedFunctionCall>(*properties_, pushAfterEvaluate_);
}

TAGPValuePtr TAGExpandedFunctionCall::propertyForKey(std::string_view key) const {
  kw::MutexLock lock(mutex_);
  // The transparent comparator lets the string_view key be looked up without building a string.
  auto found = properties_->find(key);
  return found == properties_->end() ? nullptr : found->second;
}

void TAGExpandedFunctionCall::updateCacheablePropertyWithValue(TAGPValuePtr value,
                                                               std::string_view key) {
  kw::MutexLock lock(mutex_);
  // Snapshots taken before keep the old map: readers never see it change.
  auto updated = std::make_shared<PropertiesMap>(*properties_);
  // Every write-back copies the whole map, so its cost grows with the number of properties.
  updated->insert_or_assign(std::string(key), std::move(value));
  properties_ = std::move(updated);
}

TAGExpandedFunctionCall::PropertiesMap TAGExpandedFunctionCall::properties() const {
  // The copy is made outside the lock, from the snapshot taken under it.
  return *propertiesSnapshot();
}

TAGExpandedFunctionCall::PropertiesSnapshot TAGExpandedFunctionCall::propertiesSnapshot() const {
  kw::MutexLock lock(mutex_);
  return properties_;
}

void TAGExpandedFunctionCall::setPropertiesMap(PropertiesMap properties) {
  // The new map is built before the lock is taken, so the lock is held only for the swap.
  auto replaced = std::make_shared<const PropertiesMap>(std::move(properties));
  kw::MutexLock lock(mutex_);
  properties_ = std::move(replaced);
}

TAGPValuePtr TAGExpandedFunctionCall::pushAfterEvaluate() const {
  kw::MutexLock lock(mutex_);
  return pushAfterEvaluate_;
}

void TAGExpandedFunctionCall::setPushAfterEvaluate(TAGPValuePtr value) {
  kw::MutexLock lock(mutex_);
  pushAfterEvaluate_ = std::move(value);
}

std::string TAGExpandedFunctionCall::description() const {
  kw::MutexLock lock(mutex_);
  std::string text = "Properties: {";
  for (const auto& [key, value] : *properties_) {
    text += key + " = " + TAGPValueDescription(value.get()) + "; ";
  }
  text += "} pushAfterEvaluate: " + TAGPValueDescription(pushAfterEvaluate_.get());
  return text;
}

void TAGExpandedFunctionCallBuilder::addPropertyWithValue(TAGPValuePtr value,
                                                          std::string_view key) {
  propertiesMap_.insert_or_assign(std::string(key), std::move(value));
}

TAGExpandedFunctionCallPtr TAGExpandedFunctionCallBuilder::build() {
  // The builder's map and push value are moved into the call rather than copied.
  return std::make_shared<TAGExpandedFunctionCall>(std::move(propertiesMap_),
                                                   std::move(pushAfterEvaluate_));
}

std::string TAGPValueDescription(const TAGPValue* value) {
  if (value == nullptr) return "(null)";
  // A value prints as its one-line debug text in braces.
  return "{" + value->ShortDebugString() + "}";
}
