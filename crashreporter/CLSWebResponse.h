// CLSWebResponse: the outcome of one request of the crash reporter's web client: the URL
// asked, the HTTP status, the header fields, the raw bytes, the decoded body and the error.
// Filled only by its transaction on the transaction's queue, then handed out; after that only
// a caller's wrapper may add an error before the caller sees it. Not thread-safe by itself.
#pragma once

#include <cstdint>
#include <string>

#include "crashreporter/CLSHeaders.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr const char* kCLSWebClientErrorDomain = "CLSWebClientErrorDomain";
// A status other than the one the caller expected.
inline constexpr int64_t kCLSWebClientUnexpectedStatus = -1;
// An authentication challenge without a server trust.
inline constexpr int64_t kCLSWebClientChallengeWithoutTrust = -2;

class CLSWebResponse {
 public:
  const std::string& requestURL() const { return requestURL_; }
  void setRequestURL(std::string url) { requestURL_ = std::move(url); }
  // 0 until a response arrived.
  uint64_t statusCode() const { return statusCode_; }
  void setStatusCode(uint64_t status) { statusCode_ = status; }
  // The decoded body: a property list or JSON value, the raw bytes as Data, or null.
  const kw::Value& body() const { return body_; }
  void setBody(kw::Value body) { body_ = std::move(body); }
  // Success, or the transport's or the decoder's error.
  const kw::Status& error() const { return error_; }
  void setError(kw::Error error) { error_ = std::move(error); }
  const CLSHeaders& responseHeaders() const { return headers_; }
  void setResponseHeaders(CLSHeaders headers) { headers_ = std::move(headers); }
  const kw::Data& responseData() const { return data_; }
  void appendData(const kw::Data& chunk) { data_.insert(data_.end(), chunk.begin(), chunk.end()); }

  // No error and a status from 200 to 299.
  bool wasSuccessful() const { return error_.ok() && statusCode_ >= 200 && statusCode_ <= 299; }
  // The body of a successful response when it is a dictionary; else the transport's error,
  // or `otherwise` for a failed status or another body.
  kw::Result<kw::Dictionary> dictionaryBody(kw::Error otherwise) const;
  // "{request: %@, status: %lu, body: %@, error: %@, headers: %@}".
  std::string description() const;

 private:
  std::string requestURL_;
  uint64_t statusCode_ = 0;
  kw::Value body_;
  kw::Status error_;
  CLSHeaders headers_;
  kw::Data data_;
};
