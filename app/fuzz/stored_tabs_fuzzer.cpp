// The tab order and the selected tab are read back from the user-defaults file, where
// anything may have been written. Any property list there must give a tab bar of one to five
// known tabs with a selection that names one of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "app/KernwellAppDelegate.h"
#include "platform/device/DeviceRoot.h"
#include "platform/foundation/PropertyList.h"

namespace {

// A device root for the whole run, beside the fuzzer's executable (libFuzzer ends without
// running destructors, so it is made afresh at a fixed place rather than removed).
void makeRoot() {
  std::filesystem::path root = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                               "fuzz-work" / "stored_tabs_fuzzer-root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  kw::DeviceRoot::setPath(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (makeRoot(), true);
  (void)ready;
  kw::Result<kw::Value> stored = kw::readPropertyList(kw::Data(data, data + size));
  if (!stored.ok()) return 0;
  const kw::Value& defaults = stored.value();

  auto tabBarController = std::make_shared<kw::UITabBarController>();
  tabBarController->setViewControllers(KernwellAppDelegate::makeTabs(defaults[kTabsOrderKey]));
  tabBarController->setSelectedIndex(static_cast<uint64_t>(defaults[kActiveTabKey].integerValue()));

  const auto& tabs = tabBarController->viewControllers();
  if (tabs.empty() || tabs.size() > 5) std::abort();
  for (const auto& tab : tabs) {
    int64_t tag = tab->tabBarItem()->tag();
    if (tag < 1 || tag > 5) std::abort();
  }
  if (tabBarController->selectedIndex() >= tabs.size()) std::abort();
  return 0;
}
