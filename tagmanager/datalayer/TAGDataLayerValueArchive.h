// The stored form of one data-layer value (the store's "value" column). Written in the
// documented format below, which carries every kw::Value exactly: any string bytes (NUL and
// bytes that are not UTF-8 included), every 64-bit integer, every double bit for bit,
// booleans apart from numbers, null, data, dates, lists and maps.
//
//   archive := "TAGV" 0x01 value            (nothing may follow the value)
//   value   := 'n'                          null
//            | 't' | 'f'                    true, false
//            | 'i' int64                    integer, 8 bytes little-endian two's complement
//            | 'r' float64                  real, the 8 bytes of its IEEE 754 bits, little-endian
//            | 'D' float64                  date, seconds since 1970
//            | 's' length bytes             string
//            | 'b' length bytes             data
//            | 'a' count value*             list
//            | 'm' count (length bytes value)*   map; keys in strictly ascending byte order
//   length, count := unsigned LEB128, at most 63 bits
//
// Nesting deeper than kMaxDepth lists and maps is refused both ways. Reading takes bytes from
// a file anything may have written: every length and count is checked against the bytes
// left, and anything malformed gives nothing. An archive that begins with "bplist00" is read
// as the platform's keyed archive instead, so rows in that form still load.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class TAGDataLayerValueArchive {
 public:
  static constexpr size_t kMaxDepth = 512;

  TAGDataLayerValueArchive() = delete;

  // The archive of `value`; an error only when it nests deeper than kMaxDepth.
  static kw::Result<kw::Data> archive(const kw::Value& value);
  // The value of an archive, or nullopt when the bytes are no archive.
  static std::optional<kw::Value> unarchive(const kw::Data& bytes);
};
