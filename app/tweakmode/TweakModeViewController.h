// TweakModeViewController: the Tweak Mode tab (tag 3), root of the screens that edit the
// configuration of the per-application font tweak. With the tweak installed it shows the
// tweak's master switch, the size change in percent, the ways into the Base, Apps and Extras
// screens and the row that saves the configuration, clears the system caches and resprings
// (or, when the configuration cannot be saved, says so and restarts nothing).
// Without the tweak it shows one row that opens the tweak's package in the package manager.
//
// The screen keeps no state of its own: every cell is built from the pending configuration
// and the table is reloaded on every appearance. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/KernwellTableViewController.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"

class TweakModeViewController : public KernwellTableViewController {
 public:
  // initWithTabBar: titled "Tweak Mode", tab bar item tag 3 with the image "char_T".
  TweakModeViewController();
  std::string className() const override { return "TweakModeViewController"; }

  // The base class's, then the table again, so edits made on deeper screens show.
  void viewWillAppear(bool animated) override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  std::optional<std::string> tableViewTitleForFooterInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

  // The "Enabled" switch: stores its state in the pending configuration.
  void switchChanged(const std::shared_ptr<kw::UISwitch>& control);
  // The size slider: stores its value, truncated to whole percent, and shows it.
  void sliderValueChanged(const std::shared_ptr<kw::UISlider>& control);

 private:
  std::shared_ptr<kw::UITableViewCell> installCell(const std::shared_ptr<kw::UITableView>& table);
  std::shared_ptr<kw::UITableViewCell> enabledCell(const std::shared_ptr<kw::UITableView>& table);
  std::shared_ptr<kw::UITableViewCell> screenCell(const std::shared_ptr<kw::UITableView>& table,
                                                  int64_t row);
  std::shared_ptr<kw::UITableViewCell> sizeDeltaCell(const std::shared_ptr<kw::UITableView>& table);
  std::shared_ptr<kw::UITableViewCell> applyCell(const std::shared_ptr<kw::UITableView>& table);
  void pushConfigurationScreen(int64_t row);
  void apply();
};
