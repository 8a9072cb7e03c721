// Thread-safe: requests are plain values; fetch functions may be called from any thread and
// call back on the main run loop.
//
// Requests of the web view over the platform's URL loading: what a fetch brings back, the
// failing-URL keys of its errors, the URL helpers pages need (resolving relative addresses),
// and one network fetch per request through URLConnection.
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
#include "platform/net/URLConnection.h"

namespace kw::web {

// The user-info keys naming the URL whose load failed.
inline constexpr const char* kURLErrorFailingURLKey = "NSErrorFailingURLKey";
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
using URLRequest = kw::URLRequest;
// The codes of the URL domain for "file:" loads, which read the device root.
inline constexpr int64_t kURLErrorFileDoesNotExist = -1100;
inline constexpr int64_t kURLErrorNoPermissionsToReadFile = -1102;

// A GET request for `url` with the platform's defaults.
URLRequest requestWithURL(std::string url);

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
// The device path a "file:" URL names: its path, percent-decoded, with the phone's own
// top-level links followed ("/var" is "/private/var", "/tmp" "/private/var/tmp", "/etc"
// "/private/etc"). A query or fragment names nothing on disk and is dropped. nullopt for any
// other URL, a file: URL of another host than "" or "localhost", or a path that does not
// decode. A ".." in the path is kept: the device root refuses what climbs above it.
std::optional<std::string> devicePathOfFileURL(std::string_view url);

// Fetches an http(s) request over the network; `completion` runs on the main run loop unless
// cancelled first.
std::shared_ptr<FetchHandle> fetchFromNetwork(URLRequest request, FetchCompletion completion);

}  // namespace kw::web
