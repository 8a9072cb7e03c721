/*
 * Compresses and decompresses whole in-memory buffers with zlib, one call per buffer, logging and
 * returning nullopt on any failure. Every compressing entry point leads to
 * gai_dataByCompressingBytes, which picks a gzip, zlib or raw-deflate wrapper through the window
 * bits and finishes the stream in a single deflate call. Every inflating entry point leads to the
 * three-argument gai_dataByInflatingBytes, which drains output in 1 KB chunks and accepts only a
 * stream that ends exactly at the end of its input. The Data overloads pass on their bytes and
 * size, so an empty Data also yields nullopt.
 */
#include "analytics/GAICompressionUtil.h"

#include <zlib.h>

#include <limits>

#include "platform/foundation/Log.h"

namespace {

// Size of the stack buffer that each inflate call writes into before its bytes are appended to the
// output.
constexpr size_t kChunk = 1024;

// Null, empty and longer-than-uint32 input is refused up front, because zlib's avail_in is a
// 32-bit uInt and the casts below would otherwise cut the length.
bool acceptableInput(const uint8_t* bytes, size_t length) {
  return bytes != nullptr && length != 0 && length <= std::numeric_limits<uint32_t>::max();
}

// zlib window bits: 15 plus 16 (31) writes a gzip header, negative 15 writes no header at all, and
// plain 15 writes the zlib header; any unlisted mode gets the zlib wrapper.
int windowBitsForMode(int mode) {
  switch (mode) {
    case GAICompressionUtil::kModeGzip:
      return 31;
    case GAICompressionUtil::kModeRawDeflate:
      return -15;
    default:
      return 15;
  }
}

// Keeps -1 (zlib's default level) and forces every other value into 1..9, so 0 becomes 1 and 12
// becomes 9; a caller can never get level-0 output.
int clampedLevel(int level) {
  if (level == -1) return -1;
  return level < 1 ? 1 : (level > 9 ? 9 : level);
}

}  // namespace

std::optional<kw::Data> GAICompressionUtil::gai_dataByCompressingBytes(const uint8_t* bytes,
                                                                       size_t length,
                                                                       int compressionLevel,
                                                                       int mode) {
  if (!acceptableInput(bytes, length)) return std::nullopt;
  const int level = clampedLevel(compressionLevel);
  z_stream stream{};
  const int init =
      deflateInit2(&stream, level, Z_DEFLATED, windowBitsForMode(mode), 8, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) {
    kw::logf("Failed to init for deflate w/ level %d, error %d", level, init);
    return std::nullopt;
  }
  // One deflate call into a buffer that deflateBound says is always large enough.
  kw::Data output(deflateBound(&stream, static_cast<uLong>(length)));
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  // Z_FINISH asks deflate to take all input and write the trailer in this one call, so any result
  // but Z_STREAM_END counts as a failure.
  const int result = deflate(&stream, Z_FINISH);
  if (result != Z_STREAM_END) {
    kw::logf("Error trying to deflate some of the payload, error %d", result);
    deflateEnd(&stream);
    return std::nullopt;
  }
  // Shrinks the bound-sized buffer to the bytes deflate actually wrote.
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

std::optional<kw::Data> GAICompressionUtil::gai_dataByInflatingBytes(const uint8_t* bytes,
                                                                     size_t length,
                                                                     bool isRawData) {
  if (!acceptableInput(bytes, length)) return std::nullopt;
  z_stream stream{};
  // 47 is 15 plus 32, which lets inflate detect a zlib or a gzip header by itself; raw input needs
  // -15, matching the raw deflate.
  const int init = inflateInit2(&stream, isRawData ? -15 : 47);
  if (init != Z_OK) {
    kw::logf("Failed to init for inflate, error %d", init);
    return std::nullopt;
  }
  kw::Data output;
  // Reserves four times the input length as a guess at the output size, skipping the multiply
  // where it would overflow size_t; the vector still grows past this when needed.
  output.reserve(length <= std::numeric_limits<size_t>::max() / 4 ? length * 4 : length);
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = static_cast<uInt>(length);
  uint8_t chunk[kChunk];
  for (;;) {
    stream.next_out = chunk;
    stream.avail_out = kChunk;
    const int result = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR with input exhausted means the stream was cut short.
    if (result != Z_OK && result != Z_STREAM_END) {
      kw::logf("Error trying to inflate some of the payload, error %d: %s", result,
               stream.msg ? stream.msg : "");
      inflateEnd(&stream);
      return std::nullopt;
    }
    // Appends only the part of the chunk this call filled: a full chunk leaves avail_out at 0 and
    // adds all 1024 bytes.
    output.insert(output.end(), chunk, chunk + (kChunk - stream.avail_out));
    if (result == Z_STREAM_END) break;
    // With all input used but room left in the chunk, inflate stopped before the end marker, so
    // the input was cut short; a full chunk instead sends the loop round again to drain more
    // output.
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      kw::logf("Error trying to inflate some of the payload, error %d: %s", Z_BUF_ERROR,
               "truncated input");
      inflateEnd(&stream);
      return std::nullopt;
    }
  }
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  // Bytes after the end of the stream, such as a second gzip member or trailing garbage, make the
  // whole result fail.
  if (left != 0) {
    kw::logf("tfinished inflate w/o using all input, %u bytes left", left);
    return std::nullopt;
  }
  return output;
}

std::optional<kw::Data> GAICompressionUtil::gai_dataByGzippingData(const kw::Data& data,
                                                                   int compressionLevel) {
  return gai_dataByGzippingBytes(data.data(), data.size(), compressionLevel);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByGzippingBytes(const uint8_t* bytes,
                                                                    size_t length,
                                                                    int compressionLevel) {
  return gai_dataByCompressingBytes(bytes, length, compressionLevel, kModeGzip);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByDeflatingData(const kw::Data& data,
                                                                    int compressionLevel) {
  return gai_dataByDeflatingBytes(data.data(), data.size(), compressionLevel);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByDeflatingBytes(const uint8_t* bytes,
                                                                     size_t length,
                                                                     int compressionLevel) {
  return gai_dataByCompressingBytes(bytes, length, compressionLevel, kModeZlib);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByRawDeflatingData(const kw::Data& data,
                                                                       int compressionLevel) {
  return gai_dataByRawDeflatingBytes(data.data(), data.size(), compressionLevel);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByRawDeflatingBytes(const uint8_t* bytes,
                                                                        size_t length,
                                                                        int compressionLevel) {
  return gai_dataByCompressingBytes(bytes, length, compressionLevel, kModeRawDeflate);
}
// Header-aware inflate: takes zlib or gzip input, as set by the 47 window bits.
std::optional<kw::Data> GAICompressionUtil::gai_dataByInflatingData(const kw::Data& data) {
  return gai_dataByInflatingBytes(data.data(), data.size(), false);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByInflatingBytes(const uint8_t* bytes,
                                                                     size_t length) {
  return gai_dataByInflatingBytes(bytes, length, false);
}
std::optional<kw::Data> GAICompressionUtil::gai_dataByRawInflatingData(const kw::Data& data) {
  return gai_dataByRawInflatingBytes(data.data(), data.size());
}
// Headerless inflate, for the output of the raw deflating functions.
std::optional<kw::Data> GAICompressionUtil::gai_dataByRawInflatingBytes(const uint8_t* bytes,
                                                                        size_t length) {
  return gai_dataByInflatingBytes(bytes, length, true);
}
