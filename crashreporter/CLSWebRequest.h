// CLSWebRequest: one request of the crash reporter's API clients: method, path or absolute URL,
// query parameters, headers and the form records its multipart body is built from. A request
// is built on one thread and then handed to the web client; it is not shared while being
// built, so it has no lock of its own.
//
// Outside text reaches the body (user-log and custom-key text inside a ".cls" file), so the
// body never lets a part end early: the boundary is "NqF92e" unless some part holds that text,
// in which case a longer boundary absent from every part is chosen. Field and file names that
// hold a double quote, CR or LF, and header values holding CR or LF, are refused.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crashreporter/CLSHeaders.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

// One form record: a text or a data value under a field name; data may carry a MIME type and
// a file name.
struct CLSFormRecord {
  std::variant<std::monostate, std::string, kw::Data> value;
  std::string field;
  std::optional<std::string> mimeType;
  std::optional<std::string> fileName;
};

// The multipart boundary used when no part holds it.
inline constexpr const char* kCLSMultipartBoundary = "NqF92e";

class CLSWebRequest {
 public:
  // The server's protection space as the transaction sees it: the host that presented a trust.
  using ProtectionSpaceHandler = std::function<bool(const std::string& host)>;

  // A request of `method` ("GET", "POST", "PUT") for `path` ("" when an absolute URL follows).
  static std::shared_ptr<CLSWebRequest> requestWithMethod(std::string method, std::string path);
  CLSWebRequest(std::string method, std::string path);

  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  // The absolute URL the request goes to; unset means the web client resolves `path`.
  const std::optional<std::string>& URL() const { return url_; }
  void setURL(std::optional<std::string> url) { url_ = std::move(url); }
  // Query parameters, written in key order.
  const std::map<std::string, std::string>& parameters() const { return parameters_; }
  void setParameters(std::map<std::string, std::string> parameters) {
    parameters_ = std::move(parameters);
  }
  const CLSHeaders& customHeaders() const { return headers_; }
  const std::vector<CLSFormRecord>& formFields() const { return formFields_; }
  const ProtectionSpaceHandler& protectionSpaceHandler() const { return protectionSpaceHandler_; }
  void setProtectionSpaceHandler(ProtectionSpaceHandler handler) {
    protectionSpaceHandler_ = std::move(handler);
  }

  // Sets a header, replacing an earlier value of that name. False (nothing set) when the
  // name is empty or either text holds CR or LF.
  bool addValueForHTTPHeaderField(std::string_view value, std::string_view name);
  // Adds each header the request does not have yet: the request's own win.
  void addHeaders(const CLSHeaders& headers);

  // Appends a record. False (nothing added) when the value is missing, or a name holds a
  // double quote, CR or LF.
  bool addFormRecord(CLSFormRecord record);
  // A text record ("text/plain"); a missing value adds nothing.
  bool addValueForFormField(std::optional<std::string> value, std::string field);
  // A data record; without a MIME type it carries no file name.
  bool addDataForFormField(std::optional<kw::Data> data, std::optional<std::string> mimeType,
                           std::optional<std::string> fileName, std::string field);
  // A text record per entry whose value is text or a number, named "<prefix>[<key>]" (the key
  // alone with an empty prefix).
  void addValueForFormFromDictWithPrefix(const kw::Dictionary& values, std::string_view prefix);
  // A text record per entry.
  void setFormData(const std::map<std::string, std::string>& fields);

  // The URL with "?" and the escaped "key=value" pairs joined by "&"; nullopt without a URL.
  std::optional<std::string> fullURL() const;
  // The multipart body, or nullopt without records; sets the "Content-Type" header.
  std::optional<kw::Data> formData();
  // The boundary of the body: "NqF92e" unless a part holds it.
  std::string boundary() const;
  // The platform request: full URL, 15-second time-out, method, body, headers. nullopt
  // without a URL.
  std::optional<kw::URLRequest> URLRequest();

 private:
  std::string method_;
  std::string path_;
  std::optional<std::string> url_;
  std::map<std::string, std::string> parameters_;
  CLSHeaders headers_;
  std::vector<CLSFormRecord> formFields_;
  ProtectionSpaceHandler protectionSpaceHandler_;
};
