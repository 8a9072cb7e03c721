// The text forms the crash reporter's web client writes and reads: escaped query values and
// path segments, and JSON bodies.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Escapes a text for a query value or path segment: only A-Z, a-z, 0-9, "-", ".", "_" and
// "~" stay; every other UTF-8 byte becomes "%XX" (the percent sign included).
std::string CLSEscapeURLString(std::string_view text);
// The JSON value of the data, or null when they do not parse or JSON is not available.
kw::Value CLSDecodeJSON(const kw::Data& data);
