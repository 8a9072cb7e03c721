// A real HTTP server on 127.0.0.1 for tests: every server the system talks to is stood in
// by one of these. It listens on a free port in its own thread from construction to
// destruction, answers each request with the handler registered for its method and path
// (404 when none), and records every request for assertions.
//
// Thread-safe: handlers run on the server's threads; registration, the record and the
// waits may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kw::testing {

// One part of a multipart/form-data body, as the server parsed it.
struct FormPart {
  std::string name;
  std::string fileName;  // "" when the part names none
  std::string contentType;
  std::string content;
};

// One request as it arrived. Header names keep their case as sent; `header()` finds them
// case-insensitively. A body sent with Content-Encoding gzip or deflate is recorded
// decoded; the header stays in `headers`.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"; empty when none
  std::multimap<std::string, std::string> headers;
  // The raw body; empty for a multipart/form-data body, which the server parses into
  // formParts instead.
  std::string body;
  // The parts of a multipart/form-data body, ordered by name (parts of one name in the order
  // sent).
  std::vector<FormPart> formParts;

  // The first value of header `name` (any case), or "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The parts named `name`, in the order sent.
  std::vector<FormPart> partsNamed(std::string_view name) const;
  // The decoded value of query parameter `name`, or "" when absent.
  std::string queryParameter(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::multimap<std::string, std::string> headers;
};

// Decodes "a=1&b=x%20y+z" into its pairs, in order ("+" is a blank).
std::multimap<std::string, std::string> parseFormEncoded(std::string_view text);

using RequestHandler = std::function<Reply(const RecordedRequest&)>;

class LocalHttpServer {
 public:
  // Https serves TLS with a certificate made for this server (127.0.0.1 and localhost);
  // clients trust it through certificatePath() (CURLOPT_CAINFO).
  enum class Scheme { Http, Https };

  // Starts listening on `port` (0: a free one); aborts the test program when the port
  // cannot be bound. A fixed port is for a child in a network namespace of its own, whose
  // URLs must be known before its loopback is up.
  explicit LocalHttpServer(Scheme scheme = Scheme::Http, int port = 0);
  ~LocalHttpServer();  // stops the server and joins its thread
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://" for Scheme::Https)
  std::string baseUrl() const;
  // The PEM file of the server's self-signed certificate; empty for Scheme::Http. Removed
  // with the server.
  std::string certificatePath() const;
  // baseUrl() + path
  std::string url(std::string_view path) const;

  // Answers `method` ("GET", "POST", ...) on `path`. A path ending in "*" matches every
  // path that starts with what comes before it. A later registration for the same method
  // and path replaces the earlier one; exact paths win over prefixes.
  void on(std::string method, std::string path, RequestHandler handler);
  // Shorthand: a fixed reply.
  void on(std::string method, std::string path, Reply reply);

  // A copy of every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits (without polling) until at least `count` requests arrived or `timeout` passed.
  // Returns whether the count was reached.
  bool waitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  Scheme scheme_;
};

}  // namespace kw::testing
