/*
 * Runs the root menu of the Swap Mode tab. The section count, row counts, cells and selection all
 * read the one static table returned by menu(). Each lookup goes through menuRow, which
 * bounds-checks the path, so adding a screen only takes a new row in that table. Each selection
 * calls the row's factory, pushing a freshly built screen every time.
 */
#include "app/swapmode/SwapModeViewController.h"

#include <array>
#include <functional>
#include <vector>

#include "app/swapmode/AdvancedViewController.h"
#include "app/swapmode/EmojiViewController.h"
#include "app/swapmode/ScriptViewControllers.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kCellIdentifier = "SwapModeCellIdentifier";

// Holds the localisation key of a row's text and a factory for the screen the row pushes.
struct MenuRow {
  const char* textKey;
  std::function<std::shared_ptr<kw::UIViewController>()> screen;
};

// Returns a new instance on every call, so coming back to a screen never reuses an old one.
template <typename Screen>
std::shared_ptr<kw::UIViewController> make() {
  return std::make_shared<Screen>();
}

const std::array<std::vector<MenuRow>, 3>& menu() {
  // The table is built once, on the first call, and shared by every method after that.
  static const std::array<std::vector<MenuRow>, 3> rows = {{
      {{"TXT_BASIC", make<BasicViewController>}, {"TXT_ADVANCED", make<AdvancedViewController>}},
      {{"TXT_EMOJI", make<EmojiViewController>}},
      {{"TXT_ARABIC", make<ArabicViewController>},
       {"TXT_CHINESE", make<ChineseViewController>},
       {"TXT_HEBREW", make<HebrewViewController>},
       {"TXT_JAPANESE", make<JapaneseViewController>},
       {"TXT_KHMER", make<KhmerViewController>},
       {"TXT_KOREAN", make<KoreanViewController>},
       {"TXT_THAI", make<ThaiViewController>}},
  }};
  return rows;
}

const MenuRow* menuRow(const kw::NSIndexPath& path) {
  // Returns null for negative or too-large indices. Example: path 1.1 is null, because section 1
  // holds only the Emoji row.
  if (path.section < 0 || static_cast<size_t>(path.section) >= menu().size()) return nullptr;
  const auto& section = menu()[static_cast<size_t>(path.section)];
  if (path.row < 0 || static_cast<size_t>(path.row) >= section.size()) return nullptr;
  return &section[static_cast<size_t>(path.row)];
}

}  // namespace

SwapModeViewController::SwapModeViewController() : KernwellTableViewController("Swap Mode") {
  setScreenTitle("Swap Mode");
  tabBarItem()->setTag(2);
  tabBarItem()->setImage(kw::UIImage::imageNamed("char_S"));
}

int64_t SwapModeViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return static_cast<int64_t>(menu().size());
}

int64_t SwapModeViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section < 0 || static_cast<size_t>(section) >= menu().size()) return 0;
  return static_cast<int64_t>(menu()[static_cast<size_t>(section)].size());
}

std::shared_ptr<kw::UITableViewCell> SwapModeViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  const MenuRow* row = menuRow(path);
  if (!row) return nullptr;
  auto cell = table->dequeueReusableCellWithIdentifier(kCellIdentifier);
  if (!cell) {
    cell =
        std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Default, kCellIdentifier);
    // The disclosure indicator is set only when the cell is created; every cell with this
    // identifier keeps it on reuse.
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  }
  cell->textLabel()->setText(kw::localized(row->textKey));
  return cell;
}

void SwapModeViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  const MenuRow* row = menuRow(path);
  if (!row) return;
  // Calls the factory only when a navigation controller exists; the row is deselected either way.
  if (auto navigation = navigationController()) navigation->pushViewController(row->screen(), true);
  table->deselectRowAtIndexPath(path, false);
}
