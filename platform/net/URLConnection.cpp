#include "platform/net/URLConnection.h"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <map>
#include <utility>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"

namespace kw {

namespace {

std::string trimmed(std::string_view text) {
  return std::string(ascii::trimmed(text));
}

std::mutex& trustMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& trustedCertificatePath() {
  static std::string path;
  return path;
}

void initialiseCurlOnce() {
  static OnceFlag once;
  dispatchOnce(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int64_t errorCodeForCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_URL_MALFORMAT:
      return kURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only http(s) URLs reach a transfer (start() and the redirects check): the transfer
      // says so of an answer that is no HTTP.
      return kURLErrorBadServerResponse;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
      return kURLErrorBadServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return kURLErrorSecureConnectionFailed;
    default:
      return kURLErrorUnknown;
  }
}

Error urlError(int64_t code, std::string description, const std::string& url) {
  Error error = Error::make(kURLErrorDomain, code, std::move(description));
  error.userInfo["NSErrorFailingURLStringKey"] = url;
  return error;
}

bool isFollowedRedirect(const HTTPURLResponse& response) {
  switch (response.statusCode) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return response.valueForHTTPHeaderField("Location").has_value();
    default:
      return false;
  }
}

bool isHTTPURL(std::string_view url) {
  return ascii::hasPrefixIgnoringCase(url, "http://") ||
         ascii::hasPrefixIgnoringCase(url, "https://");
}

// A Location as servers write it, blanks and UTF-8 included, made a URL reference: every byte
// a URL cannot hold is escaped, and so is a "%" that starts no escape; escapes stay as they are.
std::string escapedLocation(std::string_view location) {
  std::string escaped;
  for (size_t i = 0; i < location.size(); ++i) {
    const char c = location[i];
    const bool startsEscape = c == '%' && i + 2 < location.size() &&
                              ascii::isHexDigit(location[i + 1]) &&
                              ascii::isHexDigit(location[i + 2]);
    if (startsEscape || percentEncodeSetKeeps(PercentEncodeSet::URLCharacters, c)) {
      escaped += c;
    } else {
      appendPercentEncoded(escaped, location.substr(i, 1), PercentEncodeSet::URLCharacters);
    }
  }
  return escaped;
}

// The request that follows `response`, a redirect answer to `from`: its Location read against
// the URL that answered. A 303, and a 301 or 302 to a POST, are followed with a GET without the
// body, as the platform does. Nothing when the Location cannot be read as a URL.
std::optional<URLRequest> redirectedRequest(const URLRequest& from,
                                            const HTTPURLResponse& response) {
  const std::optional<std::string> location = response.valueForHTTPHeaderField("Location");
  if (!location) return std::nullopt;
  std::optional<std::string> target = resolveURLReference(from.url, escapedLocation(*location));
  if (!target) return std::nullopt;
  URLRequest next = from;
  next.url = std::move(*target);
  const int64_t status = response.statusCode;
  if ((status == 303 && from.method != "HEAD") ||
      ((status == 301 || status == 302) && from.method == "POST")) {
    next.method = "GET";
    next.body.reset();
    next.setValueForHTTPHeaderField("", "Content-Type");
    next.setValueForHTTPHeaderField("", "Content-Length");
  }
  return next;
}

// The process-wide cookie store: a libcurl share of cookies, guarded by one lock.
class CookieStore {
 public:
  static CookieStore& shared() {
    static CookieStore* store = new CookieStore();  // lives as long as the process
    return *store;
  }
  CURLSH* share() const { return share_; }

 private:
  CookieStore() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  static void lock(CURL*, curl_lock_data, curl_lock_access, void* user) {
    static_cast<CookieStore*>(user)->mutex_.lock();
  }
  static void unlock(CURL*, curl_lock_data, void* user) {
    static_cast<CookieStore*>(user)->mutex_.unlock();
  }

