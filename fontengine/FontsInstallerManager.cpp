#include "fontengine/FontsInstallerManager.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>

#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/RespringViewController.h"
#include "fontengine/Utilities.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/fonts/FontDescriptor.h"
#include "platform/foundation/Format.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace {

using namespace fontengine;

constexpr std::string_view kAlertTitle = "Kernwell";
// Far more than every error text of one pass together.
constexpr uint64_t kMaxApplyErrorsBytes = 1024 * 1024;
// The first line of the kept errors of a pass that applied some slots all the same: the key
// of the heading that the check pass gives the same case. Without it they are headed as errors
// of a pass that applied nothing.
constexpr std::string_view kPartlyAppliedHeading = "TXT_PARTIAL_ERROR_1";

// The faces that the keyboard of newer phones loads from "Keycaps.ttc" by PostScript name.
constexpr std::string_view kKeyboardFaces[] = {
    ".Keycaps-Keys",    ".KeycapsA-Keys",   ".KeycapsB-Keys", ".Keycaps-Popups",
    ".KeycapsA-Popups", ".KeycapsB-Popups", ".Keycaps-Light", ".Keycaps-Thin",
};

std::string text(std::string_view key) {
  return kw::localized(key);
}

// A localised text used as a format with its one string argument.
std::string textWith(std::string_view key, std::string_view argument) {
  return kw::format(text(key), argument);
}

bool itemExists(std::string_view path) {
  return kw::FileManager::attributesOfItem(path).ok();
}

// The folder of a font type as the installer reads it: the script folders for types 1-7 and
// 9, the "VoZorez2" root for everything else.
std::string installerFolderOfType(int32_t type) {
  if (type >= 1 && type <= 9 && type != static_cast<int32_t>(kFontTypeUnported)) {
    return Font::getPathFromType(static_cast<uint64_t>(type)) + "/";
  }
  return std::string(kUserFontsFolder);
}

bool keyboardFacesAreNeeded(std::string_view name) {
  if (name != "Keycaps.ttc") return false;
  kw::DeviceProfile profile = kw::DeviceProfile::current();
  if (!isSystemVersionFrom8On(profile.systemVersion)) return false;
  std::string platform = DataProvider::dataProvider()->platform();
  return platform == "iPhone7,1" || platform == "iPhone7,2" || profile.model == "iPhone Simulator";
}

bool holdsKeyboardFaces(const std::string& path) {
  std::vector<kw::FontDescriptor> descriptors = kw::CTFontManagerCreateFontDescriptorsFromURL(path);
  if (descriptors.empty()) return false;
  std::set<std::string> names;
  for (const kw::FontDescriptor& descriptor : descriptors) names.insert(descriptor.postScriptName);
  for (std::string_view face : kKeyboardFaces) {
    if (!names.contains(std::string(face))) return false;
  }
  return true;
}

