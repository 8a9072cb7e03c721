/*
 * Reads the rows, lays them out and tracks the selection. load asks the data source for section
 * and row counts and titles, and asks the delegate for row heights, into sections_. It then makes
 * one cell per row with makeCell and places them. Every public query calls ensureLoaded first, so
 * data is read only when something needs it; reloadData just marks the data stale and, when the
 * table is in a visible window, posts one load to the main run loop. Row positions are recomputed
 * from the stored heights rather than cached. The loading_ flag keeps load from running again
 * while it is already under way.
 */
#include "platform/uikit/UITableView.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIWindow.h"

namespace kw {

namespace {

// Grouped sections always reserve header and footer space: a titled header gets 44 and an untitled
// one 35; a titled footer gets 44 and an untitled one 10. load picks among these per section.
constexpr double kGroupedHeaderWithTitle = 44;
constexpr double kGroupedHeader = 35;
constexpr double kGroupedFooterWithTitle = 44;
constexpr double kGroupedFooter = 10;
// The plain style reserves this height only for a header or footer with a non-empty title, and
// nothing otherwise.
constexpr double kPlainTitleHeight = 22;

}  // namespace

UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIScrollView(frame), style_(style) {}

// Only marks the data stale; the new source is first read by the next ensureLoaded or layout pass.
void UITableView::setDataSource(const std::shared_ptr<UITableViewDataSource>& d) {
  dataSource_ = d;
  needsReload_ = true;
}

// Row widths follow the bounds width, so a new frame re-places the cells once data has loaded;
// before that there is nothing to place.
void UITableView::setFrame(CGRect frame) {
  UIScrollView::setFrame(frame);
  if (loaded_) placeCells();
}

// The old header is detached before the new one is added. sectionTop starts below the header, so
// placeCells then shifts every row by the new header's height.
void UITableView::setTableHeaderView(std::shared_ptr<UIView> view) {
  if (headerView_) headerView_->removeFromSuperview();
  headerView_ = std::move(view);
  if (headerView_) addSubview(headerView_);
  if (loaded_) placeCells();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(view);
  if (footerView_) addSubview(footerView_);
  if (loaded_) placeCells();
}

// True only when the table has a window, that window is not hidden, and neither the table nor any
// ancestor is hidden.
bool UITableView::isInVisibleWindow() const {
  auto w = window();
  return w && !w->isHidden() && !isHiddenOrHasHiddenAncestor();
}

// Always marks the data stale and asks for layout, but posts the run-loop block only when visible.
// reloadScheduled_ collapses repeated calls before that pass into one posted block. When the table
// is not visible, the next query or layout does the load instead.
void UITableView::reloadData() {
  needsReload_ = true;
  setNeedsLayout();
  if (!isInVisibleWindow() || reloadScheduled_) return;
  // Like the platform, the rows are read at the next layout pass, not inside the caller.
  reloadScheduled_ = true;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  RunLoop::main().perform([weak] {
    // The block holds the table weakly, so a table freed before the pass is skipped. The flag is
    // cleared first so a later reloadData can post again.
    auto table = std::dynamic_pointer_cast<UITableView>(weak.lock());
    if (!table) return;
    table->reloadScheduled_ = false;
    table->ensureLoaded();
  });
}

// Loads only when the data is stale and no load is running, so a query made from a callback during
// load sees the partly built state instead of starting another load.
void UITableView::ensureLoaded() {
  if (needsReload_ && !loading_) load();
}

// Each cell leaves the table; a cell with a reuse identifier goes into the pool under that
// identifier, and one without is dropped. cells_ ends empty either way.
void UITableView::recycleCells() {
  for (auto& [path, cell] : cells_) {
    cell->removeFromSuperview();
    if (cell->reuseIdentifier()) reusePool_[*cell->reuseIdentifier()].push_back(cell);
  }
  cells_.clear();
}

// A missing data source or a null cell gives an empty Default cell with no reuse identifier, so it
// is never pooled. The selected state is set from selected_, and the cell is attached before the
// delegate's will-display runs.
std::shared_ptr<UITableViewCell> UITableView::makeCell(const NSIndexPath& path) {
  auto self = sharedAs<UITableView>();
  auto ds = dataSource_.lock();
  std::shared_ptr<UITableViewCell> cell;
  if (ds) cell = ds->tableViewCellForRowAtIndexPath(self, path);
  if (!cell) {
    logf("UITableView data source gave no cell for section %lld row %lld; showing an empty row",
         static_cast<long long>(path.section), static_cast<long long>(path.row));
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, std::nullopt);
  }
  cell->setSelected(selected_ && *selected_ == path);
  addSubview(cell);
  if (auto d = delegate_.lock()) d->tableViewWillDisplayCellForRowAtIndexPath(self, cell, path);
  return cell;
}

