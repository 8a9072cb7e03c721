/*
 * Builds a request from its pieces and turns it into the platform's URL request. The header and
 * form-record adders check names and values for quotes and line breaks before storing anything.
 * fullURL appends the escaped query, and formData writes a multipart body around a boundary that
 * no part contains. URLRequest joins these steps, so all headers and records must be added before
 * it runs; formData writes the Content-Type header that URLRequest then copies.
 */
#include "crashreporter/CLSWebRequest.h"

#include <cstring>

#include "crashreporter/CLSWebCoding.h"

namespace {

constexpr double kRequestTimeout = 15.0;

bool holdsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool holdsQuoteOrLineBreak(std::string_view text) {
  return text.find_first_of("\"\r\n") != std::string_view::npos;
}

bool contains(std::string_view haystack, std::string_view needle) {
  // An empty needle counts as absent. memmem compares raw bytes, so data parts that hold NUL bytes
  // are searched correctly.
  if (needle.empty() || haystack.size() < needle.size()) return false;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

std::string_view bytesOf(const CLSFormRecord& record) {
  if (const auto* text = std::get_if<std::string>(&record.value)) return *text;
  if (const auto* data = std::get_if<kw::Data>(&record.value)) {
    return {reinterpret_cast<const char*>(data->data()), data->size()};
  }
  // A monostate value has no bytes; addFormRecord refuses such records, so formFields_ never holds
  // one.
  return {};
}

void append(kw::Data& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::shared_ptr<CLSWebRequest> CLSWebRequest::requestWithMethod(std::string method,
                                                                std::string path) {
  return std::make_shared<CLSWebRequest>(std::move(method), std::move(path));
}

CLSWebRequest::CLSWebRequest(std::string method, std::string path)
    : method_(std::move(method)), path_(std::move(path)) {}

bool CLSWebRequest::addValueForHTTPHeaderField(std::string_view value, std::string_view name) {
  // A colon in the name is refused as well, and CR or LF in either text is refused so that a value
  // cannot begin a new header line.
  if (name.empty() || holdsLineBreak(name) || holdsLineBreak(value) ||
      name.find(':') != std::string_view::npos) {
    return false;
  }
  headers_.insert_or_assign(std::string(name), std::string(value));
  return true;
}

void CLSWebRequest::addHeaders(const CLSHeaders& headers) {
  for (const auto& [name, value] : headers) {
    // Names the request already has are skipped. A default that fails validation is dropped
    // without notice.
    if (headers_.find(name) == headers_.end()) addValueForHTTPHeaderField(value, name);
  }
}

bool CLSWebRequest::addFormRecord(CLSFormRecord record) {
  if (std::holds_alternative<std::monostate>(record.value)) return false;
  // A quote would close the quoted name in Content-Disposition, and CR or LF would begin a new
  // header line inside the part.
  if (holdsQuoteOrLineBreak(record.field)) return false;
  if (std::holds_alternative<kw::Data>(record.value)) {
    // A data part without a MIME type has no file name.
    if (!record.mimeType) record.fileName.reset();
    if (record.fileName && holdsQuoteOrLineBreak(*record.fileName)) return false;
    if (record.mimeType && holdsLineBreak(*record.mimeType)) return false;
  }
  formFields_.push_back(std::move(record));
  return true;
}

bool CLSWebRequest::addValueForFormField(std::optional<std::string> value, std::string field) {
  if (!value) return false;
  return addFormRecord({std::move(*value), std::move(field), "text/plain", std::nullopt});
}

bool CLSWebRequest::addDataForFormField(std::optional<kw::Data> data,
                                        std::optional<std::string> mimeType,
                                        std::optional<std::string> fileName, std::string field) {
  if (!data) return false;
  return addFormRecord(
      {std::move(*data), std::move(field), std::move(mimeType), std::move(fileName)});
}

void CLSWebRequest::addValueForFormFromDictWithPrefix(const kw::Dictionary& values,
                                                      std::string_view prefix) {
  for (const auto& [key, value] : values) {
    // Values that are neither text nor a number are skipped. With prefix "user" and key "id", the
    // field is "user[id]".
    if (!value.isString() && !value.isNumber()) continue;
    std::string field = prefix.empty() ? key : std::string(prefix) + "[" + key + "]";
    addValueForFormField(value.stringValue(), std::move(field));
  }
}

void CLSWebRequest::setFormData(const std::map<std::string, std::string>& fields) {
  for (const auto& [field, value] : fields) addValueForFormField(value, field);
}

std::optional<std::string> CLSWebRequest::fullURL() const {
  if (!url_) return std::nullopt;
  std::string text = *url_;
  // With no parameters, no "?" is added.
  if (parameters_.empty()) return text;
  text += "?";
  for (const auto& [key, value] : parameters_) {
    // Each pair ends with "&" and the last one is removed: {a: "1", b: "x y"} gives
    // "?a=1&b=x%20y".
    text += CLSEscapeURLString(key) + "=" + CLSEscapeURLString(value) + "&";
  }
  text.pop_back();
  return text;
}

std::string CLSWebRequest::boundary() const {
  // A candidate is usable only if no part's bytes, field, file name or MIME type contains it,
  // since any of these could otherwise end a part early.
  auto absent = [this](std::string_view candidate) {
    for (const auto& record : formFields_) {
      if (contains(bytesOf(record), candidate) || contains(record.field, candidate) ||
          (record.fileName && contains(*record.fileName, candidate)) ||
          (record.mimeType && contains(*record.mimeType, candidate))) {
        return false;
      }
    }
    return true;
  };
  std::string candidate = kCLSMultipartBoundary;
  // The candidates are distinct texts, and parts of finite size hold finitely many of them,
  // so the walk ends.
  for (unsigned n = 0; !absent(candidate); ++n) {
    candidate = std::string(kCLSMultipartBoundary) + "-" + std::to_string(n) + "-" +
                std::string(kCLSMultipartBoundary);
  }
  return candidate;
}

std::optional<kw::Data> CLSWebRequest::formData() {
  if (formFields_.empty()) return std::nullopt;
  const std::string b = boundary();
  // The reservation is an estimate: 64 bytes of framing plus 200 per part for its headers. A
  // longer boundary or long names only cost a reallocation.
  size_t total = 64;
  for (const auto& record : formFields_) total += bytesOf(record).size() + 200;
  kw::Data body;
  body.reserve(total);
  append(body, "MIME-Version: 1.0\r\n");
  for (const auto& record : formFields_) {
    if (const auto* text = std::get_if<std::string>(&record.value)) {
      append(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"" + record.field +
                       "\"\r\nContent-Type: text/plain\r\n\r\n");
      append(body, *text);
      append(body, "\r\n");
    } else if (std::holds_alternative<kw::Data>(record.value)) {
      // A data part always carries a filename attribute, which is empty when none was given.
      append(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"" + record.field +
                       "\"; filename=\"" + record.fileName.value_or("") + "\"\r\n");
      // The binary transfer-encoding line is written only when the record has a MIME type.
      if (record.mimeType) {
        append(body, "Content-Type: " + *record.mimeType +
                         "\r\nContent-Transfer-Encoding: binary\r\n\r\n");
      } else {
        append(body, "Content-Type: application/octet-stream\r\n\r\n");
      }
      append(body, bytesOf(record));
      append(body, "\r\n");
    }
  }
  // The closing delimiter is the boundary followed by "--".
  append(body, "--" + b + "--\r\n");
  // Each call replaces the header, so it always names the boundary of the body just built.
  headers_.insert_or_assign("Content-Type", "multipart/form-data; boundary=" + b);
  return body;
}

std::optional<kw::URLRequest> CLSWebRequest::URLRequest() {
  auto url = fullURL();
  // Without an absolute URL there is no platform request, and the transaction then fails with
  // kURLErrorBadURL.
  if (!url) return std::nullopt;
  kw::URLRequest request;
  request.url = *url;
  request.method = method_;
  request.timeoutInterval = kRequestTimeout;
  // The body first: it sets its own Content-Type header.
  request.body = formData();
  for (const auto& [name, value] : headers_) request.setValueForHTTPHeaderField(value, name);
  return request;
}
