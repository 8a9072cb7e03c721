// CLSWebClient: the crash reporter's HTTP client. It holds a base URL and default headers,
// runs each request as one CLSWebClientTransaction and keeps it alive until its completion has
// run. Completions of the asynchronous forms run on the global queue of default priority, so
// callers hop back to their own queues.
//
// Thread-safe: the default headers and the set of running transactions are touched only on the
// client's serial queue "com.durodezazar.rest-client"; the synchronous forms must not be called
// from that queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "crashreporter/CLSWebClientTransaction.h"
#include "crashreporter/CLSWebRequest.h"
#include "crashreporter/CLSWebResponse.h"
#include "platform/dispatch/Dispatch.h"

// Whoever caches responses for the client; kept for its owner, never consulted.
class CLSPersistenceCacheDelegate {
 public:
  virtual ~CLSPersistenceCacheDelegate() = default;
};

class CLSWebClient : public std::enable_shared_from_this<CLSWebClient> {
 public:
  using Completion = std::function<void(std::shared_ptr<CLSWebResponse>)>;

  static std::shared_ptr<CLSWebClient> initWithURL(std::string baseURL);
  explicit CLSWebClient(std::string baseURL);

  const std::string& URL() const { return url_; }

  // Sets a default header (replacing an earlier value of that name), synchronously on the
  // client's queue, so it is on every request started after this returns.
  void addValueForHeader(std::string_view value, std::string_view header);
  CLSHeaders defaultHeaders();

  // Runs the request; `completion` (may be empty) runs once, on the global queue.
  void startRequest(std::shared_ptr<CLSWebRequest> request, Completion completion);
  // As startRequest; a response without error whose status is not `expectedStatus` gets the
  // error "CLSWebClientErrorDomain" -1.
  void startRequestExpectingResponse(std::shared_ptr<CLSWebRequest> request,
                                     uint64_t expectedStatus, Completion completion);
  // The same, while the calling thread waits; the completion runs on the client's queue.
  void syncStartRequest(std::shared_ptr<CLSWebRequest> request, Completion completion);
  void syncStartRequestExpectingResponse(std::shared_ptr<CLSWebRequest> request,
                                         uint64_t expectedStatus, Completion completion);

  // A GET of an absolute URL.
  void getURL(std::string url, Completion completion);
  // A GET of a path resolved against the base URL.
  void getPath(std::string_view path, Completion completion);
  // A POST of text form fields to a path.
  void postFormDataToPath(std::map<std::string, std::string> fields, std::string path,
                          Completion completion);

  std::weak_ptr<CLSPersistenceCacheDelegate> cacheDelegate() const { return cacheDelegate_; }
  void setCacheDelegate(std::weak_ptr<CLSPersistenceCacheDelegate> d) { cacheDelegate_ = d; }

  // Transactions still running (tests).
  size_t runningTransactionCount();

  // CLSEscapeURLString and CLSDecodeJSON, for the client's callers.
  static std::string escapeURLString(std::string_view text);
  static kw::Value decodeJSON(const kw::Data& data);

 private:
  // On the client's queue: the request's URL and default headers, and a transaction kept in
  // the running set.
  std::shared_ptr<CLSWebClientTransaction> prepare(const std::shared_ptr<CLSWebRequest>& request);
  static Completion expecting(uint64_t expectedStatus, Completion completion);

  const std::string url_;
  std::shared_ptr<kw::DispatchQueue> queue_;
  std::set<std::shared_ptr<CLSWebClientTransaction>> connections_;
  CLSHeaders customHeaders_;
  std::weak_ptr<CLSPersistenceCacheDelegate> cacheDelegate_;
};
