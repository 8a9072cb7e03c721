// analytics_child: one launch of the usage-event sessions, for tests that end it at chosen
// moments or limit what it may write.
//
//   analytics_child launch DEVICE_ROOT SERVER_URL LAUNCH EVENTS
//     Starts crash capture and the sessions in DEVICE_ROOT (the tree under its
//     "/analytics"), logs EVENTS events with the identifiers "L<LAUNCH>-<n>", takes settings
//     that send to SERVER_URL + "/events", runs one maintenance pass and prints "done".
//     With ANALYTICS_CHILD_KILL_AT=<seam> the process kills itself with SIGKILL at that seam
//     of packaging or transmission ("packaging", "prep written", "prep renamed",
//     "acknowledged").
//   analytics_child fsize FILE LIMIT
//     Ignores SIGXFSZ, limits files to LIMIT bytes and appends events to FILE until one fails;
//     prints "failed <error code> <fileSize>".
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crashreporter/CLSEventLog/CLSAnalyticsController.h"
#include "crashreporter/CLSEventLog/CLSAnalyticsEvent.h"
#include "crashreporter/CLSSettingsClient.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/device/DeviceRoot.h"
#include "platform/runloop/RunLoop.h"

namespace {

class Facts : public CLSSettingsClientDelegate {
 public:
  std::string APIKey() override { return "api-key-1"; }
  std::string bundleId() override { return "com.kernwell.tests"; }
  std::string applicationName() override { return "Kernwell"; }
  std::string bundleVersion() override { return "7"; }
  std::optional<std::string> shortBundleVersion() override { return "1.2"; }
  std::optional<CLSExecutableSlices> executableSlices() override { return std::nullopt; }
  std::optional<CLSExecutableSlices> alternateExecutableSlices() override { return std::nullopt; }
  std::string minimumSDKVersion() override { return "7.0.0"; }
  std::string builtSDKVersion() override { return "8.1.0"; }
  kw::Dictionary identificationDictionary() override { return {}; }
  int64_t deliveryMechanism() override { return 3; }
  uint32_t deviceState() override { return 0; }
  std::optional<kw::Array> eventArray() override { return std::nullopt; }
  void removeInstallEventKey() override {}
  std::shared_ptr<CLSIcon> icon() override { return nullptr; }
};

int launch(const std::string& deviceRoot, const std::string& server, const std::string& number,
           int events) {
  kw::DeviceRoot::setPath(deviceRoot);
  const std::string record = deviceRoot + "/r.clsrecord";
  const std::string marker = deviceRoot + "/crash_marker";
  const std::string session = "LAUNCH" + number;
  CLSContextParameters parameters;
  parameters.apiKey = "api-key-1";
  parameters.sessionIdentifier = session.c_str();
  parameters.recordPath = record.c_str();
  parameters.markerPath = marker.c_str();
  CLSContextInitialize(parameters);

  auto facts = std::make_shared<Facts>();
  auto client = std::make_shared<CLSSettingsClient>(server);
  client->setDelegate(facts);
  auto controller = CLSAnalyticsController::initWithSettingsClient(
      client, session, deviceRoot + "/analytics", nullptr, nullptr);
  if (!controller) return 3;
  if (const char* seam = std::getenv("ANALYTICS_CHILD_KILL_AT")) {
    const std::string at = seam;
    controller->setSeamHookForTesting([at](const std::string& name) {
      if (name == at) ::raise(SIGKILL);
    });
  }
  for (int i = 0; i < events; ++i) {
    controller->logEvent(std::make_shared<CLSAnalyticsEvent>(
        1, 1000 + i, "app_launched", "L" + number + "-" + std::to_string(i),
        CLSAnalyticsEvent::StringPayloadValues{}));
  }
  kw::Dictionary document;
  document["features"] = kw::Value(kw::dict({{"collect_analytics", true}}));
  document["analytics"] =
      kw::Value(kw::dict({{"url", server + "/events"}, {"max_pending_send_file_count", 100}}));
  controller->setSettings(std::make_shared<CLSSettings>(deviceRoot + "/settings.plist", document));
  // The pass ends on the controller's queue; uploads complete through the main run loop.
  std::atomic<bool> done{false};
  controller->maintainSessionFragments([&done](const kw::Status&) { done = true; });
  if (!kw::RunLoop::main().spinUntil([&] { return done.load(); }, std::chrono::seconds(60))) {
    return 4;
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

int fsize(const std::string& path, long limit) {
  ::signal(SIGXFSZ, SIG_IGN);
  auto file = CLSEventLogEventFile::initWithURL(path);
  if (!file) return 3;
  rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 4;
  for (int i = 0; i < 100000; ++i) {
    kw::Status appended =
        file->appendEvent(CLSEventLogEvent(1, 1000 + i, "app_launched", kw::Data(37, 'p')));
    if (!appended.ok()) {
      std::printf("failed %lld %llu\n", static_cast<long long>(appended.error().code),
                  static_cast<unsigned long long>(file->fileSize()));
      std::fflush(stdout);
      // The same event fails the same way again; the file stays whole.
      if (file->appendEvent(CLSEventLogEvent(1, 1000 + i, "app_launched", kw::Data(37, 'p')))
              .ok()) {
        return 6;
      }
      return 0;
    }
  }
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "launch") {
    return launch(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc >= 4 && std::string(argv[1]) == "fsize") return fsize(argv[2], std::atol(argv[3]));
  return 2;
}
