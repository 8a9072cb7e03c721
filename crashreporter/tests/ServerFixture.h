// What the tests of the crash reporter's HTTP side share: replies of the local server, the
// property-list text of a settings document, and a settings-client delegate whose answers a
// test may change.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "crashreporter/CLSSettingsClient.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/LocalHttpServer.h"

namespace clstest {

// A reply with the fields a test names (the rest as LocalHttpServer defaults them).
inline kw::testing::Reply reply(int status, std::string body,
                                std::string contentType = "text/plain",
                                std::multimap<std::string, std::string> headers = {}) {
  kw::testing::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  r.headers = std::move(headers);
  return r;
}

// The XML property-list text of `value`.
inline std::string plist(const kw::Value& value) {
  auto bytes = kw::writePropertyList(value, kw::PropertyListFormat::Xml).value();
  return std::string(bytes.begin(), bytes.end());
}

// The application and device facts an API client asks of its delegate.
class FakeClientFacts : public CLSSettingsClientDelegate {
 public:
  std::string APIKey() override { return apiKey; }
  std::string bundleId() override { return bundle; }
  std::string applicationName() override { return "Kernwell"; }
  std::string bundleVersion() override { return "7"; }
  std::optional<std::string> shortBundleVersion() override { return shortVersion; }
  std::optional<CLSExecutableSlices> executableSlices() override { return slices; }
  std::optional<CLSExecutableSlices> alternateExecutableSlices() override { return std::nullopt; }
  std::string minimumSDKVersion() override { return "7.0.0"; }
  std::string builtSDKVersion() override { return "8.1.0"; }
  kw::Dictionary identificationDictionary() override { return identification; }
  int64_t deliveryMechanism() override { return 3; }
  uint32_t deviceState() override { return 36; }
  std::optional<kw::Array> eventArray() override { return events; }
  void removeInstallEventKey() override { ++removals; }
  std::shared_ptr<CLSIcon> icon() override { return iconValue; }

  std::string apiKey = "api-key-1";
  std::string bundle = "com.kernwell.tests";
  std::optional<std::string> shortVersion = "1.2";
  std::optional<CLSExecutableSlices> slices =
      CLSExecutableSlices{{"x86_64", "bb"}, {"arm64", "aa"}};
  kw::Dictionary identification =
      kw::dict({{"model", "iPhone14,5"}, {"os_version", "15.4/19E241"}});
  std::shared_ptr<CLSIcon> iconValue;
  std::optional<kw::Array> events;  // conversion events
  std::atomic<int> removals{0};
};

}  // namespace clstest
