#include "app/swapmode/EmojiPreviewImages.h"

#include <cstring>
#include <utility>
#include <vector>

#include "fontengine/Font.h"
#include "platform/device/FileManager.h"
#include "platform/device/ScratchFolder.h"

namespace {

constexpr std::string_view kSignature = "PNG";

// The offset of the first signature at or after `from`; npos when none.
size_t findSignature(const kw::Data& bytes, size_t from) {
  if (from >= bytes.size()) return std::string_view::npos;
  const void* found =
      memmem(bytes.data() + from, bytes.size() - from, kSignature.data(), kSignature.size());
  if (!found) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes.data());
}

}  // namespace

std::string emojiPreviewImageName(uint64_t number) {
  return std::to_string(number) + ".png";
}

std::string emojiPreviewImagePath(uint64_t number) {
  return std::string(kEmojiPreviewFolder) + emojiPreviewImageName(number);
}

bool extractImagesFromEmojiData(const kw::Data& bytes, std::string_view folder) {
  size_t a = findSignature(bytes, 0);
  if (a == std::string_view::npos) return false;
  // The images are views into `bytes`, written together once the search is done.
  std::vector<std::pair<std::string, std::string_view>> images;
  uint64_t n = 1;
  while (true) {
    const size_t b = findSignature(bytes, a + kSignature.size());
    if (b == std::string_view::npos) break;
    if (n >= kFirstEmojiPreviewImage) {
      // a > 0 here: only the first signature can sit at offset 0, and it opens round 1.
      images.emplace_back(
          emojiPreviewImageName(n),
          std::string_view(reinterpret_cast<const char*>(bytes.data()) + a - 1, b - a - 1));
    }
    // Each round takes two signatures: the image that begins at b is never written.
    a = findSignature(bytes, b + kSignature.size());
    if (n == kLastEmojiPreviewImage) break;
    ++n;
    if (a == std::string_view::npos) break;
  }
  // A missing image shows as an empty cell of the preview, not as a failed preview.
  if (!images.empty()) kw::ScratchFolder::writeFiles(folder, images).ignore();
  return n > 1;
}

bool extractImagesFromEmojiTtf(const Font& font, std::string_view folder) {
  auto bytes = kw::FileManager::contentsAtPath(font.mainFileFullpath());
  return bytes && extractImagesFromEmojiData(bytes.value(), folder);
}

bool prepareEmojiPreviewImages(const std::shared_ptr<Font>& font) {
  const std::string fresh(kEmojiPreviewFreshFolder);
  // A fresh folder left by an interrupted preview goes first.
  if (kw::FileManager::fileExists(fresh) && !kw::FileManager::removeItem(fresh).ok()) return false;
  if (!kw::FileManager::createDirectory(fresh, true).ok()) return false;
  const bool extracted = font && extractImagesFromEmojiTtf(*font, fresh);
  // The old preview's images go whatever the outcome.
  auto withoutSlash = [](std::string_view folder) { return folder.substr(0, folder.size() - 1); };
  if (!kw::ScratchFolder::replace(withoutSlash(kEmojiPreviewFolder), withoutSlash(fresh)).ok()) {
    return false;
  }
  return extracted;
}
