/*
 * HTTP client for the settings service: it fetches settings with a GET that carries identifying
 * headers, registers or updates the app with a form POST or PUT, and uploads crash report and
 * event log files. Every request carries the API key header, and each result reaches the caller
 * only through the completion passed in, which the web client's callback invokes. Failures found
 * here are errors in kCLSClientErrorDomain. The delegate is held weakly and supplies the event
 * list, the icon and the removal of the install event key.
 */
#include "crashreporter/CLSSettingsClient.h"

#include "crashreporter/CLSLogging.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/device/FileManager.h"
#include "platform/text/Hex.h"

namespace {

// "/a/b/c.clsrecord" gives "c.clsrecord"; a path with no slash is returned whole, and a trailing
// slash gives "".
std::string lastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "ab12.clsrecord" gives "ab12" and "a.b.c" gives "a.b"; a leading-dot name like ".hidden" is kept
// whole.
std::string withoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Uses the client domain with empty extra information; the code alone tells the failure apart.
kw::Error clientError(int64_t code) {
  return kw::Error{kCLSClientErrorDomain, code, {}};
}

// The upload answer: the transport's error, -5 for 400 to 499, -6 for other failures.
kw::Status uploadStatus(const CLSWebResponse& response) {
  // A transport error is passed through first, so a failed connection never maps to -5 or -6.
  KW_RETURN_IF_ERROR(response.error());
  if (response.wasSuccessful()) return kw::Status::success();
  if (response.statusCode() >= 400 && response.statusCode() <= 499) {
    return clientError(kCLSClientRejected);
  }
  return clientError(kCLSClientOtherFailure);
}

}  // namespace

// Set once on the shared web client, so it applies to every request this client starts.
CLSSettingsClient::CLSSettingsClient(std::string baseURL) : CLSClientBase(std::move(baseURL)) {
  webClient()->addValueForHeader("application/x-plist", "Accept");
}

// Keeps a typed weak reference for settings-specific calls and gives the base class a weak
// reference to the same object; an already-expired delegate leaves the base class with an empty
// reference.
void CLSSettingsClient::setDelegate(std::weak_ptr<CLSSettingsClientDelegate> delegate) {
  delegate_ = delegate;
  std::shared_ptr<CLSSettingsClientDelegate> strong = delegate.lock();
  setClientDelegate(std::weak_ptr<CLSClientDelegate>(strong));
}

// Returns nullopt when there is no delegate or the event array is null or empty, so no header is
// added in that case.
std::optional<kw::Data> CLSSettingsClient::eventData() const {
  auto d = delegate();
  if (!d) return std::nullopt;
  auto events = d->eventArray();
  if (!events || events->empty()) return std::nullopt;
  CLSAlwaysLogFormat("[CT] events %li.", static_cast<long>(events->size()));
  return headerDataForArray(*events);
}

void CLSSettingsClient::removeInstallEventKey() const {
  if (auto d = delegate()) d->removeInstallEventKey();
}

// For example, bundle id "com.example.app", build "12", display "1.2" and instance "abc" give
// "/spi/v2/platforms/ios/apps/com.example.app/settings?build_version=12&display_version=1.2&instance=abc&source=…".
// The source and the icon hash are appended without escaping.
std::string CLSSettingsClient::settingsPath() const {
  std::string path = "/spi/v2/platforms/ios/apps/";
  path += CLSWebClient::escapeURLString(bundleId()) + "/settings";
  path += "?build_version=" + CLSWebClient::escapeURLString(bundleVersion());
  if (auto shortVersion = shortBundleVersion(); shortVersion && !shortVersion->empty()) {
    path += "&display_version=" + CLSWebClient::escapeURLString(*shortVersion);
  }
  std::string instance = instanceIdentifier();
  if (!instance.empty()) path += "&instance=" + CLSWebClient::escapeURLString(instance);
  path += "&source=" + sourceString();
  auto d = delegate();
  if (auto icon = d ? d->icon() : nullptr; icon && !icon->dataHash().empty()) {
    path += "&icon_hash=" + icon->dataHash();
  }
  return path;
}

