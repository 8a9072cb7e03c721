// AppConfigViewController: the entry of one application in the Tweak Mode configuration,
// keyed by its bundle identifier. Section 0 is the "Included" switch, section 1 opens the
// font chooser in auto-pair mode, section 2 holds the twelve style rows, each showing its
// font ("Base" when none: the application falls back to the Base entry). Until something is
// written for the application it has no entry, and the screen shows the switch on.
// Main thread only.
#pragma once

#include "app/tweakmode/TweakModeEntryViewController.h"

class AppConfigViewController : public TweakModeEntryViewController {
 public:
  // initWithConfigKey: the application's bundle identifier.
  explicit AppConfigViewController(std::string configKey);
  std::string className() const override { return "AppConfigViewController"; }

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
