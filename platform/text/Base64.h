// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) of bytes, and its strict
// decoding. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace kw {

std::string base64Encode(const Data& bytes);
// The URL- and file-safe form (RFC 4648 section 5): "-" and "_" for "+" and "/", no padding,
// so the text stands as a query value as it is.
std::string base64URLEncode(const Data& bytes);
// The bytes of a Base64 text; nullopt when the text holds any other character, its length is
// not a multiple of four, or padding stands anywhere but at its end.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace kw
