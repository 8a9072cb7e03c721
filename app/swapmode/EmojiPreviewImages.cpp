#include "app/swapmode/EmojiPreviewImages.h"

#include <cstring>

#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UINavigationController.h"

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

std::string emojiPreviewImagePath(uint64_t number) {
  return std::string(kEmojiPreviewFolder) + std::to_string(number) + ".png";
}

bool extractImagesFromEmojiData(const kw::Data& bytes) {
  size_t a = findSignature(bytes, 0);
  if (a == std::string_view::npos) return false;
  uint64_t n = 1;
  while (true) {
    const size_t b = findSignature(bytes, a + kSignature.size());
    if (b == std::string_view::npos) break;
    if (n >= kFirstEmojiPreviewImage) {
      // a > 0 here: only the first signature can sit at offset 0, and it opens round 1.
      std::string_view image(reinterpret_cast<const char*>(bytes.data()) + a - 1, b - a - 1);
      // A missing image shows as an empty cell of the preview, not as a failed preview.
      kw::FileManager::writeAtomically(emojiPreviewImagePath(n), image).ignore();
    }
    // Each round takes two signatures: the image that begins at b is never written.
    a = findSignature(bytes, b + kSignature.size());
    if (n == kLastEmojiPreviewImage) break;
    ++n;
    if (a == std::string_view::npos) break;
  }
  return n > 1;
}

bool extractImagesFromEmojiTtf(const Font& font) {
  auto bytes = kw::FileManager::contentsAtPath(font.mainFileFullpath());
  return bytes && extractImagesFromEmojiData(bytes.value());
}

void showGenericErrorAlert(kw::UIViewController& screen) {
  auto alert = std::make_shared<kw::UIAlertView>("Kernwell", kw::localized("TXT_UNEXPECTED_ERROR"),
                                                 screen.sharedAs<kw::UIAlertViewDelegate>(),
                                                 kw::localized("TXT_OK"));
  alert->show();
}

bool showEmojiPreviewOfFont(kw::UIViewController& screen, const std::shared_ptr<Font>& font) {
  const std::string folder(kEmojiPreviewFolder);
  if (kw::FileManager::fileExists(folder) && !kw::FileManager::removeItem(folder).ok()) {
    return showGenericErrorAlert(screen), false;
  }
  if (!kw::FileManager::fileExists(folder) &&
      !kw::FileManager::createDirectory(folder, true).ok()) {
    return showGenericErrorAlert(screen), false;
  }
  if (!font || !extractImagesFromEmojiTtf(*font)) return showGenericErrorAlert(screen), false;
  auto preview = std::make_shared<FontPreviewWebViewController>();
  preview->setFontType(static_cast<int64_t>(fontengine::kFontTypeEmoji));
  preview->setFontName(font->name());
  if (auto navigation = screen.navigationController())
    navigation->pushViewController(preview, true);
  return true;
}
