#include "platform/web/engine/URLProtocolRouter.h"

#include <webkit2/webkit2.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/web/URLProtocol.h"

namespace kw::web {

namespace {

// A question is one line of at most this many bytes; a longer line is answered as no protocol's.
constexpr size_t kMaxLine = 64 * 1024;
// Requests kept for pages that never came to fetch them are dropped past this many.
constexpr size_t kMaxKept = 4096;
constexpr const char* kTokenPrefix = "kernwell-url-protocol://request/";

// Writes all of `text` to `connection`; false when the other side is gone.
bool sendAll(int connection, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(connection, text.data(), text.size());
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

std::string uniqueSocketName() {
  std::random_device random;
  return "kernwell-web-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A leading NUL makes the name abstract: no file to clean up, gone with the process.
  size_t size = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::copy_n(name.data(), size, address.sun_path + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

void finishWithError(WebKitURISchemeRequest* request, const Error& error) {
  // The engine tells a missing file apart, so a page's failed load says what it was.
  const int code = error.code == kURLErrorFileDoesNotExist
                       ? WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST
                       : WEBKIT_NETWORK_ERROR_FAILED;
  GError* failure =
      g_error_new_literal(WEBKIT_NETWORK_ERROR, code, error.localizedDescription().c_str());
  webkit_uri_scheme_request_finish_error(request, failure);
  g_error_free(failure);
}

// Which pages may read an answer's content: a protocol's answer stands for the page's own
// server; a device file may be shown by any page that may load it, but read only by its own.
enum class Readers { EveryOrigin, SameOrigin };

void finishWithResult(WebKitURISchemeRequest* request, const FetchResult& result, Readers readers) {
  GInputStream* body =
      g_memory_input_stream_new_from_data(g_memdup2(result.body.data(), result.body.size()),
                                          static_cast<gssize>(result.body.size()), g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(result.body.size()));
  const URLResponse& head = result.response;
  int status = head.statusCode > 0 ? static_cast<int>(head.statusCode) : 200;
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string type = head.mimeType.empty() ? "application/octet-stream" : head.mimeType;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page asked its own origin's server; the answer must not be blocked as cross-origin.
  if (readers == Readers::EveryOrigin)
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  std::string contentType = type;
  if (!head.textEncodingName.empty()) contentType += "; charset=" + head.textEncodingName;
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

// Finishes the engine's request with what fetch() answers for `request`.
void answerWithFetch(WebKitURISchemeRequest* schemeRequest, URLRequest request, Readers readers) {
  g_object_ref(schemeRequest);
  fetch(std::move(request), [schemeRequest, readers](Result<FetchResult> result) {
    if (result.ok()) {
      finishWithResult(schemeRequest, result.value(), readers);
    } else {
      finishWithError(schemeRequest, result.error());
    }
    g_object_unref(schemeRequest);
  });
}

// Answers a page's request for the internal scheme with the kept request's answer.
void serveScheme(WebKitURISchemeRequest* schemeRequest, gpointer data) {
  auto* router = static_cast<URLProtocolRouter*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(schemeRequest);
  std::optional<URLRequest> request;
  if (uri.rfind(kTokenPrefix, 0) == 0) request = router->take(uri.substr(strlen(kTokenPrefix)));
  if (!request) {
    finishWithError(schemeRequest, urlError(kURLErrorBadURL, "unknown request", uri));
    return;
  }
  // The class that took the question answers now; should none take it any more, the
  // network does.
  answerWithFetch(schemeRequest, std::move(*request), Readers::EveryOrigin);
}

// Answers a page's file: request, which the extension sent to the device files' scheme, from
// the device root.
void serveDeviceFile(WebKitURISchemeRequest* schemeRequest, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(schemeRequest);
  std::optional<std::string> fileURL = URLProtocolRouter::fileURLOfDeviceFile(uri);
  if (!fileURL) {
    finishWithError(schemeRequest, urlError(kURLErrorBadURL, "not a device file", uri));
    return;
  }
  answerWithFetch(schemeRequest, requestWithURL(std::move(*fileURL)), Readers::SameOrigin);
}

// What the extension needs to know: the socket the questions go to ("" when there is none)
// and the scheme file: requests go to.
GVariant* extensionData(const std::string& socketName) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "socket", g_variant_new_string(socketName.c_str()));
  g_variant_builder_add(&builder, "{sv}", "device-file-scheme",
                        g_variant_new_string(URLProtocolRouter::kDeviceFileScheme));
  return g_variant_builder_end(&builder);
}

}  // namespace

std::optional<std::string> URLProtocolRouter::fileURLOfDeviceFile(std::string_view url) {
  const std::string_view scheme = kDeviceFileScheme;
  if (!url.starts_with(scheme) || !url.substr(scheme.size()).starts_with(':')) return std::nullopt;
  return "file" + std::string(url.substr(scheme.size()));
}

std::string URLProtocolRouter::extensionDirectory() {
  if (const char* dir = std::getenv("KERNWELL_WEB_EXTENSION_DIR"); dir && *dir) return dir;
  return KERNWELL_WEB_EXTENSION_DIR;
}

URLProtocolRouter::URLProtocolRouter(WebKitWebContext* context) : socketName_(uniqueSocketName()) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  sockaddr_un address = abstractAddress(socketName_, length);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0) {
    kw::log("web views: URL protocols cannot be reached from pages (no local socket)");
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  } else {
    std::thread([this] { serve(); }).detach();
  }
  webkit_web_context_set_web_extensions_directory(context, extensionDirectory().c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, extensionData(listener_ >= 0 ? socketName_ : std::string()));
  webkit_web_context_register_uri_scheme(context, kScheme, serveScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Local, as file: is: only a page that may show local files (a page given without a base, a
  // file's own page) may load from it, so a page from the network never reads the device.
  webkit_web_context_register_uri_scheme(context, kDeviceFileScheme, serveDeviceFile, nullptr,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_local(security, kDeviceFileScheme);
}

void URLProtocolRouter::serve() {
  for (;;) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // One conversation per web process, for as long as it lives.
    std::thread([this, connection] { converse(connection); }).detach();
  }
}

void URLProtocolRouter::converse(int connection) {
  std::string buffer;
  // Within a line too long to be a question (a page's request for an enormous URL): it is not
  // kept, and answered as no protocol's, so the web process keeps asking about its next ones.
  bool overlong = false;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(connection, chunk, sizeof chunk);
    if (got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
    size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      const std::string reply =
          (overlong ? std::string("{}") : answer(std::string_view(buffer).substr(0, end))) + "\n";
      overlong = false;
      buffer.erase(0, end + 1);
      if (!sendAll(connection, reply)) break;
    }
    if (buffer.size() > kMaxLine) {
      buffer.clear();
      overlong = true;
    }
  }
  ::close(connection);
}

std::optional<URLRequest> URLProtocolRouter::parseQuestion(std::string_view line) {
  nlohmann::json question = nlohmann::json::parse(line, nullptr, false);
  if (!question.is_object() || !question.contains("url") || !question["url"].is_string())
    return std::nullopt;
  URLRequest request = requestWithURL(question["url"].get<std::string>());
  if (auto method = question.find("method"); method != question.end() && method->is_string())
    request.method = method->get<std::string>();
  if (auto headers = question.find("headers"); headers != question.end() && headers->is_array()) {
    for (const auto& header : *headers) {
      if (header.is_array() && header.size() == 2 && header[0].is_string() &&
          header[1].is_string()) {
        request.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
      }
    }
  }
  return request;
}

std::string URLProtocolRouter::answer(std::string_view line) {
  std::optional<URLRequest> request = parseQuestion(line);
  std::optional<std::string> token = request ? route(std::move(*request)) : std::nullopt;
  return token ? nlohmann::json{{"url", kTokenPrefix + *token}}.dump() : "{}";
}

std::optional<std::string> URLProtocolRouter::route(URLRequest request) {
  std::string scheme = urlScheme(request.url);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!URLProtocol::classForRequest(request)) return std::nullopt;
  std::lock_guard lock(mutex_);
  uint64_t token = nextToken_++;
  kept_.emplace(token, std::move(request));
  while (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
  return std::to_string(token);
}

std::optional<URLRequest> URLProtocolRouter::take(const std::string& token) {
  char* end = nullptr;
  unsigned long long number = std::strtoull(token.c_str(), &end, 10);
  if (token.empty() || !end || *end != '\0') return std::nullopt;
  std::lock_guard lock(mutex_);
  auto kept = kept_.find(number);
  if (kept == kept_.end()) return std::nullopt;
  URLRequest request = std::move(kept->second);
  kept_.erase(kept);
  return request;
}

}  // namespace kw::web
