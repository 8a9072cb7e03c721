#include "app/tweakmode/AppsListViewController.h"

#include "app/tweakmode/AppConfigViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "fontengine/DataProvider.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kCellIdentifier = "AppCell";

const AppList& installedApps() {
  return DataProvider::dataProvider()->installedApps();
}

std::shared_ptr<App> appAt(const kw::NSIndexPath& path) {
  const AppList& apps = installedApps();
  if (path.section != 0 || path.row < 0 || static_cast<size_t>(path.row) >= apps.size()) {
    return nullptr;
  }
  return apps[static_cast<size_t>(path.row)];
}

}  // namespace

AppsListViewController::AppsListViewController()
    : KernwellTableViewController("Tweak Mode - Apps List") {}

int64_t AppsListViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  return section == 0 ? static_cast<int64_t>(installedApps().size()) : 0;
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
  table->deselectRowAtIndexPath(path, false);
}
