/*
 * Answers the family and face-name queries by scanning every file below the system fonts folder
 * with a .ttf, .otf or .ttc extension, in any letter case, and reading its face descriptors. Names
 * are collected into sorted sets, which drop duplicates. Each call rescans the folder and caches
 * nothing.
 */
#include "platform/fonts/UIFont.h"

#include <algorithm>
#include <set>

#include "platform/device/FileManager.h"
#include "platform/fonts/FontDescriptor.h"
#include "platform/text/Ascii.h"

namespace kw {
namespace {

bool hasFontExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  // The dot must lie in the last path component: in "a.d/font" a '/' follows the dot, so there is
  // no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  const std::string_view extension = path.substr(dot + 1);
  return ascii::equalsIgnoringCase(extension, "ttf") ||
         ascii::equalsIgnoringCase(extension, "otf") || ascii::equalsIgnoringCase(extension, "ttc");
}

// Every descriptor of every font file below the system fonts folder.
std::vector<FontDescriptor> installedDescriptors() {
  std::vector<FontDescriptor> all;
  Result<std::vector<std::string>> subpaths =
      FileManager::subpathsOfDirectory(UIFont::kSystemFontsFolder);
  // A folder that cannot be listed gives no descriptors, so both queries answer empty.
  if (!subpaths.ok()) return all;
  for (const std::string& subpath : subpaths.value()) {
    if (!hasFontExtension(subpath)) continue;
    std::vector<FontDescriptor> descriptors = CTFontManagerCreateFontDescriptorsFromURL(
        std::string(UIFont::kSystemFontsFolder) + subpath);
    all.insert(all.end(), descriptors.begin(), descriptors.end());
  }
  return all;
}

}  // namespace

std::vector<std::string> UIFont::familyNames() {
  std::set<std::string> families;
  for (const FontDescriptor& descriptor : installedDescriptors()) {
    if (!descriptor.familyName.empty()) families.insert(descriptor.familyName);
  }
  return {families.begin(), families.end()};
}

std::vector<std::string> UIFont::fontNamesForFamilyName(std::string_view familyName) {
  std::set<std::string> names;
  for (const FontDescriptor& descriptor : installedDescriptors()) {
    // Faces without a PostScript name are skipped, so a family whose faces all lack one is listed
    // by familyNames but answers empty here.
    if (descriptor.familyName == familyName && !descriptor.postScriptName.empty()) {
      names.insert(descriptor.postScriptName);
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace kw
