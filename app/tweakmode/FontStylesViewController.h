// FontStylesViewController: the faces of one Tweak Mode font, from which the user picks the
// face of one style key of an entry. A user font's faces are its ".ttf" and ".otf" files, a
// system family's faces are its PostScript names. Picking a face writes it into the pending
// configuration and returns to the configuration screen that opened the font chooser. In
// auto-pair mode the list only shows the faces. A user font's detail button opens a preview
// of the face.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/KernwellTableViewController.h"
#include "fontengine/Font.h"

class FontStylesViewController : public KernwellTableViewController {
 public:
  // initWithFont:configKey:styleKey: lists the font's faces now.
  FontStylesViewController(std::shared_ptr<Font> font, std::string configKey, std::string styleKey);
  std::string className() const override { return "FontStylesViewController"; }

  const std::shared_ptr<Font>& font() const { return font_; }
  const std::string& configKey() const { return configKey_; }
  const std::string& styleKey() const { return styleKey_; }
  const std::vector<std::string>& availableStyles() const { return availableStyles_; }

  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;

 private:
  bool isAutoPair() const;
  bool isUserFont() const;
  // The face of a row, or nullptr when the row is not one.
  const std::string* faceAt(const kw::NSIndexPath& path) const;
  void chooseFace(const std::string& face);
  void returnToConfigurationScreen();

  std::shared_ptr<Font> font_;
  std::string configKey_;
  std::string styleKey_;
  std::vector<std::string> availableStyles_;
};