// True when the stock state of a system file is kept: the system had no such file, or its
// one-time stock copy is there (taken now if it is not).
bool stockStateIsKept(std::string_view name) {
  if (PersistentDataManager::persistentDataManager()->isOriginalFontAbsent(name)) return true;
  Utilities::utilities()->backupOriginalFont(name);
  return isWholeStockCopy(std::string(kOriginalFontsFolder) + std::string(name));
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream stream{std::string(text)};
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace

constinit kw::Singleton<FontsInstallerManager> FontsInstallerManager::shared_({
    .make = [] { return std::shared_ptr<FontsInstallerManager>(new FontsInstallerManager()); },
    .didMake =
        [](FontsInstallerManager& installer) {
          if (!kw::FileManager::fileExists(kApplyErrorsPath)) return;
          // Shown once the launch is over, above the application's first screen.
          kw::DispatchQueue::main()->async([weak = installer.weak_from_this()] {
            if (auto installer = weak.lock()) installer->showErrorsOfLastApply();
          });
        },
});

bool FontsInstallerManager::applyFontsArray(const std::vector<std::string>& fonts,
                                            bool suppressOptionalMissingFilesErrors) {
  if (fonts.size() != kSlotCount) return false;
  fontsToApply_ = fonts;
  suppressOptionalMissingFilesErrors_ = suppressOptionalMissingFilesErrors;
  showConfirmationAlert();
  return true;
}

void FontsInstallerManager::showAlert(int64_t tag, const std::string& message,
                                      std::vector<std::string> buttons) {
  std::string cancel = buttons.front();
  buttons.erase(buttons.begin());
  auto alert = std::make_shared<kw::UIAlertView>(std::string(kAlertTitle), message,
                                                 shared_from_this(), cancel, buttons);
  alert->setTag(tag);
  alert->show();
}

void FontsInstallerManager::showConfirmationAlert() {
  showAlert(kInstallerAlertConfirm, text("TXT_CONFIRM_RESPRING"),
            {text("TXT_NO"), text("TXT_YES")});
}

void FontsInstallerManager::alertViewDidDismissWithButtonIndex(
    const std::shared_ptr<kw::UIAlertView>& alert, int64_t buttonIndex) {
  if (!alert || buttonIndex != 1) return;
  if (alert->tag() == kInstallerAlertConfirm) {
    afterConfirmation();
  } else if (alert->tag() == kInstallerAlertPartialErrors) {
    goAheadIfRecordable();
  }
}

void FontsInstallerManager::afterConfirmation() {
  const bool changed = applyFonts(true);
  checkPassErrors_ = errors_;
  if (errors_.empty() && !showAccessibilityBoldWarning_) {
    goAheadIfRecordable();
  } else if (changed) {
    showAlert(kInstallerAlertPartialErrors, partialErrorMessage(),
              {text("TXT_CANCEL"), text("TXT_CONTINUE")});
  } else {
    showAlert(kInstallerAlertErrors, kw::format("%@\n\n%@", text("TXT_APPLY_ERRORS"), errors_),
              {text("TXT_OK")});
  }
}

std::string FontsInstallerManager::partialErrorMessage() const {
  if (errors_.empty()) return kw::format("\n%@", text("TXT_ACCESSIBILITY_BOLD_WARNING"));
  if (!showAccessibilityBoldWarning_) {
    return kw::format("%@\n\n%@\n%@", text("TXT_PARTIAL_ERROR_1"), errors_,
                      text("TXT_PARTIAL_ERROR_2"));
  }
  return kw::format("%@\n\n%@\n%@\n\n%@", text("TXT_PARTIAL_ERROR_1"), errors_,
                    text("TXT_PARTIAL_ERROR_2"), text("TXT_ACCESSIBILITY_BOLD_WARNING"));
}

void FontsInstallerManager::goAheadIfRecordable() {
  // Fonts replaced without their record would show the check mark on the wrong font, and a
  // later apply would take the user's font for the stock one: nothing moves unless the state
  // file can be written now.
  if (PersistentDataManager::persistentDataManager()->writePlist(kStateFilePath)) {
    goToRespringScreen();
    return;
  }
  errors_ = textWith("TXT_STATE_FILE_CANNOT_BE_WRITTEN", kStateFilePath) + "\n";
  showAlert(kInstallerAlertErrors, kw::format("%@\n\n%@", text("TXT_APPLY_ERRORS"), errors_),
            {text("TXT_OK")});
}

void FontsInstallerManager::goToRespringScreen() {
  std::shared_ptr<kw::UIWindow> window;
  auto application = kw::UIApplication::sharedApplication();
  if (auto owner = std::dynamic_pointer_cast<MainWindowOwner>(application->delegate())) {
    window = owner->mainWindow();
  }
  if (!window) window = application->keyWindow();
  if (!window) window = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
  // The screen's appearance runs the apply, so the window must be on screen.
  if (!window->isKeyWindow() || window->isHidden()) window->makeKeyAndVisible();
  window->setRootViewController(std::make_shared<RespringViewController>());
}

bool FontsInstallerManager::applyFonts(bool checkOnly) {
  errors_.clear();
  showAccessibilityBoldWarning_ = false;
  bool changed = false;
  auto persistent = PersistentDataManager::persistentDataManager();
  std::vector<std::string> newConfig = persistent->appliedConfig();
  const kw::DeviceProfile profile = kw::DeviceProfile::current();
  const SlotContext context{profile.model, profile.systemVersion};

  // Every file is checked and, in a real pass, written whole beside its system file first;
  // the copies are then flushed together and only then renamed into place, so the disk sees
  // one batch and every system font stays old or new, whole, whatever stops the run.
  const size_t slots = std::min(kSlotCount, fontsToApply_.size());
  if (!checkOnly && !recordBeforeFilesMove(context)) {
    // Nothing has moved, and nothing will.
    appendError(textWith("TXT_STATE_FILE_CANNOT_BE_WRITTEN", kStateFilePath));
    keepUnforeseenErrors(false);
    return false;
  }
  std::vector<Slot> slotOf(slots);
  std::vector<std::vector<std::string>> results(slots);
  for (size_t index = 0; index < slots; ++index) {
    if (fontsToApply_[index] == kSkip) continue;
    slotOf[index] = slotAt(index, context);
    results[index] = replaceSlotFiles(slotOf[index], fontsToApply_[index], checkOnly);
  }
  finishStagedInstalls();

  for (size_t index = 0; index < slots; ++index) {
    const std::string& value = fontsToApply_[index];
    if (value == kSkip) continue;
    // A slot changes, and takes its new value, as soon as one of its files succeeds.
    if (reportSlot(slotOf[index], value, results[index], changed)) {
      newConfig[index] = value;
      changed = true;
    }
  }

  if (!checkOnly) {
    // Should this save fail, the record written before the files moved stays, and the next
    // start settles it against what the files hold.
    persistent->saveAppliedConfig(newConfig);
    Utilities::utilities()->removeCaches();
    keepUnforeseenErrors(changed);
  }
  return changed;
}

bool FontsInstallerManager::recordBeforeFilesMove(const SlotContext& context) const {
  auto persistent = PersistentDataManager::persistentDataManager();
  // A listed file that is not the one an apply put there is the system's own: it leaves the
  // list before it can be taken for a file to take away.
  std::vector<std::string> absent;
  for (const std::string& name : persistent->originalFontsAbsent()) {
    if (persistent->isOriginalFontAbsent(name)) absent.push_back(name);
  }
  PersistentDataManager::Applying applying{fontsToApply_, {}};
  for (size_t index = 0; index < std::min(kSlotCount, fontsToApply_.size()); ++index) {
    const std::string& value = fontsToApply_[index];
    if (value == kSkip) continue;
    const Slot slot = slotAt(index, context);
    for (const SlotFile& file : slot.files) {
      const std::string& name = file.fileName;
      const std::optional<FileIdentity> before =
          identityOf(std::string(kSystemFontCacheFolder) + name);
      // What the next start compares with, should this run be cut short.
      applying.files.push_back({index, name, before});
      if (value == kKernwellBackup || !slot.copyEvenIfMissing || before ||
          isWholeStockCopy(std::string(kOriginalFontsFolder) + name) ||
          std::find(absent.begin(), absent.end(), name) != absent.end()) {
        continue;
      }
      absent.push_back(name);
    }
  }
  return persistent->saveApplying(std::move(applying), std::move(absent));
}

std::vector<std::string> FontsInstallerManager::replaceSlotFiles(const Slot& slot,
                                                                 const std::string& value,
                                                                 bool checkOnly) {
  // Sized before any file is staged: each staged file keeps a pointer to its outcome.
  std::vector<std::string> results(slot.files.size());
  for (size_t f = 0; f < slot.files.size(); ++f) {
    const SlotFile& file = slot.files[f];
    stagedResult_ = &results[f];
    results[f] =
        replaceFontWithName(file.fileName, value, file.alternativeName, file.expectedFamily,
                            checkOnly, static_cast<int32_t>(slot.fontType), slot.copyEvenIfMissing);
  }
  stagedResult_ = nullptr;
  return results;
}

void FontsInstallerManager::finishStagedInstalls() {
  std::vector<StagedInstall> staged = std::move(staged_);
  staged_.clear();
  // Every copy is flushed before any is renamed: the bytes of a new system file are on the
  // disk before its name is.
  std::vector<bool> flushed(staged.size());
  for (size_t i = 0; i < staged.size(); ++i) {
    flushed[i] = staged[i].removal || staged[i].copy.flush().ok();
  }
  std::set<std::string> folders;
  for (size_t i = 0; i < staged.size(); ++i) {
    StagedInstall& install = staged[i];
    if (!flushed[i]) {
      *install.result = textWith("TXT_FILE_CANNOT_BE_COPIED", install.relativeName);
      continue;
    }
    *install.result = commitStagedInstall(install);
    folders.insert(install.destination.substr(0, install.destination.rfind('/') + 1));
    if (install.destinationExisted)
      folders.insert(install.backup.substr(0, install.backup.rfind('/') + 1));
  }
  // The renames (and the backups' new names) survive a power loss once their folders are
  // flushed: once per folder, not once per file.
  for (const std::string& folder : folders) flushFolderOf(folder + ".").ignore();
}

std::string FontsInstallerManager::commitStagedInstall(StagedInstall& staged) const {
  auto persistent = PersistentDataManager::persistentDataManager();
  if (staged.removal) {
    if (!removeFontFile(staged.destination).ok()) {
      return textWith("TXT_FILE_CANNOT_BE_REMOVED", staged.name);
    }
    // The stock state is back: a file put there later is the system's own unless an apply
    // puts it there.
    persistent->dropOriginalFontAbsent(staged.name);
    return "";
  }
  if (staged.copy.commit().ok()) {
    persistent->recordPlacedFont(staged.name);
    return "";
  }
  // A failed rename leaves the system file as it was; only when it is gone all the same does
  // the backup go back, and only a backup taken in this run: an older one is some other font.
  if (!staged.destinationExisted || itemExists(staged.destination)) {
    return textWith("TXT_FILE_CANNOT_BE_COPIED", staged.relativeName);
  }
  if (!copyFileWhole(staged.backup, staged.destination).ok())
    return textWith("TXT_FILE_CANNOT_BE_RESTORED", staged.name);
  return textWith("TXT_FILE_CANNOT_BE_COPIED", staged.relativeName);
}

bool FontsInstallerManager::reportSlot(const Slot& slot, const std::string& value,
                                       const std::vector<std::string>& results,
                                       bool changedBefore) {
  bool slotChanged = false;
  bool previousSucceeded = false;
  bool lastFailed = false;
  for (size_t f = 0; f < slot.files.size() && f < results.size(); ++f) {
    const std::string& result = results[f];
    const bool succeeded = result.empty();
    if (succeeded) {
      slotChanged = true;
    } else {
      reportFailure(slot, f, result, previousSucceeded);
    }
    previousSucceeded = succeeded;
    lastFailed = !succeeded;
  }
  // The emoji slot reports once, after both files, and only when nothing in this pass
  // succeeded so far.
  const bool summarised =
      !slot.files.empty() && slot.files.back().reporting == FailureReporting::kEmojiSummary;
  if (summarised && lastFailed && !changedBefore && !slotChanged) {
    appendError(textWith("TXT_FONT_IS_NOT_VALID", value));
  }
  return slotChanged;
}

void FontsInstallerManager::reportFailure(const Slot& slot, size_t fileIndex,
                                          const std::string& error, bool previousSucceeded) {
  const std::vector<SlotFile>& files = slot.files;
  switch (files[fileIndex].reporting) {
    case FailureReporting::kErrorText:
      appendError(error);
      break;
    case FailureReporting::kOptionalErrorText:
      if (!suppressOptionalMissingFilesErrors_) appendError(error);
      break;
    case FailureReporting::kWarningOnly: {
      // Two optional files in a row (Helvetica's Extras) warn only when the second fails and
      // the first did not succeed; a lone one (the phone keyboard) warns on its own.
      const bool pairedWithNext = fileIndex + 1 < files.size() &&
                                  files[fileIndex + 1].reporting == FailureReporting::kWarningOnly;
      const bool pairedWithPrevious =
          fileIndex > 0 && files[fileIndex - 1].reporting == FailureReporting::kWarningOnly;
      if (!pairedWithNext && !(pairedWithPrevious && previousSucceeded)) {
        showAccessibilityBoldWarning_ = true;
      }
      break;
    }
    case FailureReporting::kEmojiSummary:
      break;
  }
}

void FontsInstallerManager::keepUnforeseenErrors(bool changed) const {
  std::vector<std::string> foreseen = linesOf(checkPassErrors_);
  std::string unforeseen;
  for (const std::string& line : linesOf(errors_)) {
    if (std::find(foreseen.begin(), foreseen.end(), line) == foreseen.end()) {
      unforeseen += line + "\n";
    }
  }
  if (unforeseen.empty()) return;
  if (changed) unforeseen = std::string(kPartlyAppliedHeading) + "\n" + unforeseen;
  kw::FileManager::writeAtomically(kApplyErrorsPath, unforeseen).ignore();
}

bool FontsInstallerManager::showErrorsOfLastApply() {
  kw::Result<kw::FileAttributes> attributes = kw::FileManager::attributesOfItem(kApplyErrorsPath);
  if (!attributes.ok()) return false;
  std::string lastErrors;
  if (attributes.value().type == kw::FileType::Regular &&
      attributes.value().size <= kMaxApplyErrorsBytes) {
    kw::Result<std::string> contents = kw::FileManager::stringContentsAtPath(kApplyErrorsPath);
    if (contents.ok()) lastErrors = std::move(contents).value();
  }
  // Shown once: whatever the file held, it is not shown again.
  kw::FileManager::removeItem(kApplyErrorsPath).ignore();
  if (lastErrors.empty() || !kw::isValidUtf8(lastErrors)) return false;
  // A state file that could not be saved is no failure to apply: the fonts are in place, and
  // only their record is missing. It is said under a heading of its own.
  const std::string unsaved = text("TXT_CONFIGURATION_CANNOT_BE_SAVED");
  std::vector<std::string> lines = linesOf(lastErrors);
  // Headed as the check pass heads the same outcome: some slots applied, or none.
  std::string_view heading = "TXT_APPLY_ERRORS";
  if (!lines.empty() && lines.front() == kPartlyAppliedHeading) {
    heading = kPartlyAppliedHeading;
    lines.erase(lines.begin());
  }
  std::string failed, notRecorded;
  for (const std::string& line : lines) (line == unsaved ? notRecorded : failed) += line + "\n";
  std::string message;
  if (!failed.empty()) message = kw::format("%@\n\n%@", text(heading), failed);
  if (!notRecorded.empty()) {
    if (!message.empty()) message += "\n";
    message += kw::format("%@\n\n%@", text("TXT_APPLIED_NOT_RECORDED"), notRecorded);
  }
  showAlert(kInstallerAlertErrors, message, {text("TXT_OK")});
  return true;
}

void FontsInstallerManager::appendError(std::string_view error) {
  if (error == kDestinationNotFound) return;
  errors_ += error;
  errors_ += "\n";
}

std::string FontsInstallerManager::replaceFontWithName(std::string_view name,
                                                       std::string_view fontValue,
                                                       std::string_view alternativeFontName,
                                                       std::string_view expectedFamilyName,
                                                       bool checkOnly, int32_t fontsType,
                                                       bool copyEvenIfDestinationIsMissing) {
  const std::string destination = std::string(kSystemFontCacheFolder) + std::string(name);
  const bool destinationExisted = kw::FileManager::fileExists(destination);
  if (!destinationExisted && !copyEvenIfDestinationIsMissing) {
    return std::string(kDestinationNotFound);
  }
  if (fontValue == kKernwellBackup &&
      PersistentDataManager::persistentDataManager()->isOriginalFontAbsent(name)) {
    // The system had no such file: the stock state is its absence.
    if (checkOnly || !destinationExisted) return "";
    return removeFile(destination, name);
  }
  std::string relativeName;
  std::string error;
  const std::string source =
      sourcePath(name, fontValue, alternativeFontName, fontsType, relativeName, error);
  if (!error.empty()) return error;
  if (std::string invalid = checkSource(source, name, expectedFamilyName, relativeName);
      !invalid.empty()) {
    return invalid;
  }
  if (checkOnly) return "";
  return installFile(source, destination, name, relativeName, destinationExisted);
}

std::string FontsInstallerManager::sourcePath(std::string_view name, std::string_view fontValue,
                                              std::string_view alternativeFontName,
                                              int32_t fontsType, std::string& relativeName,
                                              std::string& error) const {
  if (fontValue == kKernwellBackup) {
    relativeName = std::string(name);
    std::string source = std::string(kOriginalFontsFolder) + std::string(name);
    if (!itemExists(source)) error = textWith("TXT_FILE_DOES_NOT_EXIST", relativeName);
    return source;
  }
  const std::string fontFolder = std::string(fontValue) + ".font/";
  relativeName = fontFolder + std::string(name);
  // A value that is no single folder name could lead anywhere: no such font exists.
  if (!isSafeStoredName(fontValue)) {
    error = textWith("TXT_FILE_DOES_NOT_EXIST", relativeName);
    return "";
  }
  std::string source = installerFolderOfType(fontsType) + relativeName;
  if (itemExists(source)) return source;
  if (alternativeFontName.empty()) {
    error = textWith("TXT_FILE_DOES_NOT_EXIST", relativeName);
    return source;
  }
  relativeName = fontFolder + std::string(alternativeFontName);
  source = std::string(kUserFontsFolder) + relativeName;
  if (!itemExists(source)) error = textWith("TXT_FILE_DOES_NOT_EXIST", relativeName);
  return source;
}

std::string FontsInstallerManager::checkSource(const std::string& source, std::string_view name,
                                               std::string_view expectedFamilyName,
                                               const std::string& relativeName) const {
  // A pipe, a device, a folder or a link that leads nowhere inside the device root is no
  // font; it is refused before anything reads it or changes it.
  if (!isRegularFontFile(source)) return textWith("TXT_FONT_IS_NOT_VALID", relativeName);
  // The system loads these files for every process: readable by all, writable by the owner.
  kw::FileManager::setPosixPermissions(source, 0644).ignore();
  auto utilities = Utilities::utilities();
  if (!utilities->hasTheFont(source, expectedFamilyName)) {
    return textWith("TXT_FONT_IS_NOT_VALID", relativeName);
  }
  if (keyboardFacesAreNeeded(name) && !holdsKeyboardFaces(source)) {
    return textWith("TXT_FONT_IS_NOT_VALID", relativeName);
  }
  return "";
}

std::string FontsInstallerManager::installFile(const std::string& source,
                                               const std::string& destination,
                                               std::string_view name,
                                               const std::string& relativeName,
                                               bool destinationExisted) {
  finishStagedInstallOf(destination);
  const std::string backup = std::string(kBackupFontsFolder) + std::string(name);
  if (!stockStateIsKept(name)) {
    // Replacing it now would lose the stock font for good: the next run would take the
    // user's font for the stock one.
    return textWith("TXT_FILE_CANNOT_BE_BACKED_UP", name);
  }
  if (destinationExisted) {
    if (std::string error = backUp(destination, name, backup); !error.empty()) return error;
  }
  // The new file is made whole beside the system file and renamed over it: the rename swaps
  // one for the other at once, so the system file is never missing, whatever stops the run.
  kw::Result<StagedCopy> copy = stageCopy(source, destination, StagedFlush::Later);
  if (!copy.ok()) return textWith("TXT_FILE_CANNOT_BE_COPIED", relativeName);
  std::string outcome;
  staged_.push_back({std::move(copy).value(), destination, std::string(name), relativeName, backup,
                     destinationExisted, stagedResult_ ? stagedResult_ : &outcome});
  // Outside a pass (a single file), the file goes in place at once.
  if (!stagedResult_) finishStagedInstalls();
  return outcome;
}

void FontsInstallerManager::finishStagedInstallOf(const std::string& destination) {
  // A destination met twice in one pass: the earlier file goes in place before this one's
  // backup is taken, as if each file were done on its own.
  for (const StagedInstall& waiting : staged_) {
    if (waiting.destination == destination) {
      finishStagedInstalls();
      return;
    }
  }
}

std::string FontsInstallerManager::backUp(const std::string& destination, std::string_view name,
                                          const std::string& backup) const {
  if (itemExists(backup) && !removeFontFile(backup).ok()) {
    return textWith("TXT_FILE_CANNOT_BE_REMOVED", name);
  }
  if (!preserveFileWhole(destination, backup).ok()) {
    return textWith("TXT_FILE_CANNOT_BE_BACKED_UP", name);
  }
  return "";
}

std::string FontsInstallerManager::removeFile(const std::string& destination,
                                              std::string_view name) {
  finishStagedInstallOf(destination);
  const std::string backup = std::string(kBackupFontsFolder) + std::string(name);
  if (std::string error = backUp(destination, name, backup); !error.empty()) return error;
  // Taken away with the files of the pass, once they are all staged.
  std::string outcome;
  staged_.push_back({StagedCopy(), destination, std::string(name), std::string(name), backup, true,
                     stagedResult_ ? stagedResult_ : &outcome, true});
  if (!stagedResult_) finishStagedInstalls();
  return outcome;
}
