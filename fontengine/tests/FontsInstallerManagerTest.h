// The fixture of the installer's and file utilities' tests: a fresh device root with real
// font files made by tools/make-font.py, readable texts for every "TXT_" key, and an
// application whose home-screen restart is recorded instead of ending the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FontEngineTest.h"
#include "fontengine/FontModel.h"
#include "platform/testing/ImmutableFolder.h"
#include "platform/uikit/UIAlertView.h"

// A font file to make: every face is a DejaVu face renamed.
struct FontRecipe {
  std::string family;
  std::string postScriptName;
  std::string source = "DejaVuSans.ttf";
  bool keyboardFaces = false;  // the collection of the eight keyboard faces instead
  size_t pad = 0;              // extra bytes, for large files
};

class FontsInstallerManagerTest : public FontEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes each font at its device path. Files are made once per recipe and kept in a cache
  // shared by the test processes, then copied.
  void placeFonts(const std::vector<std::pair<std::string, FontRecipe>>& fonts) const;

  // The slot's files for the current device profile.
  static fontengine::Slot slot(size_t index);
  // A stock system font for every file of the given slots, in "/System/Library/Fonts/Cache/".
  void installStockFonts(const std::vector<size_t>& slots) const;
  // The stock recipe of one file of a slot.
  static FontRecipe stockRecipe(const fontengine::SlotFile& file);
  // The user font `name` for a slot, in the folder the installer reads for its type, holding
  // the given files (all of the slot's files when empty), each with the family it needs.
  void installUserFont(size_t slotIndex, std::string_view name,
                       std::vector<std::string> files = {}) const;
  static FontRecipe userRecipe(std::string_view name, const fontengine::SlotFile& file);
  // The device path of a user font's file as the installer looks for it.
  static std::string userFontPath(size_t slotIndex, std::string_view name, std::string_view file);

  // A file's fingerprint for comparisons: its first face's family and PostScript names, its
  // size and a hash of its bytes; "(absent)" when it cannot be read.
  static std::string fingerprint(const std::filesystem::path& hostFile);
  std::string contents(std::string_view devicePath) const;
  // The fingerprint of the font a recipe makes, and its bytes.
  std::string bytesOf(const FontRecipe& recipe, bool collection) const;
  std::string rawBytesOf(const FontRecipe& recipe, bool collection) const;

  // Twelve "skip" entries with the given slots set.
  static std::vector<std::string> pending(const std::vector<std::pair<size_t, std::string>>& set);

  // The alert on top, or null.
  static std::shared_ptr<kw::UIAlertView> topAlert();
  // Presses a button of the top alert and runs the main run loop until its delegate heard.
  void press(int64_t buttonIndex);

  // Keeps a folder's entries as they are until `thawFolders` or the end of the test: nothing
  // in it can be created, replaced or removed, for the test's thread (the main one) and root
  // included (kw::testing::ImmutableFolder).
  void freezeFolder(std::string_view devicePath);
  void thawFolders();

  // The restarts of the home screen that would have ended the application.
  std::vector<std::string> respringsSeen() const { return *resprings_; }

  static std::string systemFile(std::string_view name) {
    return std::string(fontengine::kSystemFontCacheFolder) + std::string(name);
  }

 private:
  std::shared_ptr<std::vector<std::string>> resprings_ =
      std::make_shared<std::vector<std::string>>();
  std::vector<std::unique_ptr<kw::testing::ImmutableFolder>> frozen_;
};
