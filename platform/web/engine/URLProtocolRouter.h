// Main thread only, except the question server's own threads (which only read the registry).
//
// URLProtocolRouter: brings the requests that registered URL protocols take (the ads library's
// "mraid.js") to them from any frame of any page. Pages run in the engine's web processes,
// where a small extension of ours (platform/web/extension) sees every request a page is about
// to send. For an http(s) request it asks this router, over a local socket, whether a
// registered protocol class takes it (the request goes with its method and headers, so a class
// may look at the Referer); when one does, the router keeps the request under a token and the
// extension sends the page to "kernwell-url-protocol://request/<token>" instead, a scheme the
// engine serves from here through the protocol (URLProtocol.h). Every other request goes to
// the network as it was.
//
// Device files: a page's file: URLs name device paths. The extension sends every file: request
// to a scheme of ours instead, answered from the device root here, so the engine never reads
// the host's own files. That scheme is local, as file: is, so only pages that may load local
// files reach it, and its answers allow no other origin: a page may show a device file (an
// image, a font) but not read its bytes.
//
// A page sees the protocol's answer as a cross-origin response that allows every origin, so
// scripts, XHR and fetch all work. A frame's own document answered by a protocol would carry
// the internal URL; protocols are meant for a page's resources.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/WebRequest.h"

// The engine's web context, as its own header declares it: callers of the router (its fuzzer)
// build without the engine's headers.
typedef struct _WebKitWebContext WebKitWebContext;

namespace kw::web {

class URLProtocolRouter {
 public:
  // Sets up `context` (the extension, its socket, the internal scheme) before its first page.
  // Lives for the process, as the engine does: its threads keep serving while pages live.
  explicit URLProtocolRouter(WebKitWebContext* context);
  URLProtocolRouter(const URLProtocolRouter&) = delete;
  URLProtocolRouter& operator=(const URLProtocolRouter&) = delete;

  // The answer to one question of the extension: the token the request is kept under, or
  // nullopt when no protocol takes it. Any thread.
  std::optional<std::string> route(URLRequest request);
  // The kept request of `token`, taken out; nullopt when unknown.
  std::optional<URLRequest> take(const std::string& token);

  // The internal scheme the answers are served under.
  static constexpr const char* kScheme = "kernwell-url-protocol";
  // The scheme the extension sends every file: request to, the rest of the URL unchanged
  // ("file:///private/x.png" becomes "kernwell-device-file:///private/x.png"); it is answered
  // from the device root as fetch() answers file: URLs.
  static constexpr const char* kDeviceFileScheme = "kernwell-device-file";
  // The file: URL a page named for `url` of the device files' scheme; nullopt for any other URL.
  static std::optional<std::string> fileURLOfDeviceFile(std::string_view url);

  // Where the extension is looked for: $KERNWELL_WEB_EXTENSION_DIR, else the build's folder.
  static std::string extensionDirectory();

  // Handles one line of the extension's protocol (a JSON request) and answers one line.
  std::string answer(std::string_view line);
  // The request one line of the extension's protocol describes; nullopt for anything else.
  // The line comes from another process, a web process running pages: nothing is trusted.
  static std::optional<URLRequest> parseQuestion(std::string_view line);

 private:
  void serve();
  void converse(int connection);

  int listener_ = -1;
  std::string socketName_;
  std::mutex mutex_;
  std::map<uint64_t, URLRequest> kept_;
  uint64_t nextToken_ = 1;
};

}  // namespace kw::web
