// Property lists: the platform's XML and binary formats (through libplist), and the
// old-style text of ".strings" files. Every reader takes outside input: damaged, truncated,
// cyclic or absurdly nested data comes back as an error, never as a crash or an unbounded
// allocation. Stateless and thread-safe.
//
// Types map one to one onto Value: booleans, integers, reals, strings, data, dates (kept to
// the microsecond), arrays and dictionaries. Limits of the format as we carry it:
// - integers above INT64_MAX (written by some tools as unsigned) are read as reals;
// - dates must lie within 2^31 seconds of 2001 (1932-12-13 to 2069-01-19); reading or
//   writing one outside that range is an error (XML dates are read from 1933 to 2068);
// - dates before 2001 that lie less than a second before it lose the sign of their fraction;
// - XML dates keep whole seconds, as the platform's XML writer does;
// - strings must be valid UTF-8, and XML cannot carry control characters other than tab,
//   line feed and carriage return: writing such a string as XML is an error (binary is fine);
// - nesting is capped at kMaxPropertyListDepth containers; a null Value cannot be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

enum class PropertyListFormat { Xml, Binary };

// Error codes of the platform's error domain ("NSCocoaErrorDomain") used by the readers and
// writers of property lists and JSON.
inline constexpr int64_t kPropertyListReadCorruptError = 3840;
inline constexpr int64_t kPropertyListWriteInvalidError = 3851;

inline constexpr size_t kMaxPropertyListDepth = 512;

// Reads an XML or binary property list (the format is detected from the bytes). When
// `format` is given it receives the detected format.
Result<Value> readPropertyList(std::string_view bytes, PropertyListFormat* format = nullptr);
Result<Value> readPropertyList(const Data& bytes, PropertyListFormat* format = nullptr);

// Serialises `value` (any type but null) in the given format. XML text is UTF-8.
Result<Data> writePropertyList(const Value& value, PropertyListFormat format);

// Reads a ".strings" file: `"KEY" = "value";` entries with /* */ and // comments, C-style
// escapes (\n \t \" \\ \Uxxxx and octal), unquoted words, and `"KEY";` meaning KEY = KEY.
// The text may be UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order
// mark. A file that is an XML or binary property list is read as one and must hold a
// dictionary of strings. A later duplicate key replaces an earlier one.
Result<Dictionary> parseStringsFile(std::string_view bytes);

}  // namespace kw
