// ZIZ activity reporting: a publisher reports activity for a ZIZ ad unit (a conversion, a page
// view inside the application) without showing an ad. Each report is one script call,
// dadoza.contentads.ziz.reportActivity(metadata, request), in a hidden JavaScript container
// that holds the ZIZ controller page of the ad server (GADEndpoints::zizControllerURL()); when
// that page fails to load, an empty page stands in, so reports still run (and go nowhere)
// rather than wait for ever. Reports made before a page has loaded run once it has, in order.
//
// The two halves are JSON objects written into the script text: ZIZCoreMetadata (the device's
// request parameters, gathered afresh for every report, and the library's version) and
// ZIZActivityRequest (ad unit, publisher-provided ID, custom parameters). A half that cannot be
// written as JSON stands as null.
//
// Thread-safe: reports may come from any thread; the shared objects are made once, however
// many threads ask first; the container runs the scripts on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/creative/GADJSContainer.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

class GADJSONSerializable {
 public:
  virtual ~GADJSONSerializable() = default;
  // The object as compact JSON text; nullopt when it cannot be written as JSON.
  virtual std::optional<std::string> JSONStringValue() const = 0;
};

class ZIZCoreMetadata : public GADJSONSerializable {
 public:
  // {"major": 6, "minor": 12, "patch": 2}
  static kw::Dictionary SDKVersion();
  std::optional<std::string> JSONStringValue() const override;
};

// A value: its three parts are copied in and never change.
class ZIZActivityRequest : public GADJSONSerializable {
 public:
  static std::shared_ptr<ZIZActivityRequest> requestWithAdUnitID(
      std::optional<std::string> adUnitID, std::optional<std::string> publisherProvidedID,
      std::optional<kw::Dictionary> customParameters);
  ZIZActivityRequest(std::optional<std::string> adUnitID,
                     std::optional<std::string> publisherProvidedID,
                     std::optional<kw::Dictionary> customParameters)
      : adUnitID_(std::move(adUnitID)),
        publisherProvidedID_(std::move(publisherProvidedID)),
        customParameters_(std::move(customParameters)) {}
  std::shared_ptr<ZIZActivityRequest> copy() const {
    return std::make_shared<ZIZActivityRequest>(*this);
  }

  const std::optional<std::string>& adUnitID() const { return adUnitID_; }
  const std::optional<std::string>& publisherProvidedID() const { return publisherProvidedID_; }
  const std::optional<kw::Dictionary>& customParameters() const { return customParameters_; }
  std::optional<std::string> JSONStringValue() const override;

 private:
  std::optional<std::string> adUnitID_;
  std::optional<std::string> publisherProvidedID_;
  std::optional<kw::Dictionary> customParameters_;
};

class ZIZCoreController {
 public:
  static constexpr const char* kFallbackPage =
      "<html><head><script></script></head><body></body></html>";
  static constexpr const char* kReportFunction = "dadoza.contentads.ziz.reportActivity";

  // The process's controller, on the configured controller page.
  static std::shared_ptr<ZIZCoreController> sharedInstance();
  static void resetForTesting();
  ZIZCoreController(const std::string& url, const std::string& fallback)
      : container_(GADJSContainer::make(url, fallback)) {}

  const std::shared_ptr<GADJSContainer>& container() const { return container_; }
  // The script of one report: "reportActivity(metadata,request)", "(null)" for a half
  // that has no JSON.
  static std::string reportScript(const GADJSONSerializable& metadata,
                                  const GADJSONSerializable& request);
  void reportActivityWithMetadata(const GADJSONSerializable& metadata,
                                  const GADJSONSerializable& request);
  // Evaluates at once in the page (main thread, waited for).
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);

 private:
  std::shared_ptr<GADJSContainer> container_;
  static kw::Singleton<ZIZCoreController> shared_;
};

class ZIZActivityReporter {
 public:
  static std::shared_ptr<ZIZActivityReporter> sharedInstance();
  static void resetForTesting();
  explicit ZIZActivityReporter(std::shared_ptr<ZIZCoreController> controller)
      : controller_(std::move(controller)) {}

  const std::shared_ptr<ZIZCoreController>& controller() const { return controller_; }
  // A report without a publisher-provided ID.
  void reportWithAdUnitID(std::optional<std::string> adUnitID,
                          std::optional<kw::Dictionary> customParameters);
  void reportWithRequest(const ZIZActivityRequest& request);

 private:
  std::shared_ptr<ZIZCoreController> controller_;
  static kw::Singleton<ZIZActivityReporter> shared_;
};
