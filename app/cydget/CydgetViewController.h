// CydgetViewController: the Cydget tab (tag 4), which gives a lock-screen widget one of the
// user's fonts. Three rows: the chosen widget (opens the widget picker), the chosen font
// (opens the font picker) and Save, which remembers the widget in the state file and puts
// the font's source between the markers of the widget's HTML files.
//
// The choices live in DataProvider; the screen re-reads them on every appearance.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/KernwellTableViewController.h"
#include "platform/uikit/UIAlertView.h"

class Font;

class CydgetViewController : public KernwellTableViewController, public kw::UIAlertViewDelegate {
 public:
  // initWithTabBar: titled "Cydget", tab bar item tag 4 with the image "char_C".
  CydgetViewController();
  std::string className() const override { return "CydgetViewController"; }

  // Reloads the table, then the screen view.
  void viewWillAppear(bool animated) override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

  // Save: persists the picked widget name, then setFontInCydget with the picks.
  void save();

  // setFont:inCydget: puts `font`'s main file between the markers of every ".htm" and
  // ".html" file of the widget `cydget` and shows one alert with the outcome. True only when
  // the success alert was shown, that is when some file of the widget holds a complete
  // marker pair that now names the font. A file is written (atomically, in the encoding it
  // was read with) only when its text changed; a file that cannot be read or written stops
  // the run and stays as it was.
  bool setFontInCydget(const std::shared_ptr<Font>& font, const std::optional<std::string>& cydget);

 private:
  // A plain alert titled "Kernwell" with the localised `messageKey` and "TXT_OK".
  void showAlert(const char* messageKey);
};
