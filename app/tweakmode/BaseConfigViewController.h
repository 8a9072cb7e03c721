// BaseConfigViewController: the "Base" entry of the Tweak Mode configuration, the fonts used
// wherever an application has none of its own. Section 0 opens the font chooser in auto-pair
// mode; section 1 holds the twelve style rows, each showing its font ("Default" when none:
// the system font). Main thread only.
#pragma once

#include "app/tweakmode/TweakModeEntryViewController.h"

class BaseConfigViewController : public TweakModeEntryViewController {
 public:
  BaseConfigViewController();
  std::string className() const override { return "BaseConfigViewController"; }

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
