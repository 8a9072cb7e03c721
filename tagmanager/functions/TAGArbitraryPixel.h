// TAGArbitraryPixel: the pixel tag "_img". It requests "url" through the hit dispatcher, with
// the pairs of the maps of "additional_params" appended as a percent-encoded query, on every
// firing, or, when "unrepeatable" names an id, only until a hit with that id was handed over
// once, in this process or an earlier one.
//
// The unrepeatable ids live in one process-wide map shared by the pixel tags of every
// runtime, guarded by one process-wide lock. The map starts from the property list
// "duz_img_unrepeatable" in Documents, and every write hands the background writer a copy of
// the map merged with the file's current content, so the file keeps the ids of earlier runs
// (and of other processes). An id is recorded after its hit is handed to the dispatcher,
// whether or not the request later succeeds; two firings of one new id on two threads send
// one hit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "tagmanager/functions/TAGTrackingTag.h"
#include "tagmanager/hits/TAGHitSender.h"

class TAGArbitraryPixel : public TAGTrackingTag {
 public:
  static constexpr std::string_view functionId() { return "_img"; }
  static constexpr std::string_view urlKey() { return "url"; }
  static constexpr std::string_view unrepeatableKey() { return "unrepeatable"; }
  static constexpr std::string_view additionalParamsKey() { return "additional_params"; }
  static constexpr std::string_view kPropertyListName = "duz_img_unrepeatable";

  // Sends through `hitSender`, or through TAGDispatcher::instance() when it is null.
  explicit TAGArbitraryPixel(std::shared_ptr<TAGHitSender> hitSender = nullptr);

  void evaluateTrackingTag(const Arguments& arguments) override;

  // Appends "key=value" (both percent-encoded) per entry of the map value `map`, in its order.
  static void addDictionary(const TAGPValue& map, std::vector<std::string>& array);
  // The pairs joined with "&".
  static std::string getQueryParametersStringFromArray(const std::vector<std::string>& array);
  std::shared_ptr<TAGHitSender> getHitSender() const;

  // The unrepeatable ids, process-wide.
  static bool idProcessed(const std::string& id);
  static void cacheUnrepeatableId(const std::string& id);
  static bool idInCache(const std::string& id);
  static bool idInPlist(const std::string& id);
  // Empties the map; the next check reads the file again.
  static void clearCache();

 private:
  // The URL with the additional parameters, or none after a warning.
  static std::optional<std::string> buildUrl(std::string url, const TAGPValue* additionalParams);

  const std::shared_ptr<TAGHitSender> hitSender_;
};
