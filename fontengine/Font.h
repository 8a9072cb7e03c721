// Font: one entry of a font list. A user font folder ("Name.font") of a script folder, an
// unported single font file, a Tweak Mode font, a system font family or the restore entry
// "Kernwell Backup". The main file path is computed once, at creation, from what the file
// system holds then. Main thread only, like every list that holds fonts.
#pragma once

#include <cstdint>
#include <string>

#include "fontengine/FontModel.h"

class Font {
 public:
  // Sets name and type, then fullname (name + ".font", the name itself for type 8), the
  // display name (name + the type's suffix) and the main file path.
  Font(std::string name, uint64_t type);

  // The folder of a font type, as a path without trailing slash
  // ("/private/var/mobile/Library/VoZorez2/CK"); "" for codes above 9.
  static std::string getPathFromType(uint64_t type);

  // The display suffix of this font's type (" (Chinese)"); "" for 0, 8 and codes above 9.
  std::string getTypeDescription() const;

  // The main file of the font: for types 0-7 and 9 the type's main file inside the font's
  // folder (the first candidate that exists, else the last one unchecked); for every other
  // code the type's folder with fullname appended.
  std::string getMainFileFullpath() const;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  uint64_t type() const { return type_; }
  void setType(uint64_t type) { type_ = type; }
  const std::string& fullname() const { return fullname_; }
  void setFullname(std::string fullname) { fullname_ = std::move(fullname); }
  const std::string& displayName() const { return displayName_; }
  void setDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
  const std::string& mainFileFullpath() const { return mainFileFullpath_; }
  void setMainFileFullpath(std::string path) { mainFileFullpath_ = std::move(path); }

 private:
  std::string name_;
  uint64_t type_ = 0;
  std::string fullname_;
  std::string displayName_;
  std::string mainFileFullpath_;
};
