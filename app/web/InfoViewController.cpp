/*
 * Drives the Info tab's table from one static table of rows, grouped into three sections. Each row
 * carries its cell reuse identifier, a text key, an action and, for browser rows, the page type
 * handed to BrowserWebViewController. The data source methods count sections and rows from that
 * table and build cells from it. Selection runs the row's action: a pushed browser screen, the
 * social page opened by the application, or a pushed About screen.
 */
#include "app/web/InfoViewController.h"

#include "app/web/AboutViewController.h"
#include "app/web/BrowserWebViewController.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"

namespace {

enum class InfoAction { Browser, SocialPage, About };

struct InfoRow {
  const char* identifier;
  const char* textKey;
  InfoAction action;
  // An index into the browser's page type table; it is 0 and unused for the other actions.
  uint64_t pageType;
};

const std::vector<std::vector<InfoRow>>& infoRows() {
  // Built on first use. The pageType values must match the browser's table: 4 is Overview, 2 FAQ,
  // 3 How-to, 5 Support and 1 Blog.
  static const std::vector<std::vector<InfoRow>> rows = {
      {{"InfoCellIdentifier", "TXT_OVERVIEW", InfoAction::Browser, 4},
       {"InfoCellIdentifier", "TXT_FAQ", InfoAction::Browser, 2},
       {"InfoCellIdentifier", "TXT_HOW_TO", InfoAction::Browser, 3},
       {"InfoCellIdentifier", "TXT_SUPPORT", InfoAction::Browser, 5}},
      {{"KeepInTouchCellIdentifier", "TXT_TWITTER", InfoAction::SocialPage, 0},
       {"KeepInTouchCellIdentifier", "TXT_BLOG", InfoAction::Browser, 1}},
      {{"AboutCellIdentifier", "TXT_ABOUT", InfoAction::About, 0}},
  };
  return rows;
}

// Returns nullptr for a negative or out-of-range section or row, so callers never index past the
// vectors.
const InfoRow* rowAt(const kw::NSIndexPath& path) {
  const auto& rows = infoRows();
  if (path.section < 0 || static_cast<size_t>(path.section) >= rows.size()) return nullptr;
  const auto& section = rows[static_cast<size_t>(path.section)];
  if (path.row < 0 || static_cast<size_t>(path.row) >= section.size()) return nullptr;
  return &section[static_cast<size_t>(path.row)];
}

}  // namespace

InfoViewController::InfoViewController() : KernwellTableViewController("Info") {
  setScreenTitle("Info");
  tabBarItem()->setTag(5);
  tabBarItem()->setImage(kw::UIImage::imageNamed("information"));
}

int64_t InfoViewController::numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) {
  return static_cast<int64_t>(infoRows().size());
}

int64_t InfoViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                                           int64_t section) {
  // An unknown section has no rows rather than failing.
  if (section < 0 || static_cast<size_t>(section) >= infoRows().size()) return 0;
  return static_cast<int64_t>(infoRows()[static_cast<size_t>(section)].size());
}

std::shared_ptr<kw::UITableViewCell> InfoViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  const InfoRow* row = rowAt(path);
  // An unknown path yields no cell.
  if (!row) return nullptr;
  auto cell = table->dequeueReusableCellWithIdentifier(row->identifier);
  // Cells are reused per identifier, so the text and accessory are set again on every call.
  if (!cell) {
    cell =
        std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Subtitle, row->identifier);
  }
  cell->textLabel()->setText(kw::localized(row->textKey));
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  return cell;
}

void InfoViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (const InfoRow* row = rowAt(path)) {
    auto navigation = navigationController();
    switch (row->action) {
      case InfoAction::Browser: {
        auto browser =
            std::make_shared<BrowserWebViewController>(BrowserWebViewController::Placement::Pushed);
        browser->setPageType(row->pageType);
        // Without a navigation controller, the browser screen is built and then dropped.
        if (navigation) navigation->pushViewController(browser, true);
        break;
      }
      case InfoAction::SocialPage:
        kw::UIApplication::sharedApplication()->openURL(kMakerSocialPageURL);
        break;
      case InfoAction::About:
        if (navigation)
          navigation->pushViewController(std::make_shared<AboutViewController>(), true);
        break;
    }
  }
  // Runs for every path, including one that rowAt rejects.
  table->deselectRowAtIndexPath(path, false);
}
