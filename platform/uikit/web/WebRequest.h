// Thread-safe: requests are plain values; fetch() may be called from any thread and calls
// back on the main run loop.
//
// Requests of the web view and the network fetch under them. The platform's URL loading
// layer is not in this tree yet, so the web view carries the least it needs here, in its own
// namespace: a request value, the URL error codes it reports and one libcurl transfer per
// fetch. When the shared URL loading lands these become aliases of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"

namespace kw::web {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// The user-info keys naming the URL whose load failed.
inline constexpr const char* kURLErrorFailingURLKey = "NSErrorFailingURLKey";
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
enum URLErrorCode : int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorBadServerResponse = -1011,
  kURLErrorSecureConnectionFailed = -1200,
};

struct URLRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // names compare without case
  std::string body;
  double timeoutInterval = 60.0;

  URLRequest() = default;
  explicit URLRequest(std::string u) : url(std::move(u)) {}
  // Sets (replacing a field of the same name) or, with an empty value, removes a field.
  void setValueForHTTPHeaderField(std::string_view value, std::string_view field);
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
};

// What a fetch brings back.
struct URLResponse {
  std::string url;  // after redirects
  int64_t statusCode = 0;
  std::string mimeType;          // lower-case, without parameters; "" when not given
  std::string textEncodingName;  // the charset parameter, lower-case; "" when not given
};

struct FetchResult {
  URLResponse response;
  std::string body;
};

// An error of the URL domain whose user info names the failing URL and describes it.
Error urlError(int64_t code, std::string description, const std::string& url);

// A fetch in flight; cancel() makes sure its completion never runs.
class FetchHandle {
 public:
  virtual ~FetchHandle() = default;
  virtual void cancel() = 0;
};

using FetchCompletion = std::function<void(Result<FetchResult>)>;

// `relative` resolved against `base` (both UTF-8 URL texts). A URL with a scheme of its own
// stays as it is; one that cannot be resolved (no base with a host) is returned unchanged.
std::string resolveURL(std::string_view base, std::string_view relative);
// The scheme of a URL, lower-cased; "" when it has none.
std::string urlScheme(std::string_view url);
// The URL without its fragment ("#..."), and its fragment ("" when none).
std::string_view urlWithoutFragment(std::string_view url);

// Fetches an http(s) request over the network; `completion` runs on the main run loop unless
// cancelled first.
std::shared_ptr<FetchHandle> fetchFromNetwork(URLRequest request, FetchCompletion completion);

}  // namespace kw::web
