// ExtraConfigViewController: the entry of one extra in the Tweak Mode configuration (the
// keyboard, "Keyboard"). Section 0 is the "Included" switch; section 1 the keyboard's one
// font, opening the font chooser ("Base" when none). Main thread only.
#pragma once

#include "app/tweakmode/TweakModeEntryViewController.h"

class ExtraConfigViewController : public TweakModeEntryViewController {
 public:
  // initWithConfigKey: "Keyboard".
  explicit ExtraConfigViewController(std::string configKey);
  std::string className() const override { return "ExtraConfigViewController"; }

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
