// Font descriptors: what the platform's font manager reports about each face of a font file
// (its family name and PostScript name among others), read with FreeType. A collection
// (".ttc") gives one descriptor per face, in the order of its faces.
//
// Files are named by device path and resolved inside the device root; a link that leads out
// of it, a loop, something that is not a regular file or not a font gives no descriptors.
// Thread-safe: every call uses its own FreeType library instance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace kw {

// Attribute names of a descriptor, as the platform names them.
inline constexpr const char* kFontFamilyAttribute = "NSFontFamilyAttribute";
inline constexpr const char* kFontNameAttribute = "NSFontNameAttribute";
inline constexpr const char* kFontFaceAttribute = "NSFontFaceAttribute";

struct FontDescriptor {
  std::string familyName;      // the typographic family ("Helvetica Neue")
  std::string postScriptName;  // "HelveticaNeue-Bold"; "" when the face has none
  std::string styleName;       // "Bold"
  int64_t faceIndex = 0;       // index of the face within its file

  // The descriptor's attributes under the platform's names.
  Dictionary attributes() const;
};

// One descriptor per face of the font file at a device path; empty when the file cannot be
// read as a font.
std::vector<FontDescriptor> CTFontManagerCreateFontDescriptorsFromURL(std::string_view devicePath);

// The same for a file already mapped to the host (used by the family list's scan and by
// tools that read fonts outside any device root).
std::vector<FontDescriptor> fontDescriptorsOfHostFile(const std::string& hostPath);

}  // namespace kw
