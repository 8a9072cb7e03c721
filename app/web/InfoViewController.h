// InfoViewController: the Info tab (tag 5), a menu of help and contact entries: four pages
// of the maker's sites and the blog (each in a new browser screen), the maker's page on a
// social network (opened outside the application) and the About screen.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/KernwellTableViewController.h"

inline constexpr const char* kMakerSocialPageURL = "http://twitter.com/kernwell";

class InfoViewController : public KernwellTableViewController {
 public:
  // initWithTabBar: titled "Info", tab bar item tag 5 with the image "information".
  InfoViewController();
  std::string className() const override { return "InfoViewController"; }

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  // Performs the row's action, then deselects the row without animation.
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
