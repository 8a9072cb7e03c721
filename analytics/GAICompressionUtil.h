// GAICompressionUtil: zlib compression of request bodies (gzip, zlib or raw deflate framing)
// and the matching decompression. Class operations only; thread-safe. Every operation returns
// a new buffer, or nullopt on failure (logged with the platform's plain log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"

class GAICompressionUtil {
 public:
  GAICompressionUtil() = delete;

  // Framing of the common compressor.
  enum Mode : int { kModeZlib = 0, kModeGzip = 1, kModeRawDeflate = 2 };
  static constexpr int kDefaultLevel = -1;

  // Level -1 is zlib's default; others are clamped to 1..9. Nullopt for no input, an empty
  // input, one longer than zlib's 32-bit counters, or a zlib failure.
  static std::optional<kw::Data> gai_dataByCompressingBytes(const uint8_t* bytes, size_t length,
                                                            int compressionLevel, int mode);

  static std::optional<kw::Data> gai_dataByGzippingData(const kw::Data& data,
                                                        int compressionLevel = kDefaultLevel);
  static std::optional<kw::Data> gai_dataByGzippingBytes(const uint8_t* bytes, size_t length,
                                                         int compressionLevel = kDefaultLevel);
  static std::optional<kw::Data> gai_dataByDeflatingData(const kw::Data& data,
                                                         int compressionLevel = kDefaultLevel);
  static std::optional<kw::Data> gai_dataByDeflatingBytes(const uint8_t* bytes, size_t length,
                                                          int compressionLevel = kDefaultLevel);
  static std::optional<kw::Data> gai_dataByRawDeflatingData(const kw::Data& data,
                                                            int compressionLevel = kDefaultLevel);
  static std::optional<kw::Data> gai_dataByRawDeflatingBytes(const uint8_t* bytes, size_t length,
                                                             int compressionLevel = kDefaultLevel);

  // Raw deflate when `isRawData`, otherwise gzip or zlib told apart by the header. Nullopt for
  // damaged or truncated input and for input left over after the end of the stream.
  static std::optional<kw::Data> gai_dataByInflatingBytes(const uint8_t* bytes, size_t length,
                                                          bool isRawData);
  static std::optional<kw::Data> gai_dataByInflatingData(const kw::Data& data);
  static std::optional<kw::Data> gai_dataByInflatingBytes(const uint8_t* bytes, size_t length);
  static std::optional<kw::Data> gai_dataByRawInflatingData(const kw::Data& data);
  static std::optional<kw::Data> gai_dataByRawInflatingBytes(const uint8_t* bytes, size_t length);
};