void UITableView::load() {
  if (loading_) return;
  loading_ = true;
  auto self = sharedAs<UITableView>();
  // Pooling the old cells before the data source is asked lets tableViewCellForRowAtIndexPath
  // dequeue them during this same load.
  recycleCells();
  // The selection is cleared before makeCell runs, so no new cell comes up selected.
  selected_.reset();
  sections_.clear();
  auto ds = dataSource_.lock();
  auto d = delegate_.lock();
  bool grouped = style_ == UITableViewStyle::Grouped;
  // No data source means zero sections, and negative section or row counts become zero.
  int64_t count = ds ? std::max<int64_t>(0, ds->numberOfSectionsInTableView(self)) : 0;
  for (int64_t s = 0; s < count; ++s) {
    Section section;
    section.rows = std::max<int64_t>(0, ds->tableViewNumberOfRowsInSection(self, s));
    section.header = ds->tableViewTitleForHeaderInSection(self, s);
    section.footer = ds->tableViewTitleForFooterInSection(self, s);
    bool hasHeader = section.header && !section.header->empty();
    bool hasFooter = section.footer && !section.footer->empty();
    // Example: a grouped section with a header title and no footer title gets header 44 and footer
    // 10; the same section in the plain style gets 22 and 0. An empty string counts as no title.
    section.headerHeight = grouped ? (hasHeader ? kGroupedHeaderWithTitle : kGroupedHeader)
                                   : (hasHeader ? kPlainTitleHeight : 0);
    section.footerHeight = grouped ? (hasFooter ? kGroupedFooterWithTitle : kGroupedFooter)
                                   : (hasFooter ? kPlainTitleHeight : 0);
    for (int64_t r = 0; r < section.rows; ++r) {
      // A missing or negative delegate height falls back to rowHeight_. With rowHeight_ 44, a
      // delegate answer of -1 gives 44, while an answer of 0 gives a zero-height row.
      auto h = d ? d->tableViewHeightForRowAtIndexPath(self, {s, r}) : std::nullopt;
      section.rowHeights.push_back(h && *h >= 0 ? *h : rowHeight_);
    }
    sections_.push_back(std::move(section));
  }
  // Cells are made in a second pass, after every section's heights are known, and there is one
  // cell per row, not only for the rows on screen.
  for (int64_t s = 0; s < count; ++s) {
    for (int64_t r = 0; r < sections_[static_cast<size_t>(s)].rows; ++r) {
      cells_[{s, r}] = makeCell({s, r});
    }
  }
  // The flags are reset before placeCells, so placeCells finds nothing stale and does not load
  // again.
  loaded_ = true;
  needsReload_ = false;
  loading_ = false;
  placeCells();
}

// Stale or never-loaded data goes through reloadData instead. Otherwise each valid path has its
// old cell pooled and a new cell made, and invalid paths are skipped.
void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths,
                                         UITableViewRowAnimation) {
  if (needsReload_ || !loaded_) {
    reloadData();
    return;
  }
  auto self = sharedAs<UITableView>();
  auto ds = dataSource_.lock();
  // Without a data source nothing is remade and placeCells is not run.
  if (!ds) return;
  for (const auto& path : paths) {
    if (!validPath(path)) continue;
    auto& section = sections_[static_cast<size_t>(path.section)];
    // If the data source's row count for a section differs from the stored count, a full load runs
    // at once and the remaining paths are not visited.
    if (ds->tableViewNumberOfRowsInSection(self, path.section) != section.rows) {
      needsReload_ = true;
      load();
      return;
    }
    if (auto it = cells_.find(path); it != cells_.end()) {
      it->second->removeFromSuperview();
      if (it->second->reuseIdentifier()) {
        reusePool_[*it->second->reuseIdentifier()].push_back(it->second);
      }
      cells_.erase(it);
    }
    // The selection is dropped for a reloaded row, so its new cell is made unselected.
    if (selected_ == path) selected_.reset();
    cells_[path] = makeCell(path);
  }
  placeCells();
}

