/*
 * Searches the device's system fonts folder for the token font and returns the text kept in its
 * custom sfnt table. CLSFontTokenRead walks the folder recursively with one FreeType library.
 * tokenOfFile opens each face of a file in turn, and tokenOfFace checks the PostScript name and
 * loads the table. CLSFontTokenFromTable then checks the version and length before cutting out the
 * text. The first token found ends the search.
 */
#include "crashreporter/setup/CLSFontToken.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/device/DeviceRoot.h"
#include "platform/fonts/UIFont.h"

namespace {

constexpr const char* kTokenFontName = "Durodezazar";
constexpr FT_ULong kTokenTable = FT_MAKE_TAG('C', 'R', 'S', 'H');
constexpr size_t kHeaderLength = 8;

uint32_t loadBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The token table of one face, when the face is the token font.
std::optional<std::string> tokenOfFace(FT_Face face) {
  const char* name = FT_Get_Postscript_Name(face);
  // Only a face whose PostScript name matches exactly is read; other faces and faces without a
  // name give nothing.
  if (name == nullptr || strcmp(name, kTokenFontName) != 0) return std::nullopt;
  FT_ULong length = 0;
  // The first call, with a null buffer, only reports the table's length; a missing or empty table
  // gives nothing.
  if (FT_Load_Sfnt_Table(face, kTokenTable, 0, nullptr, &length) != 0 || length == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(face, kTokenTable, 0, table.data(), &length) != 0) return std::nullopt;
  return CLSFontTokenFromTable(table.data(), table.size());
}

std::optional<std::string> tokenOfFile(FT_Library library, const std::string& path) {
  FT_Long faces = 1;
  for (FT_Long index = 0; index < faces; ++index) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0) return std::nullopt;
    // The face count is learned from face 0, so a collection of three faces is tried at indexes 0,
    // 1 and 2; a face that fails to open ends the search of that file.
    faces = face->num_faces;
    std::optional<std::string> token = tokenOfFace(face);
    FT_Done_Face(face);
    if (token) return token;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CLSFontTokenFromTable(const uint8_t* table, size_t length) {
  // A table must hold the whole 8-byte header and start with version 1.
  if (table == nullptr || length < kHeaderLength || loadBig32(table) != 1) return std::nullopt;
  const uint64_t textLength = loadBig32(table + 4);
  // The sum is taken in 64 bits, so a length near 2^32 cannot wrap. A 13-byte table passes with
  // length 5 and fails with length 6.
  if (kHeaderLength + textLength > length) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(table + kHeaderLength),
                     static_cast<size_t>(textLength));
}

std::optional<std::string> CLSFontTokenRead() {
  auto folder = kw::DeviceRoot::hostPath(kw::UIFont::kSystemFontsFolder);
  if (!folder) return std::nullopt;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  std::optional<std::string> token;
  std::error_code error;
  // Errors land in `error` instead of throwing; the first one ends the walk with whatever was
  // found so far.
  std::filesystem::recursive_directory_iterator files(folder.value(), error);
  for (; !error && files != std::filesystem::recursive_directory_iterator();
       files.increment(error)) {
    // Directories and other entries that are not regular files are skipped.
    if (!files->is_regular_file(error)) continue;
    token = tokenOfFile(library, files->path().string());
    if (token) break;
  }
  // Once init has succeeded, the library is released whether or not a token was found.
  FT_Done_FreeType(library);
  return token;
}
