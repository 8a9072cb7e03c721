/*
 * Gives every installer test a bundle of readable texts, a termination handler that records
 * home-screen restarts, and, at the end, fresh installer, utilities, alert and application
 * singletons. Real font files are built by an external Python tool from recipes; makeMissing runs
 * it once for every recipe not yet in a cache folder shared across test processes, and placeFonts
 * then copies the cached files to device paths. Fingerprints made of the first face's names, the
 * size and a byte hash let tests compare file contents. Slot, path and configuration helpers
 * derive their answers from the slot table for the current device profile.
 */
#include "FontsInstallerManagerTest.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "fontengine/Font.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/Utilities.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/MainBundle.h"
#include "platform/fonts/FontDescriptor.h"
#include "platform/process/Process.h"
#include "platform/testing/Spin.h"
#include "platform/testing/TemporaryFolder.h"
#include "platform/uikit/UIApplication.h"

namespace fs = std::filesystem;

namespace {

// Every text names its key, and each format shows its argument.
constexpr const char* kTexts = R"("TXT_CONFIRM_RESPRING" = "Respring?";
"TXT_NO" = "No";
"TXT_YES" = "Yes";
"TXT_CANCEL" = "Cancel";
"TXT_CONTINUE" = "Continue";
"TXT_OK" = "OK";
"TXT_APPLY_ERRORS" = "Errors:";
"TXT_PARTIAL_ERROR_1" = "Some files fail:";
"TXT_PARTIAL_ERROR_2" = "Continue anyway?";
"TXT_ACCESSIBILITY_BOLD_WARNING" = "Turn off bold text.";
"TXT_FILE_DOES_NOT_EXIST" = "missing %@";
"TXT_FONT_IS_NOT_VALID" = "not valid %@";
"TXT_FILE_CANNOT_BE_REMOVED" = "cannot remove %@";
"TXT_FILE_CANNOT_BE_BACKED_UP" = "cannot back up %@";
"TXT_FILE_CANNOT_BE_COPIED" = "cannot copy %@";
"TXT_FILE_CANNOT_BE_RESTORED" = "cannot restore %@";
"TXT_CONFIGURATION_CANNOT_BE_SAVED" = "cannot save the configuration";
"TXT_APPLIED_NOT_RECORDED" = "Applied, not recorded:";
"TXT_STATE_FILE_CANNOT_BE_WRITTEN" = "cannot record in %@";
)";

// Wraps the text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Escapes only double quotes and backslashes, so a"b becomes "a\"b".
std::string jsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Bump when the tool's output changes, so that older cached files are not used.
constexpr const char* kCacheVersion = "1";

// The folder sits in a temporary folder shared by test processes, so a file one process makes is
// reused by the others.
fs::path cacheFolder() {
  return kw::testing::sharedTemporaryFolder() / "kernwell-test-fonts";
}

// The key joins the cache version, family, PostScript name, source, keyboard flag and pad with "|"
// and is hashed to hex. The collection flag only picks the extension, so one recipe can be cached
// both as ".ttf" and as ".ttc".
fs::path cachedFile(const FontRecipe& recipe, bool collection) {
  std::string key = std::string(kCacheVersion) + "|" + recipe.family + "|" + recipe.postScriptName +
                    "|" + recipe.source + "|" + (recipe.keyboardFaces ? "k" : "-") + "|" +
                    std::to_string(recipe.pad);
  std::ostringstream name;
  name << std::hex << std::hash<std::string>{}(key) << (collection ? ".ttc" : ".ttf");
  return cacheFolder() / name.str();
}

// PostScript names hold no blanks.
std::string postScriptName(std::string name) {
  // Removes every space: "Stock" + "Apple Color Emoji" gives "StockAppleColorEmoji".
  std::erase(name, ' ');
  return name;
}

// Decided by the extension alone; placeFonts also treats keyboard recipes as collections.
bool isCollectionPath(std::string_view path) {
  return path.ends_with(".ttc");
}