// Sums the table header height and each earlier section's header, footer and row heights. Example:
// a header view 100 tall and a plain section 0 with a 22 header, no footer and rows 44 and 44 give
// sectionTop(1) = 100 + 22 + 0 + 88 = 210. Indexes past the end stop at the last section, so
// sectionTop(sections_.size()) is the bottom of the last section.
double UITableView::sectionTop(int64_t section) const {
  double y = headerView_ ? headerView_->frame().size.height : 0;
  for (int64_t s = 0; s < section && s < static_cast<int64_t>(sections_.size()); ++s) {
    const auto& sec = sections_[static_cast<size_t>(s)];
    y += sec.headerHeight + sec.footerHeight;
    for (double h : sec.rowHeights) y += h;
  }
  return y;
}

void UITableView::placeCells() {
  // Reading the rows replaces every cell, so it must not happen while the cells are walked
  // (a data source may ask for a reload from a layout or appearance callback).
  if (needsReload_ && !loading_) {
    load();  // places the new cells itself
    return;
  }
  // The header goes at the top and each row at its computed rect, both at the table's width. The
  // footer goes right below the last section. The header and footer keep their own heights.
  double width = bounds().size.width;
  if (headerView_) {
    headerView_->setFrame(CGRectMake(0, 0, width, headerView_->frame().size.height));
  }
  for (auto& [path, cell] : cells_) cell->setFrame(rectForRowAtIndexPath(path));
  if (footerView_) {
    double y = sectionTop(static_cast<int64_t>(sections_.size()));
    footerView_->setFrame(CGRectMake(0, y, width, footerView_->frame().size.height));
  }
}

// A path is valid when its section is in sections_ and its row is below that section's stored row
// count; negative parts never match.
bool UITableView::validPath(const NSIndexPath& path) const {
  return path.section >= 0 && path.section < static_cast<int64_t>(sections_.size()) &&
         path.row >= 0 && path.row < sections_[static_cast<size_t>(path.section)].rows;
}

// A path that names no row gives CGRectZero. The row's y is sectionTop plus the section's header
// plus the rows above it. Continuing the sectionTop example, row 1 of section 1 with row 0 at 44
// starts at 210 + 22 + 44 = 276.
CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& path) {
  ensureLoaded();
  if (!validPath(path)) return CGRectZero;
  const auto& sec = sections_[static_cast<size_t>(path.section)];
  double y = sectionTop(path.section) + sec.headerHeight;
  for (int64_t r = 0; r < path.row; ++r) y += sec.rowHeights[static_cast<size_t>(r)];
  return CGRectMake(0, y, bounds().size.width, sec.rowHeights[static_cast<size_t>(path.row)]);
}

// The height runs to the bottom of the last section plus the footer view's height; the width is
// the table's own.
CGSize UITableView::contentSize() {
  ensureLoaded();
  double h = sectionTop(static_cast<int64_t>(sections_.size()));
  if (footerView_) h += footerView_->frame().size.height;
  return {bounds().size.width, h};
}

// Any empty rect, whether an invalid path or a zero-height row, scrolls nothing. Top puts the
// row's top just below the top inset, and Bottom puts the row's bottom just above the bottom
// inset. Middle centres the row in the bounds height: a row spanning 44 to 88 in a 400-high table
// gives 66 - 200 = -134 before clampedOffset.
void UITableView::scrollToRowAtIndexPath(const NSIndexPath& path,
                                         UITableViewScrollPosition position, bool animated) {
  CGRect row = rectForRowAtIndexPath(path);
  if (CGRectIsEmpty(row)) return;
  const UIEdgeInsets& inset = contentInset();
  double height = bounds().size.height;
  CGPoint offset = contentOffset();
  switch (position) {
    case UITableViewScrollPosition::Top:
      offset.y = CGRectGetMinY(row) - inset.top;
      break;
    case UITableViewScrollPosition::Middle:
      offset.y = CGRectGetMidY(row) - height / 2;
      break;
    case UITableViewScrollPosition::Bottom:
      offset.y = CGRectGetMaxY(row) - height + inset.bottom;
      break;
    // None scrolls only as far as needed to bring the row into view.
    case UITableViewScrollPosition::None:
      scrollRectToVisible(row, animated);
      return;
  }
  setContentOffset(clampedOffset(offset), animated);
}

// Counts and titles come from the stored sections, so they change only when a load runs.
int64_t UITableView::numberOfSections() {
  ensureLoaded();
  return static_cast<int64_t>(sections_.size());
}

