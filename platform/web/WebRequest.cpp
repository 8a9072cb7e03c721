/*
 * Turns the web view's requests into URL values and network fetches. fetchFromNetwork creates a
 * NetworkFetch that is both the URLConnection's delegate and the handle returned to the caller.
 * The connection's callbacks fill its FetchResult, and finish hands either that result or an error
 * to the completion. cancel clears the completion before cancelling the connection, so a later
 * callback finds nothing to run. The URL helpers resolve relative addresses through libcurl's URL
 * API and map file: URLs to device paths.
 */
#include "platform/web/WebRequest.h"

#include <curl/curl.h>

#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"

namespace kw::web {

namespace {

std::string trimmed(std::string_view text) {
  return std::string(ascii::trimmed(text));
}

// Example: "Text/HTML; Charset=\"UTF-8\"" gives mimeType "text/html" and textEncodingName "utf-8".
// The size check skips a bare "charset=" with no value. A later charset parameter overwrites an
// earlier one.
void parseContentType(std::string_view value, URLResponse& response) {
  size_t semicolon = value.find(';');
  response.mimeType = ascii::lowercased(trimmed(value.substr(0, semicolon)));
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    semicolon = value.find(';');
    std::string parameter = trimmed(value.substr(0, semicolon));
    if (parameter.size() > 8 && ascii::hasPrefixIgnoringCase(parameter, "charset=")) {
      std::string charset = parameter.substr(8);
      std::erase(charset, '"');
      response.textEncodingName = ascii::lowercased(charset);
    }
  }
}

// The phone's top-level links into /private: its file system has no other /var, /tmp or /etc.
struct FirmwareLink {
  std::string_view path;
  std::string_view target;
};
constexpr FirmwareLink kFirmwareLinks[] = {
    {"/var", "/private/var"}, {"/tmp", "/private/var/tmp"}, {"/etc", "/private/etc"}};

// The link must end at a path component: "/var/log" becomes "/private/var/log", while "/variable"
// stays as it is. Only the first matching link is applied, and its target is not looked up again.
std::string followFirmwareLinks(std::string path) {
  for (const FirmwareLink& link : kFirmwareLinks) {
    if (path.starts_with(link.path) &&
        (path.size() == link.path.size() || path[link.path.size()] == '/')) {
      return std::string(link.target) + path.substr(link.path.size());
    }
  }
  return path;
}

// Collects one connection's answer for its completion. The connection holds it weakly; the
// handle given out (this object) keeps it alive while the fetch matters.
struct NetworkFetch : URLConnectionDelegate, FetchHandle {
  explicit NetworkFetch(FetchCompletion done) : completion(std::move(done)) {}

  // Each response resets the type, charset and body, so nothing from an earlier response carries
  // into the result.
  void connectionDidReceiveResponse(const HTTPURLResponse& response) override {
    result.response.url = response.url;
    result.response.statusCode = response.statusCode;
    result.response.mimeType.clear();
    result.response.textEncodingName.clear();
    if (auto type = response.valueForHTTPHeaderField("Content-Type"))
      parseContentType(*type, result.response);
    result.body.clear();
  }
  void connectionDidReceiveData(const Data& chunk) override {
    result.body.append(chunk.begin(), chunk.end());
  }
  void connectionDidFinishLoading() override { finish(std::move(result)); }
  // Copies the failing URL string under the failing-URL key as well, so both keys name it, as
  // urlError does.
  void connectionDidFailWithError(const Error& error) override {
    Error failed = error;
    if (auto url = failed.userInfo.find(kURLErrorFailingURLStringKey);
        url != failed.userInfo.end()) {
      failed.userInfo[kURLErrorFailingURLKey] = url->second;
    }
    finish(std::move(failed));
  }
  void cancel() override {
    completion = nullptr;
    if (connection) connection->cancel();
  }

  void finish(Result<FetchResult> outcome) {
    // Moving the completion out and clearing the member before calling it means finish runs it at
    // most once, even if it re-enters finish or cancel.
    FetchCompletion done = std::move(completion);
    completion = nullptr;
    if (done) done(std::move(outcome));
  }

  FetchCompletion completion;
  FetchResult result;
  std::shared_ptr<URLConnection> connection;
};

}  // namespace

URLRequest requestWithURL(std::string url) {
  URLRequest request;
  request.url = std::move(url);
  return request;
}

Error urlError(int64_t code, std::string description, const std::string& url) {
  Error error = Error::make(kURLErrorDomain, code, std::move(description));
  error.userInfo[kURLErrorFailingURLKey] = url;
  error.userInfo[kURLErrorFailingURLStringKey] = url;
  return error;
}

std::string urlScheme(std::string_view url) {
  return ascii::lowercased(URLSchemeOf(url));
}

std::string_view urlWithoutFragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

std::optional<std::string> devicePathOfFileURL(std::string_view url) {
  std::optional<URLParts> parts = parseURL(url);
  if (!parts || !ascii::equalsIgnoringCase(parts->scheme, "file")) return std::nullopt;
  if (parts->host && !parts->host->empty() && !ascii::equalsIgnoringCase(*parts->host, "localhost"))
    return std::nullopt;
  std::optional<std::string> path = percentDecode(parts->path);
  if (!path) return std::nullopt;
  if (path->empty()) *path = "/";
  // A NUL would end the path early at the system call.
  if (path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return followFirmwareLinks(std::move(*path));
}

std::string resolveURL(std::string_view base, std::string_view relative) {
  std::string trimmedRelative = trimmed(relative);
  // A text with a scheme of its own is returned trimmed, without going through libcurl.
  if (!urlScheme(trimmedRelative).empty()) return trimmedRelative;
  CURLU* handle = curl_url();
  if (!handle) return trimmedRelative;
  std::string resolved = trimmedRelative;
  std::string baseText(base);
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(handle, CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, trimmedRelative.c_str(), flags) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text) resolved = text;
    curl_free(text);
  }
  curl_url_cleanup(handle);
  return resolved;
}

std::shared_ptr<FetchHandle> fetchFromNetwork(URLRequest request, FetchCompletion completion) {
  auto collector = std::make_shared<NetworkFetch>(std::move(completion));
  // The connection is stored before start, so cancel on the returned handle can reach it.
  collector->connection =
      URLConnection::make(std::move(request), collector, Delivery::onRunLoop(RunLoop::main()));
  collector->connection->start();
  return collector;
}

}  // namespace kw::web
