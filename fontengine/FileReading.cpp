#include "fontengine/FileReading.h"

#include <algorithm>
#include <initializer_list>

#include "platform/device/FileManager.h"
#include "platform/foundation/TextEncoding.h"

namespace fontengine {
namespace {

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

std::vector<std::string> visibleEntries(std::string_view folder) {
  kw::Result<std::vector<std::string>> entries = kw::FileManager::contentsOfDirectory(folder);
  return entries.ok() ? std::move(entries).value() : std::vector<std::string>();
}

std::string decodeText(const kw::Data& bytes) {
  auto tail = [&](size_t start) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start,
                            bytes.size() - start);
  };
  using kw::Malformed;
  if (startsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) {
    return *kw::utf32ToUtf8(tail(4), false, Malformed::Replace);
  }
  if (startsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) {
    return *kw::utf32ToUtf8(tail(4), true, Malformed::Replace);
  }
  if (startsWith(bytes, {0xFF, 0xFE})) return *kw::utf16ToUtf8(tail(2), false, Malformed::Replace);
  if (startsWith(bytes, {0xFE, 0xFF})) return *kw::utf16ToUtf8(tail(2), true, Malformed::Replace);
  std::string_view text = tail(startsWith(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0);
  if (kw::isValidUtf8(text)) return std::string(text);
  return kw::latin1ToUtf8(tail(0));
}

}  // namespace fontengine