// Events are only sent once the context is initialized, and the delegate is captured weakly so a
// pending request does not keep it alive.
void CLSSettingsClient::loadSettingsWithCompletion(SettingsCompletion completion) {
  const std::string path = settingsPath();
  auto request = CLSWebRequest::requestWithMethod("GET", path);
  CLSDebugLogFormat("[%@] Settings url string: '%@%@'", "Durodezazar", webClient()->URL(), path);
  if (CLSContextIsInitialized()) {
    if (auto events = eventData()) {
      CLSDebugLogFormat("[%@] header data added.", "Durodezazar");
      request->addValueForHTTPHeaderField(kw::hexEncode(*events), "X-DURODEZAZAR-E");
    }
  }
  if (auto identification = identificationData()) {
    request->addValueForHTTPHeaderField(kw::hexEncode(*identification), "X-DURODEZAZAR-D");
  }
  request->addValueForHTTPHeaderField(kw::format("%u", deviceState()),
                                      "X-DURODEZAZAR-DEVICE-STATE");
  request->addValueForHTTPHeaderField(APIKey(), "X-DURODEZAZAR-API-KEY");
  auto delegate = delegate_;
  webClient()->startRequest(request, [completion = std::move(completion),
                                      delegate](std::shared_ptr<CLSWebResponse> response) {
    CLSDebugLogFormat("[%@] Settings response: {status: %ld, error: %@}", "Durodezazar",
                      response->statusCode(), response->error().errorOrNull());
    // With no completion, the response is only logged and the install event key is left in place.
    if (!completion) return;
    // kCLSClientSettingsFailed is handed to dictionaryBody as the failure it returns when no
    // dictionary results.
    kw::Result<kw::Dictionary> settings =
        response->dictionaryBody(clientError(kCLSClientSettingsFailed));
    if (settings.ok()) {
      if (CLSContextIsInitialized()) {
        // The install event key is cleared only after the server returned usable settings, so the
        // events sent in the header are dropped only once they have been accepted.
        if (auto d = delegate.lock()) d->removeInstallEventKey();
      }
      CLSDebugLogFormat("[%@] Settings body: %@", "Durodezazar", response->body());
    }
    completion(settings);
  });
}

// A missing URL fails at once with kCLSClientURLMissing and sends nothing. asNewApp picks POST for
// a first registration and PUT otherwise.
void CLSSettingsClient::configureApplicationUsingURL(const std::optional<std::string>& url,
                                                     bool asNewApp, ErrorCompletion completion) {
  if (!url) {
    CLSDebugLogFormat("[%@] [Client] configure URL invalid", "Durodezazar");
    if (completion) completion(clientError(kCLSClientURLMissing));
    return;
  }
  // Built with an empty path, then given the full URL, so the base URL is not used.
  auto request = CLSWebRequest::requestWithMethod(asNewApp ? "POST" : "PUT", "");
  request->setURL(*url);
  request->addValueForFormField(bundleId(), "app[identifier]");
  request->addValueForFormField(instanceIdentifier(), "app[instance_identifier]");
  request->addValueForFormField(applicationName(), "app[name]");
  request->addValueForFormField(bundleVersion(), "app[build_version]");
  request->addValueForFormField(shortBundleVersion(), "app[display_version]");
  request->addValueForFormField(sourceString(), "app[source]");
  request->addValueForFormField(minimumSDKVersion(), "app[minimum_sdk_version]");
  request->addValueForFormField(builtSDKVersion(), "app[built_sdk_version]");
  // Each kit becomes one field; for example, kit "Foo" at "1.0" sends
  // app[build][libraries][Foo]=1.0.
  for (const auto& [kit, version] : kitVersions_) {
    request->addValueForFormField(version, "app[build][libraries][" + kit + "]");
  }
  if (auto slices = executableSlices()) {
    // Repeated "[]" fields sent as arch-then-uuid pairs in order let the server match each
    // architecture to its UUID.
    for (const auto& [architecture, uuid] : *slices) {
      request->addValueForFormField(architecture, "app[slices][][arch]");
      request->addValueForFormField(uuid, "app[slices][][uuid]");
    }
  }
  auto d = delegate();
  if (auto icon = d ? d->icon() : nullptr) {
    request->addValueForFormField(icon->dataHash(), "app[icon][hash]");
    request->addValueForFormField(icon->prerendered() ? "true" : "false", "app[icon][prerendered]");
    // The sizes are truncated to whole numbers, so a width of 57.9 is sent as 57.
    request->addValueForFormField(kw::format("%lu", static_cast<uint64_t>(icon->size().width)),
                                  "app[icon][width]");
    request->addValueForFormField(kw::format("%lu", static_cast<uint64_t>(icon->size().height)),
                                  "app[icon][height]");
    request->addDataForFormField(icon->data(), "image/png", "icon.png", "app[icon][data]");
  }
  request->addValueForHTTPHeaderField(APIKey(), "X-DURODEZAZAR-API-KEY");
  webClient()->startRequest(
      request, [completion = std::move(completion)](std::shared_ptr<CLSWebResponse> response) {
        if (!completion) return;
        // A request that reached the server but got a non-success status becomes
        // kCLSClientConfigureFailed; otherwise the transport's own status is passed on, success
        // included.
        if (response->error().ok() && !response->wasSuccessful()) {
          completion(clientError(kCLSClientConfigureFailed));
          return;
        }
        completion(response->error());
      });
}

