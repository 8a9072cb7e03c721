/*
 * Shows the emoji preview. First the font's glyph images are cut into the scratch folder; then the
 * web preview is pushed, or the generic alert is shown when that preparation fails.
 */
#include "app/swapmode/EmojiViewController.h"

#include "app/swapmode/EmojiPreviewImages.h"
#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UINavigationController.h"

void showGenericErrorAlert(kw::UIViewController& screen) {
  auto alert = std::make_shared<kw::UIAlertView>("Kernwell", kw::localized("TXT_UNEXPECTED_ERROR"),
                                                 screen.sharedAs<kw::UIAlertViewDelegate>(),
                                                 kw::localized("TXT_OK"));
  alert->show();
}

bool showEmojiPreviewOfFont(kw::UIViewController& screen, const std::shared_ptr<Font>& font) {
  // prepareEmojiPreviewImages returns false for a null font, so font is non-null from here on.
  if (!prepareEmojiPreviewImages(font)) return showGenericErrorAlert(screen), false;
  auto preview = std::make_shared<FontPreviewWebViewController>();
  preview->setFontType(static_cast<int64_t>(fontengine::kFontTypeEmoji));
  preview->setFontName(font->name());
  if (auto navigation = screen.navigationController())
    navigation->pushViewController(preview, true);
  return true;
}
