#include "fontengine/FileReading.h"

#include <algorithm>
#include <initializer_list>

#include "platform/device/FileManager.h"

namespace fontengine {
namespace {

void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string decodeUtf16(const kw::Data& bytes, size_t start, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() - start);
  auto unitAt = [&](size_t i) -> uint32_t {
    return bigEndian ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8);
  };
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    appendUtf8(out, unit);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::string decodeUtf32(const kw::Data& bytes, size_t start, bool bigEndian) {
  std::string out;
  for (size_t i = start; i + 3 < bytes.size(); i += 4) {
    uint32_t unit = bigEndian ? (uint32_t{bytes[i]} << 24) | (bytes[i + 1] << 16) |
                                    (bytes[i + 2] << 8) | bytes[i + 3]
                              : bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                    (uint32_t{bytes[i + 3]} << 24);
    appendUtf8(out, unit);
  }
  return out;
}

bool startsWith(const kw::Data& bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<kw::Data> readRegularFile(std::string_view devicePath, uint64_t maxBytes) {
  kw::Result<std::string> resolved = kw::FileManager::resolvingSymlinksInPath(devicePath);
  if (!resolved.ok()) return std::nullopt;
  kw::Result<kw::FileAttributes> attributes = kw::FileManager::attributesOfItem(resolved.value());
  if (!attributes.ok() || attributes.value().type != kw::FileType::Regular ||
      attributes.value().size > maxBytes) {
    return std::nullopt;
  }
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(resolved.value());
  if (!bytes.ok() || bytes.value().size() > maxBytes) return std::nullopt;
  return std::move(bytes).value();
}

std::string decodeText(const kw::Data& bytes) {
  if (startsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return decodeUtf32(bytes, 4, false);
  if (startsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return decodeUtf32(bytes, 4, true);
  if (startsWith(bytes, {0xFF, 0xFE})) return decodeUtf16(bytes, 2, false);
  if (startsWith(bytes, {0xFE, 0xFF})) return decodeUtf16(bytes, 2, true);
  size_t start = startsWith(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - start);
  if (kw::isValidUtf8(text)) return std::string(text);
  std::string latin1;
  latin1.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) appendUtf8(latin1, b);
  return latin1;
}

}  // namespace fontengine