// The whole file is read into memory first. "/x/ab12.clsrecord" is sent as file "ab12.clsrecord"
// with identifier "ab12".
void CLSSettingsClient::submitCLSFileAtPath(const std::string& path,
                                            const std::optional<std::string>& url, bool asInvalid,
                                            ErrorCompletion completion) {
  if (!url) {
    CLSDebugLogFormat("[Durodezazar] [Client] submission URL invalid");
    if (completion) completion(clientError(kCLSClientURLMissing));
    return;
  }
  auto contents = kw::FileManager::contentsAtPath(path);
  if (!contents.ok()) {
    CLSDebugLogFormat("[Durodezazar] [Client] Could not read data from %@", path);
    if (completion) completion(clientError(kCLSClientFileUnreadable));
    return;
  }
  const std::string fileName = lastPathComponent(path);
  auto request = CLSWebRequest::requestWithMethod("POST", "");
  request->setURL(*url);
  // Only sent when asInvalid is set; a valid session sends no such header.
  if (asInvalid) request->addValueForHTTPHeaderField("1", "X-DURODEZAZAR-INVALID-SESSION");
  request->addValueForHTTPHeaderField(APIKey(), "X-DURODEZAZAR-API-KEY");
  request->addValueForFormField(withoutExtension(fileName), "report[identifier]");
  request->addDataForFormField(std::move(contents).value(), "application/octet-stream", fileName,
                               "report[file]");
  webClient()->startRequest(request, [completion = std::move(completion),
                                      fileName](std::shared_ptr<CLSWebResponse> response) {
    CLSDebugLogFormat("[Durodezazar] Submission response: {status: %ld, error: %@}",
                      response->statusCode(), response->error().errorOrNull());
    auto requestId = response->responseHeaders().find("X-Request-Id");
    CLSDebugLogFormat(
        "[Durodezazar] Submitted crash report with file name: \"%@\", request-id: %@", fileName,
        requestId == response->responseHeaders().end() ? std::string("<none received>")
                                                       : requestId->second);
    if (completion) completion(uploadStatus(*response));
  });
}

// An empty list succeeds without any network call, and a missing URL is checked before that.
void CLSSettingsClient::submitEventLogFilesAtPaths(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& url,
                                                   ErrorCompletion completion) {
  if (!url) {
    CLSDebugLogFormat("[Durodezazar] [Client] submision URL invalid");
    if (completion) completion(clientError(kCLSClientURLMissing));
    return;
  }
  if (paths.empty()) {
    if (completion) completion(kw::Status::success());
    return;
  }
  auto request = CLSWebRequest::requestWithMethod("POST", "");
  request->setURL(*url);
  request->addValueForHTTPHeaderField(APIKey(), "X-DURODEZAZAR-API-KEY");
  for (const auto& path : paths) {
    auto contents = kw::FileManager::contentsAtPath(path);
    // One unreadable file fails the whole batch with kCLSClientFileUnreadable, and no request is
    // started.
    if (!contents.ok()) {
      if (completion) completion(clientError(kCLSClientFileUnreadable));
      return;
    }
    const std::string name = lastPathComponent(path);
    // Each file's form field name and file name are both its last path component, so two paths
    // ending in the same name share a field name.
    request->addDataForFormField(std::move(contents).value(),
                                 "application/vnd.durodezazar.ios.events", name, name);
  }
  webClient()->startRequest(
      request, [completion = std::move(completion)](std::shared_ptr<CLSWebResponse> response) {
        if (completion) completion(uploadStatus(*response));
      });
}