  std::mutex mutex_;
  CURLSH* share_;
};

// The most a connection holds of what the transfer handed it but has not yet sent.
constexpr int kUnsentLimit = 16 * 1024;

// What the transport has moved over one connection, as its own counters say: the bytes the peer
// acknowledged and the bytes that arrived from it. Unlike a hand-over to the socket, these move
// only as the link does, byte by byte, however the socket buffers.
struct LinkCounters {
  uint64_t acknowledged = 0;
  uint64_t received = 0;
  bool operator==(const LinkCounters&) const = default;
};

// Set by tests that run a load as over a link without counters.
std::atomic<bool> gLinkCountersIgnored{false};

[[maybe_unused]] const bool gLinkCountersReset =
    registerTestReset([] { gLinkCountersIgnored.store(false); });

// The counters of `fd`, or nothing where the socket keeps none (not TCP, or a system without
// them).
std::optional<LinkCounters> linkCounters(curl_socket_t fd) {
  if (gLinkCountersIgnored.load()) return std::nullopt;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return LinkCounters{info.tcpi_bytes_acked, info.tcpi_bytes_received};
}

// The sockets one exchange opened, each with the counters last read from it. Touched only on
// the transfer thread (the transfer's socket callbacks run inside its steps).
using ExchangeSockets = std::map<curl_socket_t, LinkCounters>;

// The transfer's own socket, marked close-on-exec as it is made: a process started while the
// request is out (the web engine starts its own while the first requests of a run are) must not
// inherit it, or the connection would outlive the transfer's end, its time-out and cancel
// included, for as long as that process lives. It also holds little unsent, so that where the
// link's own counters are missing, a hand-over to the socket stays close to what the link moved:
// the host's send buffer (megabytes on a fast local link) would otherwise swallow a whole upload
// at once.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd =
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  if (address->socktype == SOCK_STREAM) {
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLimit, sizeof kUnsentLimit);
  }
  static_cast<ExchangeSockets*>(user)->insert_or_assign(fd, LinkCounters{});
  return fd;
}

// Makes every socket of an exchange that is let go (out of time or cancelled) close abortively:
// what it still holds unsent is dropped and the peer gets a reset. A normal close would have
// the host go on sending it, over a slow link long after the load failed, and a server could
// take in whole a request the client, never told, sends again.
void closeAbortively(const ExchangeSockets& sockets) {
  const linger abortive{1, 0};
  for (const auto& [fd, counters] : sockets) {
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
}

int closeSocket(void* user, curl_socket_t fd) {
  static_cast<ExchangeSockets*>(user)->erase(fd);
  return close(fd);
}

// Whether any socket of the exchange moved since the last look, by its counters; notes what
// each holds now, and sets `counted` once a socket has answered with them.
bool linkMoved(ExchangeSockets& sockets, bool& counted) {
  bool movedAny = false;
  for (auto& [fd, last] : sockets) {
    const std::optional<LinkCounters> now = linkCounters(fd);
    if (now) counted = true;
    if (!now || *now == last) continue;
    last = *now;
    movedAny = true;
  }
  return movedAny;
}

// What one exchange has handed its connection so far: the request's head and its body.
curl_off_t bytesSent(CURL* easy) {
  long head = 0;
  curl_off_t body = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &head);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &body);
  return static_cast<curl_off_t>(head) + body;
}

// Turns on the cookie engine of `easy` over the shared store.
void useCookieStore(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, CookieStore::shared().share());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

[[maybe_unused]] const bool gCookieReset = registerTestReset([] { URLConnection::clearCookies(); });

}  // namespace

void URLRequest::setValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  std::erase_if(headers,
                [&](const auto& pair) { return ascii::equalsIgnoringCase(pair.first, field); });
  if (!value.empty()) headers.emplace_back(std::string(field), std::string(value));
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headers) {
    if (ascii::equalsIgnoringCase(name, field)) return value;
  }
  return std::nullopt;
}