// Makes every missing cached font in one run of the tool.
void makeMissing(const std::vector<std::pair<FontRecipe, bool>>& recipes) {
  // Builds a JSON array with one object per missing file: its cache path, its pad, and its faces,
  // each face a triple of source file, family and PostScript name. Files already in the cache are
  // left out.
  std::string manifest = "[";
  bool any = false;
  for (const auto& [recipe, collection] : recipes) {
    fs::path file = cachedFile(recipe, collection);
    std::error_code ignored;
    if (fs::exists(file, ignored)) continue;
    // `any` places commas between objects and tells, after the loop, whether the tool has anything
    // to make.
    if (any) manifest += ",";
    any = true;
    manifest += "{\"path\":" + jsonQuoted(file.string()) +
                ",\"pad\":" + std::to_string(recipe.pad) + ",\"faces\":[";
    // A keyboard recipe makes eight faces, all from the same source and family, named with these
    // fixed names instead of the recipe's own PostScript name.
    if (recipe.keyboardFaces) {
      const char* faces[] = {".Keycaps-Keys",   ".KeycapsA-Keys",   ".KeycapsB-Keys",
                             ".Keycaps-Popups", ".KeycapsA-Popups", ".KeycapsB-Popups",
                             ".Keycaps-Light",  ".Keycaps-Thin"};
      for (size_t i = 0; i < std::size(faces); ++i) {
        manifest += std::string(i ? "," : "") + "[" + jsonQuoted(recipe.source) + "," +
                    jsonQuoted(recipe.family) + "," + jsonQuoted(faces[i]) + "]";
      }
    } else {
      manifest += "[" + jsonQuoted(recipe.source) + "," + jsonQuoted(recipe.family) + "," +
                  jsonQuoted(recipe.postScriptName) + "]";
    }
    manifest += "]}";
  }
  manifest += "]";
  // Returns before creating the folder or running the tool when every file is already cached.
  if (!any) return;
  fs::create_directories(cacheFolder());
  // The process id in the name keeps test processes that share the cache folder from overwriting
  // each other's manifests.
  std::string manifestPath =
      (cacheFolder() / ("manifest-" + std::to_string(::getpid()) + ".json")).string();
  {
    // The stream closes at the end of this block, flushing the manifest before the tool reads it.
    std::ofstream out(manifestPath);
    out << manifest;
  }
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  // A fatal assertion here ends only makeMissing, recording the failure on the running test.
  ASSERT_NE(source, nullptr) << "KERNWELL_SOURCE_DIR names the repository";
  std::string command = "/usr/bin/python3 " +
                        shellQuoted(std::string(source) + "/tools/make-font.py") + " --manifest " +
                        shellQuoted(manifestPath);
  // A nonzero exit status fails the test and shows the command; the manifest is removed only after
  // the tool succeeds.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove(manifestPath);
}

}  // namespace

void FontsInstallerManagerTest::freezeFolder(std::string_view devicePath) {
  // Each ImmutableFolder is kept alive in frozen_ for as long as its folder must stay unchanged;
  // one that cannot hold the folder fails the test with its reason.
  frozen_.push_back(std::make_unique<kw::testing::ImmutableFolder>(hostPath(devicePath)));
  ASSERT_TRUE(frozen_.back()->kept())
      << "cannot keep " << hostPath(devicePath) << " as it is: " << frozen_.back()->why();
}

void FontsInstallerManagerTest::thawFolders() {
  // The last first: each may have taken capabilities of the thread that the earlier ones need.
  while (!frozen_.empty()) frozen_.pop_back();
}

void FontsInstallerManagerTest::SetUp() {
  // The base SetUp runs first, because the bundle is written under its root().
  FontEngineTest::SetUp();
  fs::path bundle = root() / "TestBundle";
  fs::create_directories(bundle / "en.lproj");
  std::ofstream(bundle / "en.lproj" / "Localizable.strings") << kTexts;
  kw::MainBundle::setBundlePath(bundle);
  // The lambda captures a copy of the shared pointer, not `this`, and shares ownership of the
  // vector that respringsSeen reads.
  auto resprings = resprings_;
  kw::setTerminationHandler(
      [resprings](const std::string& reason) { resprings->push_back(reason); });
  kw::UIApplication::resetForTesting();
  kw::UIAlertView::resetForTesting();
}

void FontsInstallerManagerTest::TearDown() {
  // Thawing comes first, so that the entries of frozen folders can be changed again before the
  // singletons are reset and the base TearDown runs.
  thawFolders();
  fontengine::setFileStepObserverForTesting({});
  FontsInstallerManager::resetForTesting();
  Utilities::resetForTesting();
  kw::UIAlertView::resetForTesting();
  kw::UIApplication::resetForTesting();
  kw::setTerminationHandler({});
  kw::MainBundle::setBundlePath({});
  FontEngineTest::TearDown();
}

void FontsInstallerManagerTest::placeFonts(
    const std::vector<std::pair<std::string, FontRecipe>>& fonts) const {
  std::vector<std::pair<FontRecipe, bool>> recipes;
  for (const auto& [path, recipe] : fonts) {
    recipes.emplace_back(recipe, isCollectionPath(path) || recipe.keyboardFaces);
  }
  makeMissing(recipes);
  for (const auto& [path, recipe] : fonts) {
    fs::path destination = hostPath(path);
    fs::create_directories(destination.parent_path());
    fs::copy_file(cachedFile(recipe, isCollectionPath(path) || recipe.keyboardFaces), destination,
                  fs::copy_options::overwrite_existing);
  }
}

fontengine::Slot FontsInstallerManagerTest::slot(size_t index) {
  // The profile is read on every call, so a setProfile during a test changes the files a slot
  // lists.
  kw::DeviceProfile profile = kw::DeviceProfile::current();
  return fontengine::slotAt(index, {profile.model, profile.systemVersion});
}

FontRecipe FontsInstallerManagerTest::stockRecipe(const fontengine::SlotFile& file) {
  // The family is the slot file's expected family, and the source is DejaVuSerif, so stock files
  // differ in bytes from user files made from DejaVuSans.
  return FontRecipe{file.expectedFamily, postScriptName("Stock" + file.expectedFamily),
                    "DejaVuSerif.ttf"};
}

