// Fuzz input as a message of the publisher toolbar's script, and as a text handed to the
// script: a message never names a page that is not http or https, and a text always goes in
// as one JSON string literal that reads back as the text (bad bytes as U+FFFD) and holds no
// raw line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ads/creative/GADPublisherToolbarController.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/text/Ascii.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& url : {input, "gmsg:///" + input}) {
    const auto message = GADPublisherToolbarMessage::fromURL(url);
    if (message && message->authenticationUri) {
      const std::string& uri = *message->authenticationUri;
      if (!kw::ascii::hasPrefixIgnoringCase(uri, "http:") &&
          !kw::ascii::hasPrefixIgnoringCase(uri, "https:"))
        std::abort();
    }
  }

  const std::string script = GADPublisherToolbarController::scriptForCall("f", input, true);
  if (!script.starts_with("f(") || !script.ends_with(");")) std::abort();
  const std::string literal = script.substr(2, script.size() - 4);
  for (const char* lineEnd : {"\n", "\r", "\u2028", "\u2029"}) {
    if (literal.find(lineEnd) != std::string::npos) std::abort();
  }
  kw::JsonReadOptions options;
  options.allowFragments = true;
  const auto read = kw::parseJson(literal, options);
  if (!read.ok() || !read.value().isString() ||
      read.value().stringValue() != kw::sanitizedUtf8(input))
    std::abort();
  return 0;
}
