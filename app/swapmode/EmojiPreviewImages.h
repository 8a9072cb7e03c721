// The images of the emoji preview: the colour glyphs (PNG files) of an emoji font's main
// file, cut out by their signature into a scratch folder that the preview page shows. The
// folder holds only the images of the last font previewed: every preview writes its images
// plainly into a fresh folder, which then takes the old one's place with one rename. Nothing
// is flushed: the images are rebuilt on every preview, so a crash costs nothing.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class Font;
namespace kw {
class UIViewController;
}

inline constexpr std::string_view kEmojiPreviewFolder =
    "/private/var/mobile/Library/Kernwell2/Tmp/";
// Where a preview's images are written before the folder replaces the scratch folder.
inline constexpr std::string_view kEmojiPreviewFreshFolder =
    "/private/var/mobile/Library/Kernwell2/.Tmp.new/";
// The images the preview shows, by number.
inline constexpr uint64_t kFirstEmojiPreviewImage = 427;
inline constexpr uint64_t kLastEmojiPreviewImage = 849;

// "<scratch folder><n>.png".
std::string emojiPreviewImagePath(uint64_t number);

// Cuts the images out of `bytes` and writes them plainly to `folder` (which must exist),
// named as in the scratch folder. Image n runs from the byte before the (2n - 1)-th "PNG"
// signature up to three bytes before the 2n-th; only images 427 to 849 are written and a
// failed write is skipped. True when the data holds at least two signatures.
bool extractImagesFromEmojiData(const kw::Data& bytes,
                                std::string_view folder = kEmojiPreviewFolder);

// extractImagesFromEmojiTtf: the same over the font's main file, read whole. False when it
// cannot be read.
bool extractImagesFromEmojiTtf(const Font& font, std::string_view folder = kEmojiPreviewFolder);

// What the detail button does to the files: extracts the font's images into a fresh folder
// and puts it in the scratch folder's place, so the old preview's images are gone whatever
// the outcome. False when the folder cannot be made or put in place, when `font` is null,
// or when the extraction fails.
bool prepareEmojiPreviewImages(const std::shared_ptr<Font>& font);
