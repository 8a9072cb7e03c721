// UITableView: rows in sections, asked of a data source and laid out one under the other,
// with section header and footer titles, cells reused by identifier, selection, and the
// delegate told of selections and accessory taps. As a scroll view, its content inset shifts
// where the first row starts on screen.
//
// The data is read at the first question about rows or cells, at layout (a controller's
// view is laid out before it is told it appeared), or on the main run loop's next pass after
// reloadData while the table is in a visible window: never inside the caller of reloadData,
// and nothing is asked of the data source before its screen is about to show. Reloading hands every
// cell back to the reuse queue and clears the selection. A data source that gives no cell for a row
// gets an empty default cell there and a log line, rather than a crash. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITableViewCell.h"

namespace kw {

class UITableView;

enum class UITableViewStyle : int64_t { Plain = 0, Grouped = 1 };
enum class UITableViewScrollPosition : int64_t { None = 0, Top = 1, Middle = 2, Bottom = 3 };
enum class UITableViewRowAnimation : int64_t { Fade = 0, Right, Left, Top, Bottom, None, Middle };

class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) { return 1; }
  virtual int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&,
                                                 int64_t section) = 0;
  virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>&, const NSIndexPath& indexPath) = 0;
  // nullopt: no title (and, in the plain style, no header).
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(
      const std::shared_ptr<UITableView>&, int64_t) {
    return std::nullopt;
  }
  virtual std::optional<std::string> tableViewTitleForFooterInSection(
      const std::shared_ptr<UITableView>&, int64_t) {
    return std::nullopt;
  }
};

class UITableViewDelegate {
 public:
  virtual ~UITableViewDelegate() = default;
  virtual void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                                const NSIndexPath&) {}
  virtual void tableViewDidDeselectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                                  const NSIndexPath&) {}
  virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(
      const std::shared_ptr<UITableView>&, const NSIndexPath&) {}
  virtual void tableViewWillDisplayCellForRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                                         const std::shared_ptr<UITableViewCell>&,
                                                         const NSIndexPath&) {}
  // nullopt: the table's own height.
  virtual std::optional<double> tableViewHeightForRowAtIndexPath(
      const std::shared_ptr<UITableView>&, const NSIndexPath&) {
    return std::nullopt;
  }
};

class UITableView : public UIScrollView {
 public:
  UITableView(CGRect frame, UITableViewStyle style);
  std::string className() const override { return "UITableView"; }

  UITableViewStyle style() const { return style_; }
  std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<UITableViewDataSource>& d);
  std::shared_ptr<UITableViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<UITableViewDelegate>& d) { delegate_ = d; }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; }
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool allows) { allowsSelection_ = allows; }

  // The height of every section, row, header and footer.
  CGSize contentSize() override;
  void scrollToRowAtIndexPath(const NSIndexPath& path, UITableViewScrollPosition position,
                              bool animated);

  const std::shared_ptr<UIView>& tableHeaderView() const { return headerView_; }
  void setTableHeaderView(std::shared_ptr<UIView> view);
  const std::shared_ptr<UIView>& tableFooterView() const { return footerView_; }
  void setTableFooterView(std::shared_ptr<UIView> view);

  // Data.
  void reloadData();
  // Asks the data source again for these rows only (the whole table when the row count
  // changed, as the platform would otherwise raise).
  void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                              UITableViewRowAnimation animation);
  bool hasLoadedData() const { return loaded_; }
  int64_t numberOfSections();
  int64_t numberOfRowsInSection(int64_t section);
  std::optional<std::string> headerTitleForSection(int64_t section);
  std::optional<std::string> footerTitleForSection(int64_t section);

  // Cells.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& id);
  // The cell shown for `path`, or nullptr.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& path);
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells();
  std::vector<NSIndexPath> indexPathsForVisibleRows();
  std::optional<NSIndexPath> indexPathForCell(const UITableViewCell& cell);
  std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point);
  CGRect rectForRowAtIndexPath(const NSIndexPath& path);

  // Selection.
  std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
  // Selects without telling the delegate, as the platform does.
  void selectRowAtIndexPath(const std::optional<NSIndexPath>& path, bool animated,
                            UITableViewScrollPosition position);
  void deselectRowAtIndexPath(const NSIndexPath& path, bool animated);

  // What a tap does: selects the row and tells the delegate (a row that does not exist, or
  // a table that allows no selection, does nothing and answers false).
  bool selectRowAsUser(const NSIndexPath& path);
  // What a tap on a row's detail button does.
  void accessoryButtonTappedInCell(const UITableViewCell& cell);

  void touchesBegan(const UITouchSet&, const UIEvent&) override {}
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void layoutSubviews() override;
  void setFrame(CGRect frame) override;

 private:
  struct Section {
    int64_t rows = 0;
    std::optional<std::string> header;
    std::optional<std::string> footer;
    double headerHeight = 0;
    double footerHeight = 0;
    std::vector<double> rowHeights;
  };

  void ensureLoaded();
  void load();
  void recycleCells();
  std::shared_ptr<UITableViewCell> makeCell(const NSIndexPath& path);
  void placeCells();
  bool isInVisibleWindow() const;
  double sectionTop(int64_t section) const;
  bool validPath(const NSIndexPath& path) const;

  UITableViewStyle style_;
  std::weak_ptr<UITableViewDataSource> dataSource_;
  std::weak_ptr<UITableViewDelegate> delegate_;
  double rowHeight_ = UITableViewCell::kDefaultHeight;
  bool allowsSelection_ = true;
  std::shared_ptr<UIView> headerView_;
  std::shared_ptr<UIView> footerView_;
  bool loaded_ = false;
  bool needsReload_ = true;
  bool loading_ = false;
  bool reloadScheduled_ = false;
  std::vector<Section> sections_;
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> cells_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> reusePool_;
  std::optional<NSIndexPath> selected_;
};

}  // namespace kw