std::string HTTPURLResponse::localizedStringForStatusCode(int64_t statusCode) {
  switch (statusCode) {
    case 100:
      return "continue";
    case 101:
      return "switching protocols";
    case 200:
      return "no error";
    case 201:
      return "created";
    case 202:
      return "accepted";
    case 203:
      return "non-authoritative information";
    case 204:
      return "no content";
    case 205:
      return "reset content";
    case 206:
      return "partial content";
    case 300:
      return "multiple choices";
    case 301:
      return "moved permanently";
    case 302:
      return "found";
    case 303:
      return "see other";
    case 304:
      return "not modified";
    case 305:
      return "needs proxy";
    case 307:
      return "temporarily redirected";
    case 400:
      return "bad request";
    case 401:
      return "unauthorized";
    case 402:
      return "payment required";
    case 403:
      return "forbidden";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 406:
      return "unacceptable";
    case 407:
      return "proxy authentication required";
    case 408:
      return "request timed out";
    case 409:
      return "conflict";
    case 410:
      return "no longer exists";
    case 411:
      return "length required";
    case 412:
      return "precondition failed";
    case 413:
      return "request too large";
    case 414:
      return "requested URL too long";
    case 415:
      return "unsupported media type";
    case 416:
      return "requested range not satisfiable";
    case 417:
      return "expectation failed";
    case 500:
      return "internal server error";
    case 501:
      return "unimplemented";
    case 502:
      return "bad gateway";
    case 503:
      return "service unavailable";
    case 504:
      return "gateway timed out";
    case 505:
      return "unsupported version";
    default:
      break;
  }
  if (statusCode >= 100 && statusCode < 200) return "informational";
  if (statusCode >= 200 && statusCode < 300) return "success";
  if (statusCode >= 300 && statusCode < 400) return "redirected";
  if (statusCode >= 400 && statusCode < 500) return "client error";
  return "server error";
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headerFields) {
    if (ascii::equalsIgnoringCase(name, field)) return value;
  }
  return std::nullopt;
}

namespace {

// The line without its line end ("\r\n" or "\n").
std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

void HTTPResponseHeadParser::startHead(std::string_view statusLine) {
  response_ = HTTPURLResponse{};
  lastField_.clear();
  inHead_ = true;
  const std::string status = trimmed(statusLine);
  const size_t space = status.find(' ');
  response_.httpVersion = status.substr(0, space);
  if (space == std::string::npos) return;
  int64_t code = 0;
  size_t digits = 0;
  for (size_t i = space + 1; i < status.size() && digits < 3; ++i, ++digits) {
    if (status[i] < '0' || status[i] > '9') break;
    code = code * 10 + (status[i] - '0');
  }
  response_.statusCode = digits == 3 ? code : 0;
}

void HTTPResponseHeadParser::continueLastField(std::string_view more) {
  const std::string_view text = ascii::trimmed(more);
  if (lastField_.empty() || text.empty()) return;
  // Fields of one name keep their order, so the last of its range is the one just read.
  auto field = std::prev(response_.headerFields.upper_bound(lastField_));
  if (!field->second.empty()) field->second += ' ';
  field->second += text;
}

void HTTPResponseHeadParser::addField(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    lastField_.clear();
    return;
  }
  lastField_ = trimmed(text.substr(0, colon));
  response_.headerFields.emplace(lastField_, trimmed(text.substr(colon + 1)));
}

bool HTTPResponseHeadParser::feed(std::string_view line) {
  // A status line only starts a head between heads: within one, a line beginning with
  // "HTTP/" is a field like any other, as the transfer reads it.
  if (!inHead_) {
    if (line.starts_with("HTTP/")) startHead(line);
    return false;
  }
  const std::string_view text = withoutLineEnd(line);
  // Only an empty line ends a head; one that starts with a blank continues the field before.
  if (text.empty()) {
    inHead_ = false;
    return true;
  }
  if (text.front() == ' ' || text.front() == '\t') {
    continueLastField(text);
  } else {
    addField(text);
  }
  return false;
}

// What one transfer shares between its handle, its transfer thread and its deliveries.
struct URLConnection::Transfer : std::enable_shared_from_this<Transfer> {
  URLRequest request;
  std::weak_ptr<URLConnectionDelegate> delegate;
  Delivery delivery;
  std::atomic<bool> cancelled{false};

  Transfer(URLRequest what, std::weak_ptr<URLConnectionDelegate> target, Delivery where)
      : request(std::move(what)), delegate(std::move(target)), delivery(std::move(where)) {}

  std::mutex threadMutex;
  std::shared_ptr<Thread> thread;
  bool threadDone = false;

