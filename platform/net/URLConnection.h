// Thread-safe: a connection may be started and cancelled from any thread; its delegate is
// called only on the run loop or queue named at creation.
//
// URL loading: one HTTP(S) request per URLConnection, carried out by libcurl on a transfer
// thread of its own, with delegate-style progress delivered where the caller asked (a run loop
// or a dispatch queue), in order: zero or more (response, data...) rounds, then exactly one of
// finished or failed. Redirects are followed; each response replaces the previous one. A
// request's time-out is the longest its load may stand idle, nothing sent and nothing
// received, as on the platform: what was sent is what the peer acknowledged and what was
// received is what arrived, byte by byte, as the connection's own counters tell. Hand-overs
// still count where the counters exist: what the transfer hands to the socket, and what it
// reads from it, which the counters noted as it arrived. Where a socket keeps no counters, the
// hand-overs are the whole measure. A load idle that long on the installed Clock fails with
// kURLErrorTimedOut, however long it ran before, and so does one that still runs at its ceiling
// (kURLRequestLoadCeiling), however it moves; tests drive both by advancing a ManualClock. A
// load let go, out of time or cancelled, closes its connection abortively: nothing it still
// held unsent leaves afterwards. Nothing is cached and bodies are never decoded: what the
// server sent is what the delegate gets.
//
// Redirects: before following one, the connection asks its delegate on the delivery target
// (connectionWillSendRequest), which may follow, change or stop it; a stopped redirect is
// delivered as the final answer. A target that is not http(s) is asked about but never
// followed. Cookies: requests that handle cookies (the default) share one process-wide store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/Delivery.h"

namespace kw {

// The platform's URL error domain and the codes this layer reports.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
enum URLErrorCode : int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorBadServerResponse = -1011,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorSecureConnectionFailed = -1200,
};

// The platform's cache policies. This layer caches nothing, so every policy loads from the
// network; a request keeps the policy its maker chose.
enum URLRequestCachePolicy : uint64_t {
  kURLRequestUseProtocolCachePolicy = 0,
  kURLRequestReloadIgnoringLocalCacheData = 1,
};

// The name of every transfer's thread.
inline constexpr const char* kURLLoadingThreadName = "com.kernwell.url-loading";

// The most redirects one load follows before it fails with kURLErrorHTTPTooManyRedirects.
inline constexpr int kURLMaximumRedirects = 16;

// The platform's default time-out of a request, in seconds.
inline constexpr double kURLRequestDefaultTimeout = 60.0;

// The longest a load may run in all, in seconds, however steadily it moves (a request whose
// time-out is longer gets its time-out): only a guard against a server that drips its answer,
// or reads an upload, a byte now and then to hold a connection for ever, far above any honest
// exchange over a slow link.
inline constexpr double kURLRequestLoadCeiling = 3600.0;

struct URLRequest {
  std::string url;  // absolute http:// or https:// URL; empty means "no URL"
  std::string method = "GET";
  // Header fields in the order set; names compare without case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<Data> body;
  // Seconds the load may stand idle (nothing of it acknowledged, nothing received) before it
  // fails; not a limit on the load's whole length. Zero or less means the default.
  double timeoutInterval = kURLRequestDefaultTimeout;
  uint64_t cachePolicy = kURLRequestUseProtocolCachePolicy;
  // Sends the process-wide store's cookies for the URL and keeps the cookies answers set.
  bool httpShouldHandleCookies = true;
  // The address of the top document of the page the request belongs to: for a page's own
  // document this request's URL, for a frame's the page around it; "" when not a page's.
  std::string mainDocumentURL;

  // Sets (replacing any value of the same name) or, with an empty value, removes a field.
  void setValueForHTTPHeaderField(std::string_view value, std::string_view field);
  // The field's value, or nullopt.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
};

struct HTTPURLResponse {
  std::string url;  // the URL that answered (after redirects); may be empty
  int64_t statusCode = 0;
  std::string httpVersion;
  std::multimap<std::string, std::string> headerFields;
  // The first value of a field (any case), or nullopt.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

  // The platform's short lower-case reason text of a status code ("not found" for 404, "no
  // error" for 200); a code it does not name gets the text of its class ("client error" for
  // 4xx ...; "server error" for anything outside 100 to 499).
  static std::string localizedStringForStatusCode(int64_t statusCode);
};

// Reads the head of HTTP answers line by line as the server sent them (status line, header
// lines, folded lines that continue the field before them, the empty line that ends a head). Lines
// come from the network: anything malformed is skipped, never trusted. Several heads may follow one
// another (redirects, interim answers).
class HTTPResponseHeadParser {
 public:
  // Takes one line (with or without its line end). True when it ended a head; response() then
  // holds that head.
  bool feed(std::string_view line);
  const HTTPURLResponse& response() const { return response_; }

 private:
  void startHead(std::string_view statusLine);
  void addField(std::string_view text);
  // A folded line: more of the value of the field read last.
  void continueLastField(std::string_view more);

  HTTPURLResponse response_;
  bool inHead_ = false;
  std::string lastField_;  // the name of the field read last; "" when none can be continued
};

// Progress of one connection. All calls arrive on the delivery target, in order.
class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(const HTTPURLResponse& response) = 0;
  virtual void connectionDidReceiveData(const Data& chunk) = 0;
  virtual void connectionDidFinishLoading() = 0;
  virtual void connectionDidFailWithError(const Error& error) = 0;
  // A redirect answer (`redirectResponse`) is about to be followed with `request`. Answer the
  // request to send (as given or changed), or nullopt to stop: the redirect answer is then
  // delivered as the final one. Asked also for targets that are not http(s), which are never
  // followed. By default every redirect is followed.
  virtual std::optional<URLRequest> connectionWillSendRequest(
      const URLRequest& request, const HTTPURLResponse& redirectResponse) {
    (void)redirectResponse;
    return request;
  }
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  // A connection for `request` reporting to `delegate` (held weakly: a delegate that is gone
  // receives nothing) through `delivery`. Not started.
  static std::shared_ptr<URLConnection> make(URLRequest request,
                                             std::weak_ptr<URLConnectionDelegate> delegate,
                                             Delivery delivery);

  // Starts the transfer. Once only; later calls do nothing.
  void start();
  // Stops the transfer; no delegate call is made after cancel() returns unless it was
  // already running on the delivery target. Idempotent.
  void cancel();

  const URLRequest& request() const { return request_; }

  // An extra certificate authority file trusted by every later connection (tests serving
  // HTTPS with a self-signed certificate). Empty restores the system's list only.
  static void setTrustedCertificateFile(std::string path);
  // The file set above ("" when none), for other TLS clients of the process (the web engine).
  static std::string trustedCertificateFile();
  // Forgets every cookie of the process-wide store.
  static void clearCookies();
  // Tests: while set, transfers read no counters from their sockets, as over a link that keeps
  // none, and measure progress by what they hand to the socket and read from it. The harness
  // clears it after every test.
  static void ignoreLinkCountersForTesting(bool ignored);

  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;
  ~URLConnection();

  struct Transfer;

 private:
  URLConnection(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate,
                Delivery delivery);

  const URLRequest request_;
  std::shared_ptr<Transfer> transfer_;
  std::atomic<bool> started_{false};
};

}  // namespace kw