int64_t UITableView::numberOfRowsInSection(int64_t section) {
  ensureLoaded();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return 0;
  return sections_[static_cast<size_t>(section)].rows;
}

std::optional<std::string> UITableView::headerTitleForSection(int64_t section) {
  ensureLoaded();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return std::nullopt;
  return sections_[static_cast<size_t>(section)].header;
}

std::optional<std::string> UITableView::footerTitleForSection(int64_t section) {
  ensureLoaded();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return std::nullopt;
  return sections_[static_cast<size_t>(section)].footer;
}

// Hands out the most recently pooled cell for the identifier, removed from the pool, with its
// selected and highlighted flags cleared. An unknown identifier or an empty pool gives nullptr.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(
    const std::string& id) {
  auto it = reusePool_.find(id);
  if (it == reusePool_.end() || it->second.empty()) return nullptr;
  auto cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& path) {
  ensureLoaded();
  auto it = cells_.find(path);
  return it == cells_.end() ? nullptr : it->second;
}

// Returns every cell made for a row, in the map's key order, whether or not it is within the
// visible bounds.
std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() {
  ensureLoaded();
  std::vector<std::shared_ptr<UITableViewCell>> cells;
  for (auto& [path, cell] : cells_) cells.push_back(cell);
  return cells;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() {
  ensureLoaded();
  std::vector<NSIndexPath> paths;
  for (auto& [path, cell] : cells_) paths.push_back(path);
  return paths;
}

// Matches by identity and does not load, so a cell is found only while it is in cells_.
std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell& cell) {
  for (auto& [path, c] : cells_) {
    if (c.get() == &cell) return path;
  }
  return std::nullopt;
}

// Returns the first made row whose rect contains the point, with the point in the table's own
// coordinates, as touchesEnded passes it.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) {
  ensureLoaded();
  for (auto& [path, cell] : cells_) {
    if (CGRectContainsPoint(rectForRowAtIndexPath(path), point)) return path;
  }
  return std::nullopt;
}

// The previous selection is always cleared first, so nullopt or an invalid path only deselects. A
// scroll follows only for a position other than None.
void UITableView::selectRowAtIndexPath(const std::optional<NSIndexPath>& path, bool animated,
                                       UITableViewScrollPosition position) {
  ensureLoaded();
  if (selected_) {
    if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(false, animated);
    selected_.reset();
  }
  if (!path || !validPath(*path)) return;
  selected_ = *path;
  if (auto cell = cellForRowAtIndexPath(*path)) cell->setSelected(true, animated);
  if (position != UITableViewScrollPosition::None) {
    scrollToRowAtIndexPath(*path, position, animated);
  }
}

// Does nothing unless the path is the current selection.
void UITableView::deselectRowAtIndexPath(const NSIndexPath& path, bool animated) {
  if (!selected_ || *selected_ != path) return;
  selected_.reset();
  if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(false, animated);
}

// Unlike selectRowAtIndexPath, this tells the delegate: did-deselect for a different previous row,
// then did-select, even when the row was already selected. It never scrolls.
bool UITableView::selectRowAsUser(const NSIndexPath& path) {
  ensureLoaded();
  if (!allowsSelection_ || !validPath(path)) return false;
  auto self = sharedAs<UITableView>();
  auto previous = selected_;
  if (previous && *previous != path) {
    deselectRowAtIndexPath(*previous, false);
    if (auto d = delegate_.lock()) d->tableViewDidDeselectRowAtIndexPath(self, *previous);
  }
  selected_ = path;
  if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(true, false);
  if (auto d = delegate_.lock()) d->tableViewDidSelectRowAtIndexPath(self, path);
  return true;
}

// A cell that is no longer in cells_, for example after its row was reloaded, is ignored.
void UITableView::accessoryButtonTappedInCell(const UITableViewCell& cell) {
  auto path = indexPathForCell(cell);
  if (!path) return;
  auto self = sharedAs<UITableView>();
  if (auto d = delegate_.lock()) d->tableViewAccessoryButtonTappedForRowWithIndexPath(self, *path);
}

// Only the first touch counts, and a point in no row selects nothing.
void UITableView::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  if (touches.empty()) return;
  CGPoint p = touches.front()->locationInView(this);
  if (auto path = indexPathForRowAtPoint(p)) selectRowAsUser(*path);
}

// ensureLoaded runs first, so a layout pass is where stale data is read; placeCells then lays out
// the current cells.
void UITableView::layoutSubviews() {
  ensureLoaded();
  placeCells();
}

}  // namespace kw
