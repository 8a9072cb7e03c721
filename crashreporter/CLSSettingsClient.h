// CLSSettingsClient: the API client of the report pipeline: fetches the server settings,
// configures the application with the server, uploads crash files, invalid records and
// usage-event files. Every operation completes exactly once, on a global queue, with the
// errors of "CLSClientErrorDomain" below or the transport's own error.
//
// Thread-safe: operations may be called from any queue; SDKKitVersions is set once after
// creation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CLSClientBase.h"
#include "crashreporter/CLSIcon.h"
#include "platform/foundation/Error.h"

inline constexpr const char* kCLSClientErrorDomain = "CLSClientErrorDomain";
enum CLSClientErrorCode : int64_t {
  kCLSClientSettingsFailed = -1,
  kCLSClientConfigureFailed = -2,
  kCLSClientURLMissing = -3,
  kCLSClientFileUnreadable = -4,
  kCLSClientRejected = -5,  // a status from 400 to 499
  kCLSClientOtherFailure = -6,
};

class CLSSettingsClientDelegate : public CLSClientDelegate {
 public:
  // Conversion events (dictionaries), or nullopt.
  virtual std::optional<kw::Array> eventArray() = 0;
  // Forgets the stored install event key once the events were delivered.
  virtual void removeInstallEventKey() = 0;
  virtual std::shared_ptr<CLSIcon> icon() = 0;
};

class CLSSettingsClient : public CLSClientBase {
 public:
  using SettingsCompletion = std::function<void(const kw::Result<kw::Dictionary>&)>;
  using ErrorCompletion = std::function<void(const kw::Status&)>;

  // Replaces the web client's "Accept" by "application/x-plist".
  explicit CLSSettingsClient(std::string baseURL);

  void setDelegate(std::weak_ptr<CLSSettingsClientDelegate> delegate);
  std::shared_ptr<CLSSettingsClientDelegate> delegate() const { return delegate_.lock(); }

  const std::map<std::string, std::string>& SDKKitVersions() const { return kitVersions_; }
  void setSDKKitVersions(std::map<std::string, std::string> versions) {
    kitVersions_ = std::move(versions);
  }

  // The enciphered conversion events; nullopt when there are none.
  std::optional<kw::Data> eventData() const;
  void removeInstallEventKey() const;

  // The path and query of the settings request (relative to the base URL).
  std::string settingsPath() const;
  void loadSettingsWithCompletion(SettingsCompletion completion);
  void configureApplicationUsingURL(const std::optional<std::string>& url, bool asNewApp,
                                    ErrorCompletion completion);
  void submitCLSFileAtPath(const std::string& path, const std::optional<std::string>& url,
                           bool asInvalid, ErrorCompletion completion);
  void submitCLSFileAtPath(const std::string& path, const std::optional<std::string>& url,
                           ErrorCompletion completion) {
    submitCLSFileAtPath(path, url, false, std::move(completion));
  }
  void submitInvalidRecordAtPath(const std::string& path, const std::optional<std::string>& url,
                                 ErrorCompletion completion) {
    submitCLSFileAtPath(path, url, true, std::move(completion));
  }
  void submitEventLogFilesAtPaths(const std::vector<std::string>& paths,
                                  const std::optional<std::string>& url,
                                  ErrorCompletion completion);

 private:
  std::weak_ptr<CLSSettingsClientDelegate> delegate_;
  std::map<std::string, std::string> kitVersions_;
};