  // How one exchange (one request and its answer) ended.
  enum class Ending { Finished, Failed, TimedOut, Cancelled };

  // Owned by the transfer thread, for the whole load (every exchange of its redirects): the
  // longest it may stand idle, when it must end however it moves, and when it last moved, all on
  // the installed Clock.
  Clock::Duration idleLimit{};
  Clock::TimePoint ceiling{};
  Clock::TimePoint lastMoved{};

  // Notes that the load moved at `when`. Stamps never go back.
  void moved(Clock::TimePoint when) { lastMoved = std::max(lastMoved, when); }

  // Whether the load stood idle for its time-out or reached its ceiling.
  bool outOfTime() const {
    const Clock::TimePoint now = Clock::current().now();
    return now - lastMoved >= idleLimit || now >= ceiling;
  }

  // Owned by the transfer thread, for the exchange under way.
  HTTPResponseHeadParser head;
  CURL* currentEasy = nullptr;
  ExchangeSockets sockets;
  bool linkCounted = false;  // whether a socket of the exchange answered with its counters
  // A redirect answer is held back, with its body, until the delegate says whether to
  // follow it.
  std::optional<HTTPURLResponse> heldRedirect;
  Data heldBody;
  // Set when the answer is one this layer cannot take (the exchange is then stopped).
  bool badAnswer = false;

  // Queues a delegate call on the delivery target; it is skipped when the connection was
  // cancelled or the delegate is gone by the time it runs.
  void deliver(std::function<void(URLConnectionDelegate&)> call) {
    delivery([self = shared_from_this(), call = std::move(call)] {
      if (self->cancelled.load()) return;
      if (auto target = self->delegate.lock()) call(*target);
    });
  }

  void fail(int64_t code, std::string description, const std::string& url) {
    deliver([error = urlError(code, std::move(description), url)](URLConnectionDelegate& d) {
      d.connectionDidFailWithError(error);
    });
  }

  void deliverResponse(HTTPURLResponse response) {
    deliver([response = std::move(response)](URLConnectionDelegate& d) {
      d.connectionDidReceiveResponse(response);
    });
  }

  void deliverData(Data chunk) {
    deliver([chunk = std::move(chunk)](URLConnectionDelegate& d) {
      d.connectionDidReceiveData(chunk);
    });
  }