FontRecipe FontsInstallerManagerTest::userRecipe(std::string_view name,
                                                 const fontengine::SlotFile& file) {
  // For "Kill" and a file expecting "Heiti" this gives the family "Heiti Kill" and the PostScript
  // name "UserKill", with the default DejaVuSans source.
  return FontRecipe{file.expectedFamily + " " + std::string(name),
                    postScriptName("User" + std::string(name))};
}

void FontsInstallerManagerTest::installStockFonts(const std::vector<size_t>& slots) const {
  std::vector<std::pair<std::string, FontRecipe>> fonts;
  for (size_t index : slots) {
    for (const fontengine::SlotFile& file : slot(index).files) {
      // Every stock file of every listed slot goes to its system cache path, and all are made in
      // one placeFonts call.
      fonts.emplace_back(systemFile(file.fileName), stockRecipe(file));
    }
  }
  placeFonts(fonts);
}

std::string FontsInstallerManagerTest::userFontPath(size_t slotIndex, std::string_view name,
                                                    std::string_view file) {
  uint64_t type = slot(slotIndex).fontType;
  // Basic-type fonts live in kUserFontsFolder, and other types in their type's folder with a slash
  // added. For example, slot 5 (type 2) with "Kill" and "STHeiti-Light.ttc" gives the CK folder +
  // "/Kill.font/STHeiti-Light.ttc".
  std::string folder = type == fontengine::kFontTypeBasic
                           ? std::string(fontengine::kUserFontsFolder)
                           : Font::getPathFromType(type) + "/";
  return folder + std::string(name) + ".font/" + std::string(file);
}

void FontsInstallerManagerTest::installUserFont(size_t slotIndex, std::string_view name,
                                                std::vector<std::string> files) const {
  std::vector<std::pair<std::string, FontRecipe>> fonts;
  for (const fontengine::SlotFile& file : slot(slotIndex).files) {
    // With a nonempty list, slot files not named in it are skipped; listed names that the slot
    // lacks are never placed.
    if (!files.empty() && std::find(files.begin(), files.end(), file.fileName) == files.end()) {
      continue;
    }
    fonts.emplace_back(userFontPath(slotIndex, name, file.fileName), userRecipe(name, file));
  }
  placeFonts(fonts);
}

std::string FontsInstallerManagerTest::fingerprint(const fs::path& hostFile) {
  // Read in one piece at the file's size: the kill tests take thousands of fingerprints of
  // fonts several megabytes long, and a growing stream copied each one several times over.
  std::ifstream in(hostFile, std::ios::binary | std::ios::ate);
  // A file that cannot be opened reads as "(absent)", the text the tests compare against to tell
  // that a file is missing.
  if (!in) return "(absent)";
  // Opening at the end (ate) makes tellg give the size; the read then starts again from the
  // beginning.
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Shrinks the buffer to the bytes actually read, so a file shorter than its reported size is
  // hashed as read.
  bytes.resize(static_cast<size_t>(in.gcount()));
  std::vector<kw::FontDescriptor> faces = kw::fontDescriptorsOfHostFile(hostFile.string());
  std::ostringstream out;
  // A file with no readable face still gets its size and hash, after "(no font)".
  out << (faces.empty() ? std::string("(no font)")
                        : faces.front().familyName + "/" + faces.front().postScriptName)
      << " " << bytes.size() << " bytes #" << std::hex << std::hash<std::string>{}(bytes);
  return out.str();
}

std::string FontsInstallerManagerTest::contents(std::string_view devicePath) const {
  return fingerprint(hostPath(devicePath));
}

std::string FontsInstallerManagerTest::bytesOf(const FontRecipe& recipe, bool collection) const {
  // Makes the recipe's file if it is not cached, then fingerprints the cached copy, so that it
  // compares equal to the contents() of a placed copy.
  makeMissing({{recipe, collection}});
  return fingerprint(cachedFile(recipe, collection));
}

std::string FontsInstallerManagerTest::rawBytesOf(const FontRecipe& recipe, bool collection) const {
  makeMissing({{recipe, collection}});
  // Returns the file's bytes whole, with no names or hash.
  std::ifstream in(cachedFile(recipe, collection), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> FontsInstallerManagerTest::pending(
    const std::vector<std::pair<size_t, std::string>>& set) {
  // Every slot starts as kSkip, so only the listed slots change; a later pair for the same index
  // overrides an earlier one.
  std::vector<std::string> config(fontengine::kSlotCount, std::string(fontengine::kSkip));
  for (const auto& [index, value] : set) config[index] = value;
  return config;
}

std::shared_ptr<kw::UIAlertView> FontsInstallerManagerTest::topAlert() {
  auto alerts = kw::UIAlertView::visibleAlerts();
  // The last visible alert counts as the top one.
  return alerts.empty() ? nullptr : alerts.back();
}

void FontsInstallerManagerTest::press(int64_t buttonIndex) {
  auto alert = topAlert();
  // Fails the test when no alert is shown or the button press is refused, then runs the main loop
  // until the alert is hidden.
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(alert->pressButtonAtIndex(buttonIndex));
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !alert->isVisible(); }));
}
