// The platform's list of installed font families and of the faces of each, as the font
// system reports them: built from the font files really present under
// "/System/Library/Fonts/" (at any depth) in the device root, read with FreeType.
//
// The list is read afresh on every call (the system's fonts change only when Kernwell
// replaces them, and then the home screen restarts). Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw {

class UIFont {
 public:
  // The folder scanned for font files.
  static constexpr const char* kSystemFontsFolder = "/System/Library/Fonts/";

  // Every family name of the installed fonts, once each, sorted.
  static std::vector<std::string> familyNames();
  // The PostScript names of the faces of one family, once each, sorted; empty for an
  // unknown family.
  static std::vector<std::string> fontNamesForFamilyName(std::string_view familyName);
};

}  // namespace kw
