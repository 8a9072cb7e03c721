#include "platform/fonts/FontDescriptor.h"

#include <filesystem>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/device/DeviceRoot.h"

namespace kw {
namespace {

// A collection larger than this is not a font the platform would load; the bound keeps a
// damaged header from making us open millions of faces.
constexpr FT_Long kMaxFaces = 1024;

struct LibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<FT_LibraryRec_, LibraryDeleter>;
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

FacePtr openFace(FT_Library library, const std::string& path, FT_Long index) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), index, &face) != 0) return nullptr;
  return FacePtr(face);
}

std::string textOrEmpty(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

Dictionary FontDescriptor::attributes() const {
  return dict({{kFontFamilyAttribute, familyName},
               {kFontNameAttribute, postScriptName},
               {kFontFaceAttribute, styleName}});
}

std::vector<FontDescriptor> fontDescriptorsOfHostFile(const std::string& hostPath) {
  std::error_code error;
  // Only regular files: FreeType would block on a pipe and fail slowly on a device.
  if (!std::filesystem::is_regular_file(hostPath, error)) return {};
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) return {};
  LibraryPtr library(raw);

  FacePtr first = openFace(library.get(), hostPath, 0);
  if (!first) return {};
  const FT_Long faceCount = std::min<FT_Long>(std::max<FT_Long>(first->num_faces, 1), kMaxFaces);

  std::vector<FontDescriptor> descriptors;
  for (FT_Long index = 0; index < faceCount; ++index) {
    FacePtr face = index == 0 ? std::move(first) : openFace(library.get(), hostPath, index);
    if (!face) continue;  // a damaged face of a collection hides only itself
    descriptors.push_back(FontDescriptor{textOrEmpty(face->family_name),
                                         textOrEmpty(FT_Get_Postscript_Name(face.get())),
                                         textOrEmpty(face->style_name), index});
  }
  return descriptors;
}

std::vector<FontDescriptor> CTFontManagerCreateFontDescriptorsFromURL(std::string_view devicePath) {
  Result<std::filesystem::path> host = DeviceRoot::hostPath(devicePath);
  if (!host.ok()) return {};
  return fontDescriptorsOfHostFile(host.value().string());
}

}  // namespace kw
