/*
 * Shows the faces of one font for one style key of an entry and, on a tap, stores the chosen face
 * in the pending entry for configKey_, then pops back to the configuration screen. The faces are
 * read once in the constructor into availableStyles_, which drives the row count, cells and
 * faceAt; a null font leaves the list empty. In auto-pair mode taps do nothing, and for user fonts
 * the detail button pushes a web preview of the face.
 */
#include "app/tweakmode/FontStylesViewController.h"

#include "app/tweakmode/TweakModeConfiguration.h"
#include "app/web/FontPreviewWebViewController.h"
#include "platform/uikit/UINavigationController.h"

namespace {

// The configuration screen that opened the font chooser sits two screens below this one.
constexpr size_t kScreensAboveConfiguration = 3;

}  // namespace

FontStylesViewController::FontStylesViewController(std::shared_ptr<Font> font,
                                                   std::string configKey, std::string styleKey)
    : KernwellTableViewController("Tweak Mode - Font styles"),
      font_(std::move(font)),
      configKey_(std::move(configKey)),
      styleKey_(std::move(styleKey)) {
  // With no font the list stays empty, so faceAt never returns a face and chooseFace, which
  // dereferences font_, is never reached.
  if (font_) availableStyles_ = tweakmode::fontFaces(*font_);
}

bool FontStylesViewController::isAutoPair() const {
  return styleKey_ == tweakmode::kAutoPairKey;
}

bool FontStylesViewController::isUserFont() const {
  return font_ && font_->type() == fontengine::kFontTypeTweakModeUser;
}

const std::string* FontStylesViewController::faceAt(const kw::NSIndexPath& path) const {
  if (path.section != 0 || path.row < 0 ||
      static_cast<size_t>(path.row) >= availableStyles_.size()) {
    return nullptr;
  }
  return &availableStyles_[static_cast<size_t>(path.row)];
}

int64_t FontStylesViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  return section == 0 ? static_cast<int64_t>(availableStyles_.size()) : 0;
}

std::shared_ptr<kw::UITableViewCell> FontStylesViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  const std::string* face = faceAt(path);
  if (!face) return nullptr;
  // A new cell for each row, not one taken from the table's reuse queue.
  auto cell =
      std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Subtitle, "FontStyleCell");
  cell->textLabel()->setText(*face);
  // Matches the early return in didSelect: auto-pair rows give no highlight for a tap that does
  // nothing.
  if (isAutoPair()) cell->setSelectionStyle(kw::UITableViewCellSelectionStyle::None);
  cell->setAccessoryType(isUserFont() ? kw::UITableViewCellAccessoryType::DetailDisclosureButton
                                      : kw::UITableViewCellAccessoryType::None);
  return cell;
}

void FontStylesViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  // In auto-pair mode the faces are only shown.
  if (isAutoPair()) return;
  if (const std::string* face = faceAt(path)) {
    const std::string chosen = *face;  // the screen may be released by the pop below
    chooseFace(chosen);
  }
  table->deselectRowAtIndexPath(path, false);
}

void FontStylesViewController::chooseFace(const std::string& face) {
  kw::Dictionary& entry = tweakmode::pendingEntryForFontChoice(configKey_);
  entry.insert_or_assign(styleKey_, tweakmode::styleValue(*font_, face));
  returnToConfigurationScreen();
}

void FontStylesViewController::returnToConfigurationScreen() {
  auto navigation = navigationController();
  if (!navigation) return;
  auto stack = navigation->viewControllers();
  // Opened some other way the stack may be shorter: the root is then the nearest screen
  // that can show the choice.
  if (stack.size() < kScreensAboveConfiguration) {
    navigation->popToRootViewControllerAnimated(true);
    return;
  }
  // With the font chooser below this screen and the configuration screen below that, the third
  // from the top is the target: for a stack [root, list, config, fonts, faces] of size 5 that is
  // index 2, config.
  navigation->popToViewController(stack[stack.size() - kScreensAboveConfiguration], true);
}

void FontStylesViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  const std::string* face = faceAt(path);
  if (!face || !font_) return;
  auto preview = std::make_shared<FontPreviewWebViewController>();
  preview->setFontType(static_cast<int64_t>(font_->type()));
  // The name is the font's folder joined with the face: font "Foo" and face "Bold.ttf" give
  // "Foo.font/Bold.ttf".
  preview->setFontName(font_->name() + ".font/" + *face);
  if (auto navigation = navigationController()) navigation->pushViewController(preview, true);
}
