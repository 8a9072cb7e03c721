/*
 * Runs an application in a terminal: commands read one per line become touches, life-cycle events
 * or device changes on the shared UIApplication, and after each one the key window is drawn as
 * text. Input is read on its own thread, but each line is executed on the main run loop through
 * performAndWait, so handlers and drawing touch UIKit objects only from that loop. Drawing walks
 * the controller hierarchy (tab bar, navigation, plain controllers), then view trees, tables and
 * visible alerts, and frames the lines with a rule. A display observer also prints the key window
 * whenever the application displays it, and execute compares that output with its own final
 * drawing so an unchanged screen is not printed twice. UIApplicationMain picks the input source
 * and the prompt and echo options, launches the application and hands control to run.
 */
#include "platform/uikit/TextFrontEnd.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/audiosession/AVAudioSession.h"
#include "platform/coretelephony/CTTelephonyNetworkInfo.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/HostFile.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitClasses.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace kw {

namespace {

// Seconds a manual clock moves forward per step while settle waits for animations; with
// kSettleSteps the wait is bounded at 400 × 0.05 = 20 seconds of clock time.
constexpr double kSettleStep = 0.05;
constexpr int kSettleSteps = 400;         // 20 seconds of a manual clock: longer than any animation
constexpr double kDragStepSeconds = 0.1;  // between two points of a drag
// First and last line of every drawing drawWindow returns.
constexpr const char* kRule = "============================================================";

// Splits on any run of whitespace, so leading, trailing and repeated spaces produce no empty
// words, and a blank line yields an empty vector.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream stream{std::string(line)};
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

// Accepts only a whole non-negative decimal integer: "12" gives 12, while "12a", "-1", "+3", "" or
// a value beyond int64_t's range give nullopt.
std::optional<int64_t> parseIndex(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Accepts a whole finite number such as "3.5" or "-2e1"; trailing text, overflow (errno set),
// "inf" and "nan" give nullopt. errno is cleared first because strtod only sets it on failure, and
// the empty check is needed because on "" strtod leaves end at the terminator, which would
// otherwise pass.
std::optional<double> parseNumber(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "1.2" or "1 2" as a row address.
std::optional<NSIndexPath> parsePath(const std::vector<std::string>& args) {
  // One argument must hold a dot and splits at the first one: "1.2" is section 1, row 2; "1.2.3"
  // fails because "2.3" is not an index, and "12" fails for want of a dot.
  if (args.size() == 1) {
    auto dot = args[0].find('.');
    if (dot == std::string::npos) return std::nullopt;
    auto s = parseIndex(args[0].substr(0, dot));
    auto r = parseIndex(args[0].substr(dot + 1));
    if (!s || !r) return std::nullopt;
    return NSIndexPath{*s, *r};
  }
  // Two arguments give section and row separately, so "1 2" names the same row as "1.2"; any other
  // count is rejected.
  if (args.size() == 2) {
    auto s = parseIndex(args[0]);
    auto r = parseIndex(args[1]);
    if (!s || !r) return std::nullopt;
    return NSIndexPath{*s, *r};
  }
  return std::nullopt;
}

// Names a colour by exact equality with the listed system colours, checked in table order; a
// colour matching none is written with its own description.
std::string colourName(const UIColor& c) {
  struct Named {
    UIColor colour;
    const char* name;
  };
  // A function-local static, built once on the first call.
  static const Named kNames[] = {
      {UIColor::blueColor(), "blue"},   {UIColor::darkGrayColor(), "darkgray"},
      {UIColor::grayColor(), "gray"},   {UIColor::lightGrayColor(), "lightgray"},
      {UIColor::redColor(), "red"},     {UIColor::greenColor(), "green"},
      {UIColor::blackColor(), "black"}, {UIColor::whiteColor(), "white"},
      {UIColor::clearColor(), "clear"},
  };
  for (const auto& n : kNames) {
    if (n.colour == c) return n.name;
  }
  return c.description();
}

// A custom accessory view is drawn in place of the accessory type; the None type yields an empty
// string, so rowText adds nothing after the text.
std::string accessoryText(const UITableViewCell& cell) {
  if (cell.accessoryView()) return cell.accessoryView()->textDescription();
  switch (cell.accessoryType()) {
    case UITableViewCellAccessoryType::None:
      return {};
    case UITableViewCellAccessoryType::DisclosureIndicator:
      return ">";
    case UITableViewCellAccessoryType::DetailDisclosureButton:
      return "(i) >";
    case UITableViewCellAccessoryType::Checkmark:
      return "\u2713";
    case UITableViewCellAccessoryType::DetailButton:
      return "(i)";
  }
  // Reached only when accessoryType holds a value outside the listed enumerators.
  return {};
}

// One row as "   S.R  <image> text | detail {colour}  accessory", with "  *" instead of the three
// leading spaces when it is the selected row and shows a highlight. For example, the selected row
// 0.2 with text "Wi-Fi", detail "On" without colour, no image and a disclosure indicator draws as
// "  *0.2  Wi-Fi | On  >".
std::string rowText(UITableView& table, const NSIndexPath& path) {
  auto cell = table.cellForRowAtIndexPath(path);
  // A row whose selection style is none is selected all the same, but shows no highlight.
  bool highlighted = table.indexPathForSelectedRow() == path && cell &&
                     cell->selectionStyle() != UITableViewCellSelectionStyle::None;
  std::string line = highlighted ? "  *" : "   ";
  line += std::to_string(path.section) + "." + std::to_string(path.row) + "  ";
  // A row the table gives no cell for still shows its address, so the numbering has no gaps.
  if (!cell) return line + "(no cell)";
  std::string image = cell->imageView()->textDescription();
  if (!image.empty()) line += image + " ";
  line += cell->textLabel()->text();
  if (auto detail = cell->detailTextLabel(); detail && !detail->text().empty()) {
    line += " | " + detail->text();
    // The colour part is added only when the detail label has a text colour set.
    if (detail->textColor()) line += " {" + colourName(*detail->textColor()) + "}";
  }
  std::string accessory = accessoryText(*cell);
  if (!accessory.empty()) line += "  " + accessory;
  return line;
}

void drawViewTree(const UIView& view, std::vector<std::string>& lines);

// Draws the header view, then per section a header line ("  -- Title --", or a bare "  --" when
// the title is missing or empty), every row through rowText and the footer title in parentheses
// when non-empty, and finally the footer view.
void drawTable(UITableView& table, std::vector<std::string>& lines) {
  if (table.tableHeaderView()) drawViewTree(*table.tableHeaderView(), lines);
  for (int64_t s = 0; s < table.numberOfSections(); ++s) {
    auto header = table.headerTitleForSection(s);
    lines.push_back(header && !header->empty() ? "  -- " + *header + " --" : "  --");
    for (int64_t r = 0; r < table.numberOfRowsInSection(s); ++r) {
      lines.push_back(rowText(table, {s, r}));
    }
    auto footer = table.footerTitleForSection(s);
    if (footer && !footer->empty()) lines.push_back("  (" + *footer + ")");
  }
  if (table.tableFooterView()) drawViewTree(*table.tableFooterView(), lines);
}

// Columns of a wrapped paragraph, and the most lines of body text one view may fill.
constexpr size_t kBodyColumns = 72;
// Caps the body lines drawBody prints for one view, counted over all its paragraphs.
constexpr size_t kBodyLines = 24;

// Bytes of the UTF-8 character that starts with `lead`.
size_t characterLength(unsigned char lead) {
  // A lead byte 0xxxxxxx gives one byte, 110xxxxx two, 1110xxxx three and 11110xxx four; a
  // continuation byte or other invalid lead counts as one, so a scan always advances. For example
  // 0xC3 >> 5 is 0x6, so 0xC3 starts a two-byte character.
  return lead < 0x80           ? 1
         : (lead >> 5) == 0x6  ? 2
         : (lead >> 4) == 0xE  ? 3
         : (lead >> 3) == 0x1E ? 4
                               : 1;
}

// `paragraph` cut into lines of at most kBodyColumns characters, between words where it can.
std::vector<std::string> wrapped(std::string_view paragraph) {
  // Counts columns per UTF-8 character rather than per byte and remembers the last space in the
  // current line. When a character takes the line to 73 columns it breaks at that space and
  // carries the rest over; with no space it breaks before the new character, cutting a long word.
  // Tabs count as spaces.
  std::vector<std::string> out;
  std::string line;
  size_t columns = 0;
  size_t lastSpace = std::string::npos;  // byte offset in `line`
  // Columns before that space, used to work out how many columns the carried remainder holds.
  size_t columnsAtSpace = 0;
  for (size_t i = 0; i < paragraph.size();) {
    // The min keeps a sequence truncated at the end of the paragraph from reading past it.
    size_t length =
        std::min(characterLength(static_cast<unsigned char>(paragraph[i])), paragraph.size() - i);
    std::string_view character = paragraph.substr(i, length);
    i += length;
    if (character == "\t") character = " ";
    // Drops spaces at the start of the paragraph, and at the start of a line left empty by a break
    // at a space in the last column.
    if (character == " " && columns == 0) continue;
    if (character == " ") {
      lastSpace = line.size();
      columnsAtSpace = columns;
    }
    line += character;
    ++columns;
    if (columns <= kBodyColumns) continue;
    // Example: a space after 68 columns, and the 73rd character arrives; the first 68 columns go
    // out, and columns becomes 73 − 69 = 4, the characters after the space.
    if (lastSpace != std::string::npos && lastSpace > 0) {
      out.push_back(line.substr(0, lastSpace));
      line = line.substr(lastSpace + 1);
      columns -= columnsAtSpace + 1;
    } else {
      // No space to break at: the 72 columns before the new character go out, and that character
      // starts the next line with one column.
      out.push_back(line.substr(0, line.size() - character.size()));
      line = std::string(character);
      columns = 1;
    }
    // The carried remainder follows the last space, so it holds none, and a later break needs a
    // space added after this point.
    lastSpace = std::string::npos;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// Each paragraph of the view's text body is wrapped and indented by four spaces; once 24 lines are
// out, one "    ..." line stands for everything after.
void drawBody(const UIView& view, std::vector<std::string>& lines) {
  size_t drawn = 0;
  for (const std::string& paragraph : view.textBody()) {
    for (std::string& line : wrapped(paragraph)) {
      // drawn counts the lines already pushed, so the 25th line becomes the ellipsis and ends the
      // body.
      if (drawn++ == kBodyLines) {
        lines.push_back("    ...");
        return;
      }
      lines.push_back("    " + line);
    }
  }
}

// A hidden view is skipped with its whole subtree. A table is drawn from its sections and rows by
// drawTable and returns without visiting its subviews; any other view adds its non-empty
// description, its body, then each subview in order.
void drawViewTree(const UIView& view, std::vector<std::string>& lines) {
  if (view.isHidden()) return;
  if (auto* table = dynamic_cast<const UITableView*>(&view)) {
    // drawTable takes a non-const table, since it asks the table for cells.
    drawTable(const_cast<UITableView&>(*table), lines);
    return;
  }
  std::string text = view.textDescription();
  if (!text.empty()) lines.push_back("  " + text);
  drawBody(view, lines);
  for (const auto& child : view.subviews()) drawViewTree(*child, lines);
}

void drawController(UIViewController& controller, std::vector<std::string>& lines);

// Views the application laid over a container's content (the banner), as one line each.
void drawOverlays(const std::vector<std::shared_ptr<UIView>>& overlays,
                  std::vector<std::string>& lines) {
  for (const auto& overlay : overlays) {
    // Each overlay becomes one line "[ClassName WxH] text", the size formatted with %g: a 320 by
    // 50 view without text draws as "[ClassName 320x50]".
    CGSize s = overlay->frame().size;
    char size[64];
    std::snprintf(size, sizeof size, "%gx%g", s.width, s.height);
    std::string text = overlay->textDescription();
    lines.push_back("[" + overlay->className() + " " + size + "]" +
                    (text.empty() ? "" : " " + text));
  }
}

// Order matters for the drawing: the bar unless hidden, then the overlays, then the top
// controller's screen through drawController.
void drawNavigation(UINavigationController& nav, std::vector<std::string>& lines,
                    const std::vector<std::shared_ptr<UIView>>& overlays) {
  if (!nav.isNavigationBarHidden()) lines.push_back(nav.navigationBar()->textDescription());
  drawOverlays(overlays, lines);
  if (auto top = nav.topViewController()) drawController(*top, lines);
}

void drawController(UIViewController& controller, std::vector<std::string>& lines) {
  // A navigation controller reached here is not under a tab bar controller's drawing, so it is
  // drawn with no overlays.
  if (auto* nav = dynamic_cast<UINavigationController*>(&controller)) {
    drawNavigation(*nav, lines, {});
    return;
  }
  if (auto* tabs = dynamic_cast<UITabBarController*>(&controller)) {
    // Overlays are the visible subviews of the tab bar controller's view other than the tab bar
    // and the selected controller's view; that view is compared only once it is loaded.
    auto selected = tabs->selectedViewController();
    // Views the application put on the tab bar controller's view itself (the banner).
    std::vector<std::shared_ptr<UIView>> overlays;
    for (const auto& v : tabs->view()->subviews()) {
      if (v == tabs->tabBar() || (selected && selected->isViewLoaded() && v == selected->view()) ||
          v->isHidden()) {
        continue;
      }
      overlays.push_back(v);
    }
    if (auto* nav = dynamic_cast<UINavigationController*>(selected.get())) {
      drawNavigation(*nav, lines, overlays);
    } else {
      drawOverlays(overlays, lines);
      if (selected) drawController(*selected, lines);
    }
    // The tab line comes after the content, e.g. "tabs:  0 A  [1 B]  2 C" with the selected index
    // in brackets.
    std::string bar = "tabs:";
    const auto& items = tabs->tabBar()->items();
    for (size_t i = 0; i < items.size(); ++i) {
      std::string item = std::to_string(i) + " " + items[i]->title();
      bar += i == tabs->selectedIndex() ? "  [" + item + "]" : "  " + item;
    }
    lines.push_back(bar);
    return;
  }
  // Under a navigation bar the bar shows the title already.
  if (!controller.navigationController() && !controller.title().empty()) {
    lines.push_back(controller.title());
  }
  drawViewTree(*controller.view(), lines);
}

// An alert becomes a box: a title line, each message line prefixed "| ", a line of numbered
// buttons and a closing "+--"; an empty message adds no "| " lines, since getline reads nothing
// from it.
void drawAlert(const UIAlertView& alert, std::vector<std::string>& lines) {
  lines.push_back("+-- " + alert.title() + " --");
  std::istringstream message(alert.message());
  std::string line;
  while (std::getline(message, line)) lines.push_back("| " + line);
  std::string buttons = "|";
  for (int64_t i = 0; i < alert.numberOfButtons(); ++i) {
    buttons += " [" + std::to_string(i) + " " + alert.buttonTitleAtIndex(i) + "]";
  }
  lines.push_back(buttons);
  lines.push_back("+--");
}

// The controller whose screen fills the window: through tab bar and navigation controllers.
std::shared_ptr<UIViewController> contentController(UIWindow& window) {
  // Follows the selected tab or the top of the navigation stack until a controller is neither;
  // yields null when a step finds none, such as a tab bar controller with no selection.
  auto c = window.topViewController();
  while (c) {
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(c)) {
      c = tabs->selectedViewController();
    } else if (auto nav = std::dynamic_pointer_cast<UINavigationController>(c)) {
      c = nav->topViewController();
    } else {
      break;
    }
  }
  return c;
}

// Depth-first in subview order, returning the first table and skipping hidden subtrees as
// drawViewTree does.
std::shared_ptr<UITableView> findTable(const std::shared_ptr<UIView>& view) {
  if (!view || view->isHidden()) return nullptr;
  if (auto table = std::dynamic_pointer_cast<UITableView>(view)) return table;
  for (const auto& child : view->subviews()) {
    if (auto table = findTable(child)) return table;
  }
  return nullptr;
}

// Collects each visible view of type T depth-first, a parent before its children; the index given
// to switch and slider counts in this order.
template <typename T>
void collect(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<T>>& out) {
  if (!view || view->isHidden()) return;
  if (auto typed = std::dynamic_pointer_cast<T>(view)) out.push_back(typed);
  for (const auto& child : view->subviews()) collect(child, out);
}

// Scrolls a table so `view` (inside one of its rows) can be touched.
void bringIntoView(const std::shared_ptr<UIView>& view) {
  // Walks up from view: the first cell met is remembered, and the nearest table above it scrolls
  // that cell's row into view without animation. The walk ends at the first table even without a
  // cell, and a view inside no table is left where it is.
  std::shared_ptr<UITableViewCell> cell;
  for (auto v = view; v; v = v->superview()) {
    if (!cell) cell = std::dynamic_pointer_cast<UITableViewCell>(v);
    if (auto table = std::dynamic_pointer_cast<UITableView>(v)) {
      if (cell) {
        if (auto path = table->indexPathForCell(*cell)) {
          table->scrollToRowAtIndexPath(*path, UITableViewScrollPosition::None, false);
        }
      }
      return;
    }
  }
}

// The null target gives window coordinates, the space window->tap takes.
CGPoint windowPoint(const UIView& view, CGPoint local) {
  return view.convertPointToView(local, nullptr);
}

// The navigation controller on screen: the window's root or the selected tab's.
std::shared_ptr<UINavigationController> shownNavigationController(const UIWindow& window) {
  // Descends only through tab bar controllers: it stops at the first navigation controller, or at
  // the first controller that is neither.
  std::shared_ptr<UINavigationController> nav;
  for (auto c = window.topViewController(); c && !nav;) {
    nav = std::dynamic_pointer_cast<UINavigationController>(c);
    auto tabs = std::dynamic_pointer_cast<UITabBarController>(c);
    c = tabs ? tabs->selectedViewController() : nullptr;
  }
  return nav;
}

}  // namespace

TextFrontEnd::TextFrontEnd(std::istream& in, std::ostream& out, Options options)
    : in_(in), out_(out), options_(options) {
  watchDisplay();
}

void TextFrontEnd::watchDisplay() {
  // The observer keeps only a weak pointer to alive_, so once the front end is destroyed the
  // callback does nothing instead of calling through a dangling this. execute installs it again
  // before each command.
  std::weak_ptr<bool> alive = alive_;
  UIApplication::sharedApplication()->setDisplayObserver([this, alive](UIWindow& window) {
    if (alive.lock()) displayed(window);
  });
}

// Only the key window is printed; the drawing is kept in displayedDrawing_ so execute can skip
// printing an identical drawing after the command.
void TextFrontEnd::displayed(UIWindow& window) {
  if (!window.isKeyWindow()) return;
  displayedDrawing_ = drawWindow(window);
  out_ << displayedDrawing_;
  // The screen may start what ends the process without flushing (a respring).
  out_.flush();
}

// Shared by the help command and the --help option.
const char* TextFrontEnd::helpText() {
  return "Kernwell draws its screen as text and takes one command per line.\n"
         "Indexes start at 0 and are drawn next to what they name.\n"
         "\n"
         "  tab N              tap tab N of the tab bar\n"
         "  tabs N N ...       reorder the tabs: the current tab indexes in their new order\n"
         "  tap S.R            tap row R of section S (also: tap S R)\n"
         "  detail S.R         tap the detail button (i) of row R of section S\n"
         "  back               tap the back button of the navigation bar\n"
         "  button N           tap right-hand button N of the navigation bar (0 at the right\n"
         "                     edge)\n"
         "  alert N            press button N of the alert on top\n"
         "  switch [N]         flip switch N of the screen (the first when N is left out)\n"
         "  slider [N] VALUE   move slider N of the screen (the first when left out) to VALUE\n"
         "  toolbar N          tap item N of the screen's toolbar\n"
         "  point X Y          tap the window at X, Y (points)\n"
         "  drag X Y X Y ...   touch the window at the first X, Y and drag one finger through\n"
         "                     the others in turn, then lift it\n"
         "  draw               draw the screen again\n"
         "  background         send the application to the background\n"
         "  foreground         bring it back\n"
         "  memory             simulate a memory warning\n"
         "  rotate N           turn the interface to orientation N (1 portrait, 2 upside down,\n"
         "                     3 landscape right, 4 landscape left)\n"
         "  radio NAME|none    the cellular radio changes (NAME: LTE, WCDMA, Edge ... or a\n"
         "                     full CTRadioAccessTechnology name)\n"
         "  audio PORT,...|none the audio outputs change (Speaker, Headphones, LineOut ...)\n"
         "  payments on|off    whether the store lets the user pay\n"
         "  help               this text\n"
         "  quit               end the application\n"
         "\n"
         "Lines starting with # are comments. Commands come from the terminal, from standard\n"
         "input, or from the file given with --script FILE.\n"
         "\n"
         "Drawing: the navigation bar ([< Back] Title), the banner area, each table section\n"
         "(-- header --) with its rows (S.R, * when selected and highlighted, <image>,\n"
         "text | detail {colour}, accessory: > disclosure, (i) detail button, \u2713 check\n"
         "mark, (ON)/(OFF) switch, <--|--> slider), the tab bar ([N title] is the selected tab)\n"
         "and any alert on top (+-- title --, its message and [N button] buttons).\n";
}

std::string TextFrontEnd::drawWindow(UIWindow& window) {
  // Layout first, so frames such as tab item centres and overlay sizes are current when read. A
  // window without a root controller is drawn as a plain view tree, and visible alerts follow in
  // the order visibleAlerts gives, the last being the one the alert command presses.
  window.layoutIfNeeded();
  std::vector<std::string> lines;
  lines.push_back(kRule);
  if (auto top = window.topViewController()) {
    drawController(*top, lines);
  } else {
    drawViewTree(window, lines);
  }
  for (const auto& alert : UIAlertView::visibleAlerts()) drawAlert(*alert, lines);
  lines.push_back(kRule);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string TextFrontEnd::drawKeyWindow() {
  auto window = UIApplication::sharedApplication()->keyWindow();
  if (!window) return "(no key window)\n";
  return drawWindow(*window);
}

// Pumps the main run loop, then waits for UIView animations in flight. A manual clock does not
// move on its own, so settle alternates pumping with advancing it 0.05 s, at most 400 times; a
// real clock is given up to 5 seconds of spinning. The last pump runs work queued by the final
// completions.
void TextFrontEnd::settle() {
  RunLoop& loop = RunLoop::main();
  loop.pump();
  if (Clock::current().isManual()) {
    // manual is null when the manual clock is another class; the loop then only pumps, still at
    // most kSettleSteps times.
    auto* manual = dynamic_cast<ManualClock*>(&Clock::current());
    for (int i = 0; i < kSettleSteps && UIView::animationsInFlight() > 0; ++i) {
      loop.pump();
      if (UIView::animationsInFlight() == 0) break;
      if (manual) manual->advanceSeconds(kSettleStep);
      loop.pump();
    }
  } else {
    loop.spinUntil([] { return UIView::animationsInFlight() == 0; }, std::chrono::seconds(5));
  }
  loop.pump();
}

void TextFrontEnd::error(std::string_view message) {
  out_ << "error: " << message << "\n";
}

// Empty and comment lines return Done with no output. Otherwise displayedDrawing_ is cleared so
// only a drawing printed during this command counts; after a Done command other than help, the
// loop settles and the key window is printed unless it equals that drawing. Errors and quit print
// nothing further.
TextFrontEnd::Outcome TextFrontEnd::execute(std::string_view line) {
  auto words = splitWords(line);
  // splitWords never yields an empty word, so reading words[0][0] is in range; "# note" and
  // "#note" are both comments.
  if (words.empty() || words[0][0] == '#') return Outcome::Done;
  // Echo repeats each command from a script or pipe, so the output shows which command produced
  // each screen.
  if (options_.echo) out_ << "> " << line << "\n";
  std::string command = words[0];
  words.erase(words.begin());
  watchDisplay();
  displayedDrawing_.clear();
  Outcome outcome = dispatch(command, words);
  // help is left out so its text is not followed by a drawing.
  if (outcome == Outcome::Done && command != "help") {
    settle();
    std::string drawing = drawKeyWindow();
    if (drawing != displayedDrawing_) out_ << drawing;
  }
  displayedDrawing_.clear();
  out_.flush();
  return outcome;
}

TextFrontEnd::Outcome TextFrontEnd::fail(std::string_view message) {
  error(message);
  return Outcome::Error;
}

// Application commands run even with no key window or an alert shown. Touch commands need a key
// window and no visible alert, so their handlers use keyWindow() without checking it; "alert"
// needs only the window. Anything else is an unknown-command error.
TextFrontEnd::Outcome TextFrontEnd::dispatch(const std::string& command, const Args& args) {
  using Handler = Outcome (TextFrontEnd::*)(const Args&);
  static const std::pair<const char*, Handler> kApplicationCommands[] = {
      {"quit", &TextFrontEnd::quit},
      {"exit", &TextFrontEnd::quit},
      {"help", &TextFrontEnd::help},
      {"draw", &TextFrontEnd::draw},
      {"background", &TextFrontEnd::lifeCycle},
      {"foreground", &TextFrontEnd::lifeCycle},
      {"memory", &TextFrontEnd::lifeCycle},
      {"rotate", &TextFrontEnd::rotate},
      {"radio", &TextFrontEnd::deviceService},
      {"audio", &TextFrontEnd::deviceService},
      {"payments", &TextFrontEnd::deviceService},
  };
  // Commands that touch the window; an alert on top takes every touch but its own buttons.
  static const std::pair<const char*, Handler> kTouchCommands[] = {
      {"tab", &TextFrontEnd::tab},
      {"tabs", &TextFrontEnd::tabs},
      {"tap", &TextFrontEnd::row},
      {"detail", &TextFrontEnd::row},
      {"back", &TextFrontEnd::back},
      {"button", &TextFrontEnd::barButton},
      {"switch", &TextFrontEnd::flipSwitch},
      {"slider", &TextFrontEnd::slider},
      {"point", &TextFrontEnd::point},
      {"drag", &TextFrontEnd::drag},
      {"toolbar", &TextFrontEnd::toolbarItem},
  };
  // Set before a handler runs, so handlers shared by several names (lifeCycle, deviceService, row)
  // can tell which one was typed.
  command_ = command;
  for (const auto& [name, handler] : kApplicationCommands) {
    if (command == name) return (this->*handler)(args);
  }
  auto window = UIApplication::sharedApplication()->keyWindow();
  if (command == "alert") return window ? alert(args) : fail("there is no key window to touch");
  for (const auto& [name, handler] : kTouchCommands) {
    if (command != name) continue;
    if (!window) return fail("there is no key window to touch");
    if (!UIAlertView::visibleAlerts().empty()) {
      return fail("an alert is in the way: press one of its buttons first");
    }
    return (this->*handler)(args);
  }
  return fail("unknown command \"" + command + "\" (try help)");
}

TextFrontEnd::Outcome TextFrontEnd::quit(const Args&) {
  // Returning Quit ends the reader loop in run, and execute skips settling and drawing.
  UIApplication::sharedApplication()->terminate();
  return Outcome::Quit;
}

TextFrontEnd::Outcome TextFrontEnd::help(const Args&) {
  out_ << helpText();
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::draw(const Args&) {
  // Returning Done is the whole command: displayedDrawing_ is empty at this point, so execute
  // prints the settled drawing unless the display observer has just printed the same one.
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::lifeCycle(const Args& args) {
  // Only one of the three checks can match, since dispatch routes just these three names here.
  if (!args.empty()) return fail(command_ + " takes no arguments");
  auto app = UIApplication::sharedApplication();
  if (command_ == "background") app->enterBackground();
  if (command_ == "foreground") app->enterForeground();
  if (command_ == "memory") app->receiveMemoryWarning();
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::rotate(const Args& args) {
  // Only 1 to 4 are accepted; N goes unchanged to setStatusBarOrientation and indexes kDeviceFor,
  // whose slot 0 is never used. For example rotate 3, landscape right for the interface, turns the
  // device to LandscapeLeft.
  auto o = args.size() == 1 ? parseIndex(args[0]) : std::nullopt;
  if (!o || *o < 1 || *o > 4) return fail("usage: rotate N, with N from 1 to 4");
  // The device turns first; the interface follows. The two name the landscape sides the
  // other way round, so their numbers agree.
  static constexpr UIDeviceOrientation kDeviceFor[] = {
      UIDeviceOrientationUnknown, UIDeviceOrientationPortrait,
      UIDeviceOrientationPortraitUpsideDown, UIDeviceOrientationLandscapeLeft,
      UIDeviceOrientationLandscapeRight};
  UIDevice::currentDevice()->setOrientation(kDeviceFor[*o]);
  UIApplication::sharedApplication()->setStatusBarOrientation(*o);
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::deviceService(const Args& args) {
  // Each of the three commands takes exactly one argument; the usage message is chosen by
  // command_, payments being the only other name routed here.
  if (args.size() != 1) {
    if (command_ == "radio") return fail("usage: radio NAME, or radio none");
    if (command_ == "audio") return fail("usage: audio PORT[,PORT...], or audio none");
    return fail("usage: payments on, or payments off");
  }
  const std::string& value = args[0];
  // "none" clears the technology; a short name gets the prefix, so "LTE" becomes
  // "CTRadioAccessTechnologyLTE", and a name already starting with the prefix passes unchanged.
  if (command_ == "radio") {
    std::optional<std::string> technology;
    if (value != "none") {
      technology = value.starts_with("CTRadioAccessTechnology")
                       ? value
                       : std::string("CTRadioAccessTechnology") + value;
    }
    CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(technology);
  } else if (command_ == "audio") {
    // "none" sets an empty list of outputs; anything else is parsed by outputsFromText as a
    // comma-separated list.
    AVAudioSession::setCurrentOutputs(value == "none" ? std::vector<std::string>{}
                                                      : AVAudioSession::outputsFromText(value));
  } else {
    if (value != "on" && value != "off") return fail("usage: payments on, or payments off");
    SKPaymentQueue::setCanMakePayments(value == "on");
  }
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::alert(const Args& args) {
  // Presses a button of the last visible alert, the one drawn last; the index is range-checked
  // only by pressButtonAtIndex, whose false result becomes the error.
  auto index = args.size() == 1 ? parseIndex(args[0]) : std::nullopt;
  if (!index) return fail("usage: alert N");
  auto alerts = UIAlertView::visibleAlerts();
  if (alerts.empty()) return fail("no alert is shown");
  if (!alerts.back()->pressButtonAtIndex(*index)) return fail("the alert has no button " + args[0]);
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::tab(const Args& args) {
  // Only a tab bar controller at the window's root counts. The index must be below the number of
  // view controllers, and the tab is chosen by a tap at its item's centre in window coordinates,
  // as a finger would.
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(window->topViewController());
  if (!tabs) return fail("this screen has no tab bar");
  auto index = args.size() == 1 ? parseIndex(args[0]) : std::nullopt;
  if (!index || static_cast<uint64_t>(*index) >= tabs->viewControllers().size()) {
    return fail("usage: tab N, with N one of the tabs drawn");
  }
  auto bar = tabs->tabBar();
  window->tap(windowPoint(*bar, bar->centerOfItemAtIndex(static_cast<size_t>(*index))));
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::tabs(const Args& args) {
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(window->topViewController());
  if (!tabs) return fail("this screen has no tab bar");
  // Every argument must be an index; whether the list names each tab once is judged by
  // customizeTabOrder, whose false result gives the same usage error. For example with three tabs,
  // "tabs 2 0 1" puts the third tab first.
  std::vector<uint64_t> order;
  for (const auto& a : args) {
    auto index = parseIndex(a);
    if (!index) return fail("usage: tabs N N ..., naming every tab once");
    order.push_back(static_cast<uint64_t>(*index));
  }
  if (!tabs->customizeTabOrder(order)) return fail("usage: tabs N N ..., naming every tab once");
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::point(const Args& args) {
  // Coordinates are window points and may be any finite numbers; tap returns false when nothing at
  // the point takes touches, which becomes the error.
  auto x = args.size() == 2 ? parseNumber(args[0]) : std::nullopt;
  auto y = args.size() == 2 ? parseNumber(args[1]) : std::nullopt;
  if (!x || !y) return fail("usage: point X Y");
  if (!UIApplication::sharedApplication()->keyWindow()->tap({*x, *y})) {
    return fail("nothing at that point takes touches");
  }
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::drag(const Args& args) {
  // At least two points, so an even count of at least four numbers.
  if (args.size() < 4 || args.size() % 2 != 0) return fail("usage: drag X Y X Y ...");
  std::vector<CGPoint> points;
  for (size_t i = 0; i < args.size(); i += 2) {
    auto x = parseNumber(args[i]);
    auto y = parseNumber(args[i + 1]);
    if (!x || !y) return fail("usage: drag X Y X Y ...");
    points.push_back({*x, *y});
  }
  // One move per point, a tenth of a second apart, so velocities read as a person's drag.
  const double start = Clock::toSeconds(Clock::current().now().time_since_epoch());
  std::vector<double> times;
  // Example: "drag 10 20 10 200 10 400" gives three points timed at start, start + 0.1 and start +
  // 0.2 seconds of the current clock.
  for (size_t i = 0; i < points.size(); ++i) times.push_back(start + kDragStepSeconds * i);
  if (!UIApplication::sharedApplication()->keyWindow()->sendTouchSequence(points, times)) {
    return fail("nothing at that point takes touches");
  }
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::back(const Args&) {
  // Needs a shown navigation controller with a visible bar that has a back button title. The tap
  // lands 10% across the bar at half its height, near its left edge: (32, 22) on a 320 by 44 bar.
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto nav = shownNavigationController(*window);
  if (!nav || nav->isNavigationBarHidden() || !nav->navigationBar()->backButtonTitle()) {
    return fail("there is no back button");
  }
  auto bar = nav->navigationBar();
  window->tap(windowPoint(*bar, {bar->bounds().size.width * 0.1, bar->bounds().size.height / 2}));
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::barButton(const Args& args) {
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto nav = shownNavigationController(*window);
  // Index 0 is the rightmost button. A missing or hidden bar and an index with no button both
  // leave center empty and give the same error, so nav is non-null wherever center is set.
  auto index = args.size() == 1 ? parseIndex(args[0]) : std::nullopt;
  if (!index) return fail("usage: button N");
  std::optional<CGPoint> center;
  if (nav && !nav->isNavigationBarHidden()) {
    center = nav->navigationBar()->centerOfRightItemAtIndex(static_cast<size_t>(*index));
  }
  if (!center) return fail("the navigation bar has no button " + args[0]);
  window->tap(windowPoint(*nav->navigationBar(), *center));
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::toolbarItem(const Args& args) {
  // Uses the first visible toolbar in the content controller's view, in collect order. N counts
  // shownItems, the items drawn, and the chosen item is found by identity in items to get the
  // index frameOfItemAtIndex takes: with items [A, S, B] and shownItems [A, B], toolbar 1 taps the
  // frame at index 2.
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto content = contentController(*window);
  auto index = args.size() == 1 ? parseIndex(args[0]) : std::nullopt;
  if (!index) return fail("usage: toolbar N");
  std::vector<std::shared_ptr<UIToolbar>> toolbars;
  collect(content ? content->view() : nullptr, toolbars);
  if (toolbars.empty()) return fail("this screen has no toolbar");
  auto bar = toolbars.front();
  auto shown = bar->shownItems();
  if (static_cast<size_t>(*index) >= shown.size()) {
    return fail("the toolbar has no item " + args[0]);
  }
  const auto& items = bar->items();
  size_t at = static_cast<size_t>(
      std::find(items.begin(), items.end(), shown[static_cast<size_t>(*index)]) - items.begin());
  CGRect frame = bar->frameOfItemAtIndex(at);
  window->tap(windowPoint(*bar, {CGRectGetMidX(frame), CGRectGetMidY(frame)}));
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::row(const Args& args) {
  // The row must have a cell before anything moves; it is then scrolled into view without
  // animation so the tap lands on it. "detail" taps the centre of the accessory button, refused
  // when an accessory view replaces it.
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto content = contentController(*window);
  auto path = parsePath(args);
  if (!path) return fail("usage: " + command_ + " S.R");
  auto table = findTable(content ? content->view() : nullptr);
  if (!table) return fail("this screen has no table");
  std::string name = std::to_string(path->section) + "." + std::to_string(path->row);
  auto cell = table->cellForRowAtIndexPath(*path);
  if (!cell) return fail("there is no row " + name);
  table->scrollToRowAtIndexPath(*path, UITableViewScrollPosition::None, false);
  if (command_ == "detail") {
    auto button = cell->accessoryButton();
    if (!button || cell->accessoryView()) return fail("row " + name + " has no detail button");
    CGRect b = button->bounds();
    window->tap(windowPoint(*button, {CGRectGetMidX(b), CGRectGetMidY(b)}));
    return Outcome::Done;
  }
  // Left of the accessory, so the tap selects the row.
  CGRect b = cell->bounds();
  // 30% across the cell at mid height, e.g. x = 96 on a 320-point cell.
  window->tap(windowPoint(*cell, {b.size.width * 0.3, CGRectGetMidY(b)}));
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::flipSwitch(const Args& args) {
  // Switches are counted in collect order in the content controller's view; the chosen one is
  // scrolled into its table, if any, and tapped at its centre.
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto content = contentController(*window);
  std::vector<std::shared_ptr<UISwitch>> switches;
  collect(content ? content->view() : nullptr, switches);
  // No argument means switch 0, one must be an index, and two or more are a usage error.
  auto index = args.empty() ? std::optional<int64_t>(0)
                            : (args.size() == 1 ? parseIndex(args[0]) : std::nullopt);
  if (!index) return fail("usage: switch [N]");
  if (static_cast<size_t>(*index) >= switches.size()) {
    return fail("there is no switch " + std::to_string(*index) + " on this screen");
  }
  auto target = switches[static_cast<size_t>(*index)];
  bringIntoView(target);
  CGRect b = target->bounds();
  window->tap(windowPoint(*target, {CGRectGetMidX(b), CGRectGetMidY(b)}));
  return Outcome::Done;
}

TextFrontEnd::Outcome TextFrontEnd::slider(const Args& args) {
  // One argument is the value for slider 0; two are the index and the value. With none or more
  // than two, value stays empty and the usage error follows.
  auto window = UIApplication::sharedApplication()->keyWindow();
  auto content = contentController(*window);
  std::vector<std::shared_ptr<UISlider>> sliders;
  collect(content ? content->view() : nullptr, sliders);
  std::optional<int64_t> index = 0;
  std::optional<double> value;
  if (args.size() == 1) {
    value = parseNumber(args[0]);
  } else if (args.size() == 2) {
    index = parseIndex(args[0]);
    value = parseNumber(args[1]);
  }
  if (!index || !value) return fail("usage: slider [N] VALUE");
  if (static_cast<size_t>(*index) >= sliders.size()) {
    return fail("there is no slider " + std::to_string(*index) + " on this screen");
  }
  // A drag from the thumb to the value's place on the track, as a finger would.
  auto target = sliders[static_cast<size_t>(*index)];
  bringIntoView(target);
  double y = target->bounds().size.height / 2;
  // The thumb of a slider at its maximum sits on the right edge, just outside the slider's
  // bounds; the drag starts one point inside so the slider still receives it.
  double width = target->bounds().size.width;
  // Example: on a 200-point slider whose current value maps to x = 200, the drag starts at
  // min(200, 199) = 199; the max with 0 keeps a zero-width slider's start from going negative.
  double start = std::min(target->trackPositionForValue(target->value()), std::max(0.0, width - 1));
  CGPoint from = windowPoint(*target, {start, y});
  CGPoint to = windowPoint(*target, {target->trackPositionForValue(*value), y});
  window->pan(from, to, 4, 0.2);
  return Outcome::Done;
}

int TextFrontEnd::run() {
  // Installs a URL opener that prints each URL unless the application set its own, settles and
  // prints the first screen, then runs the main loop while a reader thread feeds it lines until
  // input ends or quit.
  auto app = UIApplication::sharedApplication();
  if (!app->hasURLOpener()) {
    app->setURLOpener([this](const std::string& url) {
      out_ << "opened URL: " << url << "\n";
      return true;
    });
  }
  settle();
  out_ << drawKeyWindow();
  out_.flush();
  RunLoop& main = RunLoop::main();
  // The port stays on the main loop until the reader's final perform removes it, just before
  // stopping the loop.
  auto keepAlive = Port::make();
  main.addPort(keepAlive);
  auto reader = Thread::start("com.kernwell.frontend.input", [this, &main, keepAlive] {
    std::string line;
    bool more = true;
    while (more) {
      if (options_.prompt) {
        out_ << "kernwell> ";
        out_.flush();
      }
      // End of input, from the terminal or the script, runs quit, so the application is terminated
      // either way.
      if (!std::getline(in_, line)) {
        main.performAndWait([&] { execute("quit"); });
        break;
      }
      // performAndWait blocks the reader until the command has finished, so the next prompt
      // follows its output and line and more, captured by reference, are still alive.
      main.performAndWait([&] { more = execute(line) != Outcome::Quit; });
    }
    // The last command may be handled while a synchronous wait spins the loop (a script
    // evaluation): the run to end is the one below, not that wait.
    main.perform([&main, keepAlive] {
      main.removePort(keepAlive);
      main.stopOutermost();
    });
  });
  // Returns once stopOutermost runs; join then waits for the reader thread, and a last pump runs
  // anything still queued.
  main.run();
  reader->join();
  main.pump();
  return 0;
}

int UIApplicationMain(int argc, char** argv, std::shared_ptr<UIApplicationDelegate> delegate) {
  // --help or -h prints usage with the help text and exits with 0; --script takes the next
  // argument as its file, a missing or unreadable file exiting with 2; any other argument is
  // passed over here. The front end is built before launch, so the display observer is in place
  // for screens shown while launching.
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: " << (argc > 0 ? argv[0] : "kernwell")
                << " [--script FILE] [application options]\n\n"
                << TextFrontEnd::helpText();
      return 0;
    }
    if (arg == "--script") {
      if (i + 1 >= argc) {
        std::cerr << "error: --script needs a file\n";
        return 2;
      }
      script = argv[++i];
    }
  }
  std::unique_ptr<std::istream> file;
  if (!script.empty()) {
    file = openHostFileStream(script);
    if (!file) {
      std::cerr << "error: cannot read script " << script << "\n";
      return 2;
    }
  }
  // Piped or scripted input has no prompt and echoes each command as "> tap 0.1"; a terminal gets
  // the prompt and no echo.
  bool fromTerminal = script.empty() && isatty(STDIN_FILENO);
  std::istream& in = script.empty() ? std::cin : *file;
  TextFrontEnd frontEnd(in, std::cout, {.prompt = fromTerminal, .echo = !fromTerminal});

  auto app = UIApplication::sharedApplication();
  app->setDelegate(std::move(delegate));
  app->launch();
  return frontEnd.run();
}

int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName) {
  // UIKit classes are registered and load hooks run first, so names can be looked up in the
  // registry. Only UIApplication, or no or an empty principal name, is accepted. A delegate name
  // must resolve to a class whose create gives a UIApplicationDelegate, or the program exits with
  // 2; without a name the delegate passed on is null.
  registerUIKitClasses();
  ClassRegistry::runLoadHooks();
  if (principalClassName && !principalClassName->empty() &&
      *principalClassName != "UIApplication") {
    std::cerr << "error: only UIApplication can be the principal class\n";
    return 2;
  }
  std::shared_ptr<UIApplicationDelegate> delegate;
  if (delegateClassName) {
    const Class* cls = ClassRegistry::classNamed(*delegateClassName);
    delegate = cls ? cls->create<UIApplicationDelegate>() : nullptr;
    if (!delegate) {
      std::cerr << "error: no application delegate class named " << *delegateClassName << "\n";
      return 2;
    }
  }
  return UIApplicationMain(argc, argv, std::move(delegate));
}

}  // namespace kw
