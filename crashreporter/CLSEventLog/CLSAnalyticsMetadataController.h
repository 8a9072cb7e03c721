// CLSAnalyticsMetadataController: the session metadata that opens every event log file, a JSON
// object of the crash context's identity, host and build facts and the application's bundle
// texts. Built once, when made; immutable after, so safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

struct CLSContext;

class CLSAnalyticsMetadataController {
 public:
  // nullptr while crash capture is not initialised or when the metadata cannot be encoded
  // (both logged in debug mode).
  static std::shared_ptr<CLSAnalyticsMetadataController> initWithAppInfoDictionary(
      const kw::Dictionary& appInfoDictionary, std::optional<std::string> instanceIdentifier);

  static kw::Dictionary metadataDictionaryFromContext(
      const CLSContext& context, const kw::Dictionary& appInfoDictionary,
      const std::optional<std::string>& instanceIdentifier);
  // Set only what exists: a null object or C string leaves the key out.
  static void setValueInDictionary(kw::Dictionary& dictionary, const std::string& key,
                                   const kw::Value& object);
  static void setValueInDictionaryToCString(kw::Dictionary& dictionary, const std::string& key,
                                            const char* text);

  const kw::Dictionary& appInfoDictionary() const { return appInfoDictionary_; }
  const kw::Dictionary& metadata() const { return metadata_; }
  const kw::Data& metadataJSONData() const { return metadataJSONData_; }
  const std::optional<std::string>& instanceIdentifier() const { return instanceIdentifier_; }

 private:
  CLSAnalyticsMetadataController() = default;
  kw::Dictionary appInfoDictionary_;
  kw::Dictionary metadata_;
  kw::Data metadataJSONData_;
  std::optional<std::string> instanceIdentifier_;
};
