// Loaded by the web engine into each of its web processes (never into ours): tells each page's
// view which process it runs in, and before a page sends an http(s) request, asks the
// application over its local socket whether one of its URL protocols answers it, and if so
// sends the request to the internal scheme the application serves instead. A file: request
// names a device path: it always goes to the application's scheme for device files, and is
// cancelled when that scheme is not known, so the host's own files are never read. Built
// without our sanitizers and linked with nothing of ours: the web process is the engine's own
// program.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string socketName;
std::string deviceFileScheme;
int connection = -1;
bool unreachable = false;

bool connectOnce() {
  if (connection >= 0) return true;
  if (unreachable || socketName.empty()) return false;
  connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t size = std::min(socketName.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, socketName.data(), size);
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (connection >= 0) ::close(connection);
    connection = -1;
    unreachable = true;  // the application is gone or never listened: go to the network
    return false;
  }
  return true;
}

void disconnect() {
  ::close(connection);
  connection = -1;
  unreachable = true;
}

// One question, one line back; "" when the application does not answer.
std::string ask(const std::string& question) {
  if (!connectOnce()) return {};
  std::string line = question + "\n";
  for (size_t sent = 0; sent < line.size();) {
    ssize_t wrote = ::send(connection, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) {
      disconnect();
      return {};
    }
    sent += static_cast<size_t>(wrote);
  }
  std::string reply;
  char c;
  while (reply.size() < 64 * 1024) {
    if (::read(connection, &c, 1) != 1) {
      disconnect();
      return {};
    }
    if (c == '\n') return reply;
    reply += c;
  }
  disconnect();
  return {};
}

// Sends a file: request to the device files' scheme, the rest of its URL as it was; false
// (the request is to be cancelled) when that scheme is not known.
bool sendToDeviceFiles(WebKitURIRequest* request, const char* uri) {
  if (deviceFileScheme.empty()) return false;
  std::string mapped = deviceFileScheme + ":" + (uri + 5);
  webkit_uri_request_set_uri(request, mapped.c_str());
  return true;
}

gboolean sendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && g_ascii_strncasecmp(uri, "file:", 5) == 0)
    return sendToDeviceFiles(request, uri) ? FALSE : TRUE;
  if (!uri ||
      (g_ascii_strncasecmp(uri, "http:", 5) != 0 && g_ascii_strncasecmp(uri, "https:", 6) != 0)) {
    return FALSE;
  }
  nlohmann::json question{{"url", uri}};
  if (const char* method = webkit_uri_request_get_http_method(request)) question["method"] = method;
  nlohmann::json headers = nlohmann::json::array();
  if (SoupMessageHeaders* fields = webkit_uri_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, fields);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      headers.push_back(nlohmann::json::array({name, value}));
  }
  question["headers"] = std::move(headers);
  std::string reply = ask(question.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
  if (answer.is_object() && answer.contains("url") && answer["url"].is_string())
    webkit_uri_request_set_uri(request, answer["url"].get<std::string>().c_str());
  return FALSE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
  // The application watches how much processor time a page that does not answer is using.
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new("kernwell-web-process",
                              g_variant_new_uint32(static_cast<guint32>(::getpid()))),
      nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) {
    const char* text = nullptr;
    if (g_variant_lookup(data, "socket", "&s", &text)) socketName = text;
    if (g_variant_lookup(data, "device-file-scheme", "&s", &text)) deviceFileScheme = text;
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
