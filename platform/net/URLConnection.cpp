#include "platform/net/URLConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"
#include "platform/text/Ascii.h"

namespace kw {

namespace {

std::string trimmed(std::string_view text) {
  return std::string(ascii::trimmed(text));
}

std::mutex& trustMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& trustedCertificateFile() {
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
      return kURLErrorUnsupportedURL;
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

bool HTTPResponseHeadParser::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    response_ = HTTPURLResponse{};
    inHead_ = true;
    const std::string status = trimmed(line);
    const size_t space = status.find(' ');
    response_.httpVersion = status.substr(0, space);
    if (space != std::string::npos) {
      int64_t code = 0;
      size_t digits = 0;
      for (size_t i = space + 1; i < status.size() && digits < 3; ++i, ++digits) {
        if (status[i] < '0' || status[i] > '9') break;
        code = code * 10 + (status[i] - '0');
      }
      response_.statusCode = digits == 3 ? code : 0;
    }
    return false;
  }
  if (!inHead_) return false;
  const std::string text = trimmed(line);
  if (!text.empty()) {
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0) {
      response_.headerFields.emplace(trimmed(text.substr(0, colon)),
                                     trimmed(text.substr(colon + 1)));
    }
    return false;
  }
  inHead_ = false;
  return true;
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

  // Owned by the transfer thread.
  HTTPResponseHeadParser head;
  CURL* currentEasy = nullptr;

  // Queues a delegate call on the delivery target; it is skipped when the connection was
  // cancelled or the delegate is gone by the time it runs.
  void deliver(std::function<void(URLConnectionDelegate&)> call) {
    delivery([self = shared_from_this(), call = std::move(call)] {
      if (self->cancelled.load()) return;
      if (auto target = self->delegate.lock()) call(*target);
    });
  }

  void fail(int64_t code, std::string description) {
    deliver([error = urlError(code, std::move(description), request.url)](
                URLConnectionDelegate& d) { d.connectionDidFailWithError(error); });
  }

  void headerLine(std::string_view line, CURL* easy) {
    if (!head.feed(line)) return;
    const HTTPURLResponse& response = head.response();
    if (response.statusCode < 200 || isFollowedRedirect(response)) return;
    HTTPURLResponse delivered = response;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      delivered.url = effective;
    }
    deliver([delivered = std::move(delivered)](URLConnectionDelegate& d) {
      d.connectionDidReceiveResponse(delivered);
    });
  }

  static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    if (self->cancelled.load()) return 0;
    self->headerLine(std::string_view(buffer, size * count), self->currentEasy);
    return size * count;
  }

  static size_t onBody(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    if (self->cancelled.load()) return 0;
    Data chunk(reinterpret_cast<uint8_t*>(buffer),
               reinterpret_cast<uint8_t*>(buffer) + size * count);
    self->deliver([chunk = std::move(chunk)](URLConnectionDelegate& d) {
      d.connectionDidReceiveData(chunk);
    });
    return size * count;
  }

  curl_slist* configure(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    {
      std::lock_guard lock(trustMutex());
      if (!trustedCertificateFile().empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, trustedCertificateFile().c_str());
      }
    }
    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // The platform sends bodies at once; no "Expect: 100-continue" round trip.
    headers = curl_slist_append(headers, "Expect:");
    if (request.body && !request.valueForHTTPHeaderField("Content-Type")) {
      headers = curl_slist_append(headers, "Content-Type:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    return headers;
  }

  // The transfer thread's body: runs the request to its end, a time-out on the installed
  // Clock, or a cancel, and reports the outcome.
  void run() {
    initialiseCurlOnce();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    currentEasy = easy;
    curl_slist* headers = configure(easy);
    curl_multi_add_handle(multi, easy);
    const double timeout =
        request.timeoutInterval > 0 ? request.timeoutInterval : kURLRequestDefaultTimeout;
    const Clock::TimePoint deadline = Clock::current().now() + Clock::seconds(timeout);
    bool timedOut = false;
    for (;;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      if (running == 0 || cancelled.load()) break;
      if (Clock::current().now() >= deadline) {
        timedOut = true;
        break;
      }
      // A short host wait so that cancels and clock advances are seen promptly.
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    if (cancelled.load()) return;
    if (timedOut) {
      fail(kURLErrorTimedOut, "The request timed out.");
    } else if (result != CURLE_OK) {
      fail(errorCodeForCurl(result), curl_easy_strerror(result));
    } else {
      deliver([](URLConnectionDelegate& d) { d.connectionDidFinishLoading(); });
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
  if (!(url.starts_with("http://") || url.starts_with("https://"))) {
    transfer_->fail(url.empty() ? kURLErrorBadURL : kURLErrorUnsupportedURL, "unsupported URL");
    return;
  }
  std::shared_ptr<Transfer> transfer = transfer_;
  std::shared_ptr<Thread> thread = Thread::start("com.kernwell.url-loading", [transfer] {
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

void URLConnection::setTrustedCertificateFile(std::string path) {
  std::lock_guard lock(trustMutex());
  trustedCertificateFile() = std::move(path);
}

}  // namespace kw
