// The images of the emoji preview: the colour glyphs (PNG files) of an emoji font's main
// file, cut out by their signature into a scratch folder that the preview page shows. The
// folder holds only the images of the last font previewed: it is removed and made anew
// before every extraction.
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
// The images the preview shows, by number.
inline constexpr uint64_t kFirstEmojiPreviewImage = 427;
inline constexpr uint64_t kLastEmojiPreviewImage = 849;

// "<scratch folder><n>.png".
std::string emojiPreviewImagePath(uint64_t number);

// Cuts the images out of `bytes` and writes them to the scratch folder (which must exist).
// Image n runs from the byte before the (2n - 1)-th "PNG" signature up to three bytes
// before the 2n-th; only images 427 to 849 are written and a failed write is skipped. True
// when the data holds at least two signatures.
bool extractImagesFromEmojiData(const kw::Data& bytes);

// extractImagesFromEmojiTtf: the same over the font's main file, read whole. False when it
// cannot be read.
bool extractImagesFromEmojiTtf(const Font& font);

// The Emoji screen's detail button: empties the scratch folder, extracts the font's images
// and pushes its preview (type 7, the font's name) onto `screen`'s navigation controller;
// on any failure shows the generic error alert instead. True when the preview was pushed.
bool showEmojiPreviewOfFont(kw::UIViewController& screen, const std::shared_ptr<Font>& font);

// showGenericErrorAlert: "Kernwell", "TXT_UNEXPECTED_ERROR", one "TXT_OK" button.
void showGenericErrorAlert(kw::UIViewController& screen);
