/*
 * Reads files that come from outside the program. readRegularFile resolves the path and checks the
 * file's type and size from its attributes before reading it. visibleEntries lists a folder, and
 * decodeText turns bytes into UTF-8 text. A failure gives nullopt, an empty list or Latin-1 text,
 * never an error.
 */
#include "fontengine/FileReading.h"

#include "platform/device/FileManager.h"
#include "platform/foundation/TextEncoding.h"

namespace fontengine {

std::optional<kw::Data> readRegularFile(std::string_view devicePath, uint64_t maxBytes) {
  kw::Result<std::string> resolved = kw::FileManager::resolvingSymlinksInPath(devicePath);
  if (!resolved.ok()) return std::nullopt;
  kw::Result<kw::FileAttributes> attributes = kw::FileManager::attributesOfItem(resolved.value());
  if (!attributes.ok() || attributes.value().type != kw::FileType::Regular ||
      attributes.value().size > maxBytes) {
    return std::nullopt;
  }
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(resolved.value());
  // The size is checked again on the bytes actually read, since the file may have grown after its
  // attributes were taken.
  if (!bytes.ok() || bytes.value().size() > maxBytes) return std::nullopt;
  return std::move(bytes).value();
}

std::vector<std::string> visibleEntries(std::string_view folder) {
  kw::Result<std::vector<std::string>> entries = kw::FileManager::contentsOfDirectory(folder);
  return entries.ok() ? std::move(entries).value() : std::vector<std::string>();
}

std::string decodeText(const kw::Data& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::optional<kw::UnicodeEncoding> mark = kw::byteOrderMarkEncoding(text);
  // A UTF-16 or UTF-32 mark settles the encoding: what does not decode becomes U+FFFD.
  if (mark && *mark != kw::UnicodeEncoding::UTF8) {
    return kw::decodeWithByteOrderMark(text, kw::Malformed::Replace)->text;
  }
  // With no mark, or with a UTF-8 mark, this decode has no replacement, so invalid bytes make it
  // fail and fall through to Latin-1.
  if (std::optional<kw::DecodedText> utf8 = kw::decodeWithByteOrderMark(text)) {
    return std::move(utf8->text);
  }
  return kw::latin1ToUtf8(text);
}

}  // namespace fontengine
