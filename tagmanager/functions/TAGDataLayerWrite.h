// TAGDataLayerWrite: the data-layer write tag "_dlw". Pushes every map of the list "value"
// into the data layer, in order (values of another shape are skipped silently), then, when
// "clear_data_layer_prefix" is given, clears the stored keys under that prefix. A push that
// fails (the push loop) is logged; nothing leaves the tag.
#pragma once

#include <memory>
#include <string_view>

#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/functions/TAGTrackingTag.h"

class TAGDataLayerWrite : public TAGTrackingTag {
 public:
  static constexpr std::string_view functionId() { return "_dlw"; }
  static constexpr std::string_view valueKey() { return "value"; }
  static constexpr std::string_view clearPrefixKey() { return "clear_data_layer_prefix"; }

  explicit TAGDataLayerWrite(std::shared_ptr<TAGDataLayer> dataLayer)
      : TAGTrackingTag(std::string(functionId()), KeySet{std::string(valueKey())}),
        dataLayer_(std::move(dataLayer)) {}

  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }
  void setDataLayer(std::shared_ptr<TAGDataLayer> dataLayer) { dataLayer_ = std::move(dataLayer); }

  void evaluateTrackingTag(const Arguments& arguments) override;
  void pushToDataLayer(const TAGPValue* value);
  void clearPersistent(const TAGPValue* value);

 private:
  std::shared_ptr<TAGDataLayer> dataLayer_;
};
