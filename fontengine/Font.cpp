/*
 * Derives a font entry's fullname, display name and main file path from a table indexed by type
 * code. Codes 0-9 each give a subfolder of the user fonts folder, a display suffix and main-file
 * candidates. Codes beyond the table give an empty folder and an empty suffix.
 */
#include "fontengine/Font.h"

#include <array>
#include <string_view>

#include "platform/device/FileManager.h"

namespace {

using namespace fontengine;

struct TypeInfo {
  std::string_view subfolder;  // below VoZorez2, without slashes; "" for the root itself
  std::string_view suffix;
  // Main file candidates, asked in order; the last is taken without a check.
  std::array<std::string_view, 3> mainFiles;
};

// Indexed by type code, so row order must follow FontType. Shorter candidate lists are padded with
// empty views, which end the search.
constexpr std::array<TypeInfo, 10> kTypes = {{
    {"", "", {"Keycaps.ttc", "Georgia.ttf", "Helvetica.ttc"}},
    {"Arabic", " (Arabic)", {"GeezaPro.ttf"}},
    {"CK", " (Chinese)", {"STHeiti-Light.ttc"}},
    {"Hebrew", " (Hebrew)", {"ArialHB.ttc"}},
    {"Japanese", " (Japanese)", {"HiraginoKakuGothicW1.ttc"}},
    {"Khmer", " (Khmer)", {"KhmerSangamMN.ttf"}},
    {"Thai", " (Thai)", {"Thonburi.ttc"}},
    {"Emoji", " (Emoji)", {"AppleColorEmoji@2x.ttf", "AppleColorEmoji.ttf"}},
    {"Unported", "", {}},
    {"Korean", " (Korean)", {"AppleSDGothic.otf"}},
}};

// Appends one path component the way the platform does: exactly one slash between.
std::string appendingPathComponent(std::string path, std::string_view component) {
  if (path.empty()) return std::string(component);
  if (path.back() != '/') path += '/';
  path += component;
  return path;
}

}  // namespace

Font::Font(std::string name, uint64_t type) : name_(std::move(name)), type_(type) {
  fullname_ = name_;
  if (type_ != kFontTypeUnported) fullname_ += ".font";
  displayName_ = name_ + getTypeDescription();
  // Computed last because it reads fullname_ and type_. For types 10 and 11 the folder is empty,
  // so the result is just fullname, e.g. "Name.font".
  mainFileFullpath_ = getMainFileFullpath();
}

std::string Font::getPathFromType(uint64_t type) {
  if (type >= kTypes.size()) return "";
  std::string folder(kUserFontsFolder);
  folder.pop_back();  // a file URL's path carries no trailing slash
  if (!kTypes[type].subfolder.empty())
    folder = appendingPathComponent(folder, kTypes[type].subfolder);
  return folder;
}

std::string Font::getTypeDescription() const {
  return type_ < kTypes.size() ? std::string(kTypes[type_].suffix) : std::string();
}

std::string Font::getMainFileFullpath() const {
  std::string fontFolder = appendingPathComponent(getPathFromType(type_), fullname_);
  if (type_ >= kTypes.size() || type_ == kFontTypeUnported) return fontFolder;
  std::string candidate;
  for (std::string_view file : kTypes[type_].mainFiles) {
    if (file.empty()) break;
    candidate = appendingPathComponent(fontFolder, file);
    if (kw::FileManager::fileExists(candidate)) break;
  }
  return candidate;
}
