/*
 * Lists the installed applications that tweakmode::isApplicationConfigKey accepts, by display
 * name, and opens an AppConfigViewController for the tapped one. The list is built once in the
 * constructor and kept in apps_. Row count, cell and selection all index it through appAt, so row
 * i is always apps_[i]. A path outside section 0 or past the end yields no application.
 */
#include "app/tweakmode/AppsListViewController.h"

#include "app/tweakmode/AppConfigViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "fontengine/DataProvider.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kCellIdentifier = "AppCell";

// The installed applications whose entries the configuration can hold.
AppList offeredApps() {
  AppList apps;
  // Keeps the order DataProvider gives; an application whose bundle identifier is not accepted as
  // a configuration key is left out.
  for (const auto& app : DataProvider::dataProvider()->installedApps()) {
    if (tweakmode::isApplicationConfigKey(app->bundleId())) apps.push_back(app);
  }
  return apps;
}

}  // namespace

AppsListViewController::AppsListViewController()
    : KernwellTableViewController("Tweak Mode - Apps List"), apps_(offeredApps()) {}

std::shared_ptr<App> AppsListViewController::appAt(const kw::NSIndexPath& path) const {
  if (path.section != 0 || path.row < 0 || static_cast<size_t>(path.row) >= apps_.size()) {
    return nullptr;
  }
  return apps_[static_cast<size_t>(path.row)];
}

int64_t AppsListViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  return section == 0 ? static_cast<int64_t>(apps_.size()) : 0;
}

std::shared_ptr<kw::UITableViewCell> AppsListViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  std::shared_ptr<App> app = appAt(path);
  if (!app) return nullptr;
  auto cell = tweakmode::reusableCell(table, kCellIdentifier, kw::UITableViewCellStyle::Default);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText(app->displayName());
  return cell;
}

void AppsListViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (std::shared_ptr<App> app = appAt(path)) {
    auto screen = std::make_shared<AppConfigViewController>(app->bundleId());
    screen->setScreenTitle(app->displayName());
    if (auto navigation = navigationController()) navigation->pushViewController(screen, true);
  }
  // Runs whether or not the row named an application, so a tap never leaves a row selected.
  table->deselectRowAtIndexPath(path, false);
}
