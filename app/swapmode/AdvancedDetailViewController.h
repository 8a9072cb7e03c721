// AdvancedDetailViewController: picks the font of one Latin slot (0 to 3) into the pending
// configuration. Section 0 is the slot's applied font (choosing it makes the pending value
// the applied one again), section 1 the basic Latin fonts with the restore entry "Kernwell
// Backup". A choice pops the screen; nothing is applied here.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/KernwellTableViewController.h"

class AdvancedDetailViewController : public KernwellTableViewController {
 public:
  // initWithFontArrayIndex: the slot this screen edits. The Advanced screen gives the title.
  explicit AdvancedDetailViewController(uint64_t fontArrayIndex);
  std::string className() const override { return "AdvancedDetailViewController"; }

  int64_t currentFontArrayIndex() const { return currentFontArrayIndex_; }

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(const std::shared_ptr<kw::UITableView>&,
                                                         const kw::NSIndexPath& path) override;

 private:
  // The slot's applied value ("" when the applied configuration has no such slot).
  std::string appliedValue() const;
  void setPendingValue(const std::string& value);

  int64_t currentFontArrayIndex_;
};