  void headerLine(std::string_view line, CURL* easy) {
    if (!head.feed(line)) return;
    HTTPURLResponse response = head.response();
    // No request here asks to switch protocols: what follows a 101 is no answer to it, though
    // the transfer would hand it over as the body.
    if (response.statusCode == 101) {
      badAnswer = true;
      return;
    }
    if (response.statusCode < 200) return;  // an interim answer; the real one follows
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      response.url = effective;
    }
    if (isFollowedRedirect(response)) {
      heldRedirect = std::move(response);
      return;
    }
    deliverResponse(std::move(response));
  }

  // Where the link keeps no counters, what arrives is noted as progress before it is
  // delivered, so the stamp never comes later than what the delegate sees. Where it keeps them,
  // they noted it as it reached the socket, before the transfer read it: a stamp taken as it is
  // read could come after a clock that moved meanwhile.
  void arrived() {
    if (!linkCounted) moved(Clock::current().now());
  }

  static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->arrived();
    if (self->cancelled.load()) return 0;
    self->headerLine(std::string_view(buffer, size * count), self->currentEasy);
    return self->badAnswer ? 0 : size * count;
  }

  static size_t onBody(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->arrived();
    if (self->cancelled.load()) return 0;
    const auto* bytes = reinterpret_cast<uint8_t*>(buffer);
    if (self->heldRedirect) {
      self->heldBody.insert(self->heldBody.end(), bytes, bytes + size * count);
    } else {
      self->deliverData(Data(bytes, bytes + size * count));
    }
    return size * count;
  }

  curl_slist* configure(CURL* easy, const URLRequest& exchange) {
    curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets);
    // Redirects are followed here, one exchange at a time, so the delegate can rule on each.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (exchange.httpShouldHandleCookies) useCookieStore(easy);
    {
      std::lock_guard lock(trustMutex());
      if (!trustedCertificatePath().empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, trustedCertificatePath().c_str());
      }
    }
    if (exchange.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (exchange.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
    if (exchange.body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(exchange.body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body->data());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : exchange.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // The platform sends bodies at once; no "Expect: 100-continue" round trip.
    headers = curl_slist_append(headers, "Expect:");
    if (exchange.body && !exchange.valueForHTTPHeaderField("Content-Type")) {
      headers = curl_slist_append(headers, "Content-Type:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    return headers;
  }

  // Runs one exchange to its end, a cancel, or until the load is out of time. Sets
  // `curlResult` to the transfer's own outcome.
  Ending exchangeOnce(const URLRequest& exchange, CURLcode& curlResult) {
    head = HTTPResponseHeadParser{};
    sockets.clear();
    linkCounted = false;
    heldRedirect.reset();
    heldBody.clear();
    badAnswer = false;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    currentEasy = easy;
    curl_slist* headers = configure(easy, exchange);
    curl_multi_add_handle(multi, easy);
    bool timedOut = false;
    curl_off_t sent = 0;
    // When the link's counters were last read: what they show moved since then.
    Clock::TimePoint lastLook = Clock::current().now();
    for (;;) {
      int running = 0;
      // What moves is stamped no later than it moved, never after what the server saw of it:
      // a hand-over with the time before the step that made it; what the link's counters show
      // (an upload draining from the socket, a head arriving a byte at a time) with the time of
      // the look before, for the kernel moves it between two looks. Hand-overs to the socket
      // count whether or not it keeps counters.
      const Clock::TimePoint stepStart = Clock::current().now();
      curl_multi_perform(multi, &running);
      if (const curl_off_t nowSent = bytesSent(easy); nowSent != sent) {
        sent = nowSent;
        moved(stepStart);
      }
      if (linkMoved(sockets, linkCounted)) moved(lastLook);
      lastLook = stepStart;
      if (running == 0) break;
      if (cancelled.load()) {
        closeAbortively(sockets);
        break;
      }
      if (outOfTime()) {
        timedOut = true;
        closeAbortively(sockets);
        break;
      }
      // A short host wait so that cancels and clock advances are seen promptly.
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    curlResult = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) curlResult = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    currentEasy = nullptr;
    if (badAnswer) curlResult = CURLE_WEIRD_SERVER_REPLY;
    if (cancelled.load()) return Ending::Cancelled;
    if (timedOut) return Ending::TimedOut;
    return curlResult == CURLE_OK ? Ending::Finished : Ending::Failed;
  }

  // Asks the delegate, on the delivery target, whether to follow a redirect, and waits for
  // the answer while watching for a cancel and the load's time. A delegate that is gone lets
  // the redirect be followed.
  std::optional<URLRequest> askToRedirect(const URLRequest& next, const HTTPURLResponse& response,
                                          Ending& ending) {
    struct Question {
      std::mutex mutex;
      std::condition_variable answered;
      bool done = false;
      std::optional<URLRequest> answer;
    };
    auto question = std::make_shared<Question>();
    delivery([self = shared_from_this(), question, next, response] {
      std::optional<URLRequest> answer = next;
      if (!self->cancelled.load()) {
        if (auto target = self->delegate.lock()) {
          answer = target->connectionWillSendRequest(next, response);
        }
      }
      std::lock_guard lock(question->mutex);
      question->answer = std::move(answer);
      question->done = true;
      question->answered.notify_all();
    });
    std::unique_lock lock(question->mutex);
    while (!question->done) {
      if (cancelled.load()) {
        ending = Ending::Cancelled;
        return std::nullopt;
      }
      if (outOfTime()) {
        ending = Ending::TimedOut;
        return std::nullopt;
      }
      question->answered.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(question->answer);
  }

  // The transfer thread's body: runs the request and the redirects the delegate allows to
  // their end, a time-out on the installed Clock, or a cancel, and reports the outcome.
  void run() {
    initialiseCurlOnce();
    const double timeout =
        request.timeoutInterval > 0 ? request.timeoutInterval : kURLRequestDefaultTimeout;
    const Clock::TimePoint start = Clock::current().now();
    idleLimit = Clock::seconds(timeout);
    ceiling = Clock::later(start, Clock::seconds(std::max(timeout, kURLRequestLoadCeiling)));
    lastMoved = start;
    URLRequest exchange = request;
    for (int redirects = 0;; ++redirects) {
      CURLcode result = CURLE_OK;
      Ending ending = exchangeOnce(exchange, result);
      if (ending == Ending::Finished && heldRedirect) {
        if (redirects == kURLMaximumRedirects) {
          fail(kURLErrorHTTPTooManyRedirects, "too many HTTP redirects", request.url);
          return;
        }
        std::optional<URLRequest> next = redirectedRequest(exchange, *heldRedirect);
        if (next) next = askToRedirect(*next, *heldRedirect, ending);
        if (next && isHTTPURL(next->url) && ending == Ending::Finished) {
          exchange = std::move(*next);
          continue;
        }
        if (ending == Ending::Finished) {
          // Stopped: the redirect answer is the final one.
          deliverResponse(*heldRedirect);
          if (!heldBody.empty()) deliverData(std::move(heldBody));
        }
      }
      switch (ending) {
        case Ending::Cancelled:
          return;
        case Ending::TimedOut:
          fail(kURLErrorTimedOut, "The request timed out.", request.url);
          return;
        case Ending::Failed:
          fail(errorCodeForCurl(result), curl_easy_strerror(result), request.url);
          return;
        case Ending::Finished:
          deliver([](URLConnectionDelegate& d) { d.connectionDidFinishLoading(); });
          return;
      }
    }
  }
};

std::shared_ptr<URLConnection> URLConnection::make(URLRequest request,
                                                   std::weak_ptr<URLConnectionDelegate> delegate,
                                                   Delivery delivery) {
  return std::shared_ptr<URLConnection>(
      new URLConnection(std::move(request), std::move(delegate), std::move(delivery)));
}

URLConnection::URLConnection(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate,
                             Delivery delivery)
    : request_(std::move(request)),
      transfer_(std::make_shared<Transfer>(request_, std::move(delegate), std::move(delivery))) {}

URLConnection::~URLConnection() = default;

void URLConnection::start() {
  if (started_.exchange(true)) return;
  const std::string& url = request_.url;
  if (!isHTTPURL(url)) {
    transfer_->fail(url.empty() ? kURLErrorBadURL : kURLErrorUnsupportedURL, "unsupported URL",
                    url);
    return;
  }
  // On the starting thread, not the transfer's: the TLS library's set-up must never still be
  // running on a transfer thread while the process ends (its clean-up at exit would race it).
  initialiseCurlOnce();
  std::shared_ptr<Transfer> transfer = transfer_;
  std::shared_ptr<Thread> thread = Thread::start(kURLLoadingThreadName, [transfer] {
    transfer->run();
    // Dropping the handle here, on the thread itself, detaches it.
    std::shared_ptr<Thread> own;
    std::lock_guard lock(transfer->threadMutex);
    transfer->threadDone = true;
    own = std::move(transfer->thread);
  });
  std::lock_guard lock(transfer->threadMutex);
  if (!transfer->threadDone) transfer->thread = std::move(thread);
  // Otherwise the finished thread is joined as `thread` goes out of scope here.
}

void URLConnection::cancel() {
  // The transfer thread sees the flag within one poll step and ends without reporting.
  transfer_->cancelled.store(true);
}

void URLConnection::clearCookies() {
  initialiseCurlOnce();
  CURL* easy = curl_easy_init();
  if (!easy) return;
  useCookieStore(easy);
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(easy);
}

void URLConnection::ignoreLinkCountersForTesting(bool ignored) {
  gLinkCountersIgnored.store(ignored);
}

void URLConnection::setTrustedCertificateFile(std::string path) {
  std::lock_guard lock(trustMutex());
  trustedCertificatePath() = std::move(path);
}

std::string URLConnection::trustedCertificateFile() {
  std::lock_guard lock(trustMutex());
  return trustedCertificatePath();
}

}  // namespace kw
