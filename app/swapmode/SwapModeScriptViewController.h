// SwapModeScriptViewController: the screen of one script in Swap Mode. Section 0 is the
// restore row (put the script's stock system fonts back); section 1 lists the user's fonts of
// the script, with a check mark on the one applied now, or, when there are none, one row
// that opens the package manager to install some. Selecting the restore row or a font fills
// the pending twelve-slot configuration with the script's slots (every other slot "skip")
// and hands it to the installer, which confirms, checks, applies and resprings. A font row's
// detail button opens the font's preview.
//
// The nine scripts differ only in their SwapModeScript description. The screen reads the
// catalogue and the applied configuration every time a row is drawn.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/KernwellTableViewController.h"
#include "fontengine/DataProvider.h"

// What sets one script screen apart.
struct SwapModeScript {
  std::string titleKey;    // localised title of the screen and its navigation item
  std::string screenName;  // sent to the analytics tracker
  // The catalogue's list of the script's fonts.
  const FontList& (DataProvider::*fonts)() const;
  uint64_t fontType;               // given to the preview
  std::vector<size_t> slots;       // set by a selection
  std::vector<size_t> checkSlots;  // a font is checked when applied in any of these
  bool suppressOptionalMissingFilesErrors;
};

inline constexpr const char* kPackageManagerURL = "cydia://";

class SwapModeScriptViewController : public KernwellTableViewController {
 public:
  explicit SwapModeScriptViewController(SwapModeScript script);
  std::string className() const override { return "SwapModeScriptViewController"; }

  const SwapModeScript& script() const { return script_; }
  // The script's fonts in the catalogue now.
  const FontList& fonts() const;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(const std::shared_ptr<kw::UITableView>&,
                                                         const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

 protected:
  // Pushes the preview of `font` (the Emoji screen prepares its images first).
  virtual void showPreviewOfFont(const std::shared_ptr<Font>& font);

 private:
  std::shared_ptr<kw::UITableViewCell> restoreCell(const std::shared_ptr<kw::UITableView>& table);
  std::shared_ptr<kw::UITableViewCell> installFontCell(
      const std::shared_ptr<kw::UITableView>& table);
  std::shared_ptr<kw::UITableViewCell> fontCell(const std::shared_ptr<kw::UITableView>& table,
                                                const Font& font);
  bool isApplied(const std::string& fontName) const;
  // Fills the pending configuration with `value` in the script's slots and "skip"
  // elsewhere, and hands it to the installer.
  void applyToScriptSlots(const std::string& value);

  SwapModeScript script_;
};
