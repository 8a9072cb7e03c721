/*
 * Formats a response for logs and extracts a dictionary body from it.
 */
#include "crashreporter/CLSWebResponse.h"

#include "platform/foundation/Format.h"

std::string CLSWebResponse::description() const {
  kw::Dictionary headers;
  for (const auto& [name, value] : headers_) headers.emplace(name, value);
  return kw::format("{request: %@, status: %lu, body: %@, error: %@, headers: %@}", requestURL_,
                    statusCode_, body_, error_.errorOrNull(), kw::Value(std::move(headers)));
}

kw::Result<kw::Dictionary> CLSWebResponse::dictionaryBody(kw::Error otherwise) const {
  // A transport or decoding error is returned first, so it wins over both the status and
  // `otherwise`.
  KW_RETURN_IF_ERROR(error_);
  const kw::Dictionary* dictionary = body_.asDictionary();
  if (!wasSuccessful() || dictionary == nullptr) return otherwise;
  return *dictionary;
}
