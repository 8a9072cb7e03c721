// TweakModeEntryViewController: what the screens showing one entry of the Tweak Mode
// configuration share (the Base, application and keyboard screens). Each shows rows whose
// detail is the entry's value under a key, pending values not saved yet in blue; rows that
// open the font chooser for a key; and, for applications and the keyboard, the "Included"
// switch. The table is reloaded on every appearance, so a choice made in the font chooser
// shows as soon as the user comes back.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/KernwellTableViewController.h"
#include "platform/uikit/UISwitch.h"

class TweakModeEntryViewController : public KernwellTableViewController {
 public:
  TweakModeEntryViewController(std::string screenName, std::string configKey);
  std::string className() const override { return "TweakModeEntryViewController"; }

  const std::string& configKey() const { return configKey_; }

  // The base class's, then the table again.
  void viewWillAppear(bool animated) override;

  // The "Included" switch: stores its state in the entry (created if missing).
  void switchChanged(const std::shared_ptr<kw::UISwitch>& control);

 protected:
  // A subtitle row titled `title` whose detail shows the entry's value under `key`.
  std::shared_ptr<kw::UITableViewCell> valueCell(const std::shared_ptr<kw::UITableView>& table,
                                                 const std::string& title, std::string_view key,
                                                 std::string_view fallbackWord);
  // The style row `row` (0 to 11).
  std::shared_ptr<kw::UITableViewCell> styleCell(const std::shared_ptr<kw::UITableView>& table,
                                                 int64_t row, std::string_view fallbackWord);
  // The "Auto pair" row.
  std::shared_ptr<kw::UITableViewCell> autoPairCell(const std::shared_ptr<kw::UITableView>& table);
  // The "Included" row: on while the entry does not exist, else the entry's "Included".
  std::shared_ptr<kw::UITableViewCell> includedCell(const std::shared_ptr<kw::UITableView>& table);

  // Opens the font chooser for `styleKey` of this entry, titled `title`.
  void pushFontChooser(const std::string& styleKey, const std::string& title);
  // Opens the font chooser for style row `row`; rows outside 0 to 11 do nothing.
  void pushFontChooserForStyleRow(int64_t row);
  void pushAutoPair();

 private:
  std::string configKey_;
};
