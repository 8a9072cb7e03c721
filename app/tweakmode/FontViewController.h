// FontViewController: the font chooser of the Tweak Mode screens. It lists the Tweak Mode
// user fonts (folders "Name.font" under "/Library/Kernwell/") and the system font families.
// Opened for one style key of an entry, it lets the user reset that style (section 0) or open
// a font's faces (FontStylesViewController) to pick one. Opened for "AutoPair", one tap on a
// font fills all twelve style keys of the entry from that font's faces by weight and slant;
// a user font's detail button then only shows its faces.
//
// Edits only the pending configuration. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KernwellTableViewController.h"
#include "fontengine/Font.h"

class FontViewController : public KernwellTableViewController {
 public:
  // initWithConfigKey:styleKey: `configKey` is "Base", a bundle identifier or "Keyboard";
  // `styleKey` one of the twelve style keys, "Font", or "AutoPair".
  FontViewController(std::string configKey, std::string styleKey);
  std::string className() const override { return "FontViewController"; }

  const std::string& configKey() const { return configKey_; }
  const std::string& styleKey() const { return styleKey_; }
  bool isAutoPair() const;

  // The base class's, then the table again.
  void viewWillAppear(bool animated) override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

  // The faces of `font` for the twelve style keys, in their order: empty when the font has no
  // face, else exactly twelve. Faces are sorted into an upright and an italic table by the
  // weight word they carry ("Bold.ttf", "Family-BoldItalic"); each style takes the face of
  // its weight, or the nearest one.
  static std::vector<std::string> getFontStylesNamesForFont(const Font& font);
  // The same mapping over a list of faces, in the order the font gives them.
  static std::vector<std::string> styleNamesForFaces(const std::vector<std::string>& faces);
  // The face of `table` (weight -> face) for `weight`: the face of that weight, else the
  // nearer of the nearest lighter and heavier faces (at equal distance the heavier from
  // weight 40 up, else the lighter); a table of one face gives it for every weight. nullopt
  // for an empty table or when no neighbour is found.
  static std::optional<std::string> getFontInPerWeight(const std::map<int, std::string>& table,
                                                       int weight);

 private:
  // The font of a row of section 1 or 2, or nullptr.
  std::shared_ptr<Font> fontAt(const kw::NSIndexPath& path) const;
  void resetStyle();
  // Fills the twelve style keys from `font`; false when the font has no face.
  bool autoPair(const Font& font);
  void pushFaces(const std::shared_ptr<Font>& font);

  std::string configKey_;
  std::string styleKey_;
};
