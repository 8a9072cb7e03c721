// FontsInstallerManager: turns a pending twelve-slot array into replaced system font files.
//
// It asks the user to confirm, runs a check-only pass over every file of every slot not
// marked "skip", shows what would fail, and on the user's go hands over to the respring
// screen (RespringViewController), which takes the stock copies, runs the real pass, saves
// the new configuration, clears the caches and restarts the home screen. Each file operation
// answers a localised error text, or "" on success; a pass joins the texts, each followed by
// a newline, for one alert.
//
// A system font file is never left torn: the new file is written beside the system file and
// renamed into place, after the old one was copied (whole) to "Kernwell2/Backup/". A failed
// copy puts back only a backup taken in this run. A system file whose one-time stock copy in
// "Kernwell2/Original/" cannot be taken is left as it is. A file the system did not have is
// remembered as such before a pass creates it (PersistentDataManager's
// originalFontsAbsent), and which file the pass put there once it is in place; that file is
// never taken for a stock font, and a restore removes it and forgets the name. Any other file
// under a listed name is the system's own, with a stock copy like every other. Sources that
// are not regular files are refused as not valid.
//
// The record follows the files: the real pass is recorded in the state file before any system
// file moves, so that whatever stops it, the next start records each slot as its files stand
// (PersistentDataManager). An apply whose record cannot be written does not go ahead: the
// state file is written before the respring screen is shown and again before any system file
// moves, and when it cannot be, nothing is replaced and an alert (or, for the real pass, the
// next start) says why. Errors of the real pass that its check pass did not
// foresee (a system file that could not be restored above all) are kept in
// "Kernwell2/ApplyErrors.txt" and shown once at the next start, headed as the check pass
// heads them: as partial errors when the pass applied some slots, else as errors.
//
// Main thread only; creation of the instance is serialised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fontengine/FontModel.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIWindow.h"

inline constexpr std::string_view kDestinationNotFound = "DestinationNotFound";
inline constexpr std::string_view kApplyErrorsPath =
    "/private/var/mobile/Library/Kernwell2/ApplyErrors.txt";

// Alert tags of the installer.
enum FontsInstallerAlertTag : int64_t {
  kInstallerAlertErrors = 0,
  kInstallerAlertConfirm = 1,
  kInstallerAlertPartialErrors = 2,
};

// The application delegate's main window, which the respring screen takes over. The
// application delegate answers it; without one the key window is taken.
class MainWindowOwner {
 public:
  virtual ~MainWindowOwner() = default;
  virtual std::shared_ptr<kw::UIWindow> mainWindow() const = 0;
};

class FontsInstallerManager : public kw::UIAlertViewDelegate,
                              public std::enable_shared_from_this<FontsInstallerManager> {
 public:
  // The single instance. The first call shows, once, the errors a previous real pass left.
  static std::shared_ptr<FontsInstallerManager> fontsInstallerManager() {
    return shared_.instance();
  }
  // Drops the instance so that the next call starts again, as a new process would.
  static void resetForTesting() { shared_.resetForTesting(); }

  // Keeps a copy of `fonts` (twelve entries) and the flag, then asks for confirmation.
  // Refuses (false, nothing shown) an array that does not hold twelve entries.
  bool applyFontsArray(const std::vector<std::string>& fonts,
                       bool suppressOptionalMissingFilesErrors);
  void showConfirmationAlert();
  void alertViewDidDismissWithButtonIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                          int64_t buttonIndex) override;

  // One pass over the stored array; true when at least one slot changed (would change).
  // A real pass saves the new configuration and clears the caches.
  bool applyFonts(bool checkOnly);

  // One system file: "" on success, "DestinationNotFound" when the system file is absent and
  // the slot does not copy even if missing, else one localised error text.
  std::string replaceFontWithName(std::string_view name, std::string_view fontValue,
                                  std::string_view alternativeFontName,
                                  std::string_view expectedFamilyName, bool checkOnly,
                                  int32_t fontsType, bool copyEvenIfDestinationIsMissing);

  // Appends `text` and a newline to the errors, unless it is "DestinationNotFound".
  void appendError(std::string_view text);

  // Makes the respring screen the root of the main window; its appearance runs the apply.
  void goToRespringScreen();

  // Shows the errors a previous real pass left, once; false when there were none.
  bool showErrorsOfLastApply();

  const std::vector<std::string>& fontsToApply() const { return fontsToApply_; }
  bool suppressOptionalMissingFilesErrors() const { return suppressOptionalMissingFilesErrors_; }
  const std::string& errors() const { return errors_; }
  bool showAccessibilityBoldWarning() const { return showAccessibilityBoldWarning_; }

 private:
  FontsInstallerManager() = default;
  static kw::Singleton<FontsInstallerManager> shared_;
  // A new system file written whole beside its destination and not yet flushed or renamed
  // into place; `result` receives the file's outcome once it is.
  struct StagedInstall {
    fontengine::StagedCopy copy;
    std::string destination;
    std::string name;
    std::string relativeName;
    std::string backup;
    bool destinationExisted = false;
    std::string* result = nullptr;
    bool removal = false;  // the destination goes, and nothing takes its place
  };
  // One slot's files in order, each checked and, in a real pass, staged: their outcomes.
  std::vector<std::string> replaceSlotFiles(const fontengine::Slot& slot, const std::string& value,
                                            bool checkOnly);
  // Flushes every staged copy, then renames each into place and flushes each folder once.
  void finishStagedInstalls();
  // finishStagedInstalls, when a file waits for `destination`.
  void finishStagedInstallOf(const std::string& destination);
  std::string commitStagedInstall(StagedInstall& staged) const;
  // Reports the outcomes of one slot's files; true when one of them succeeded.
  // `changedBefore` tells whether an earlier slot of this pass changed.
  bool reportSlot(const fontengine::Slot& slot, const std::string& value,
                  const std::vector<std::string>& results, bool changedBefore);
  // Reports a failed file of a slot as the slot table says: a text, a warning or nothing.
  void reportFailure(const fontengine::Slot& slot, size_t fileIndex, const std::string& error,
                     bool previousSucceeded);
  void showAlert(int64_t tag, const std::string& message, std::vector<std::string> buttons);
  void afterConfirmation();
  std::string partialErrorMessage() const;
  // Keeps the errors of the real pass that its check pass did not show, for the next start;
  // `changed` tells whether the pass applied a slot all the same.
  void keepUnforeseenErrors(bool changed) const;
  std::string sourcePath(std::string_view name, std::string_view fontValue,
                         std::string_view alternativeFontName, int32_t fontsType,
                         std::string& relativeName, std::string& error) const;
  std::string checkSource(const std::string& source, std::string_view name,
                          std::string_view expectedFamilyName,
                          const std::string& relativeName) const;
  std::string installFile(const std::string& source, const std::string& destination,
                          std::string_view name, const std::string& relativeName,
                          bool destinationExisted);
  // Restores a system file the stock system did not have: backs it up and stages its removal.
  std::string removeFile(const std::string& destination, std::string_view name);
  // Keeps the system file whole at `backup`, replacing an older backup: "" or the error text.
  std::string backUp(const std::string& destination, std::string_view name,
                     const std::string& backup) const;
  // Records the pass in the state file before it moves any system file: the array, each
  // system file of its slots as it stands, and the system files the pass creates where the
  // system had none (their stock state is their absence). False when it cannot be written, and
  // then nothing may move.
  bool recordBeforeFilesMove(const fontengine::SlotContext& context) const;
  // Goes to the respring screen when the state file can be written now; otherwise nothing
  // moves and an alert says why.
  void goAheadIfRecordable();

  std::vector<std::string> fontsToApply_;
  bool suppressOptionalMissingFilesErrors_ = false;
  std::string errors_;
  bool showAccessibilityBoldWarning_ = false;
  std::string checkPassErrors_;  // what the user saw before going on
  // While a real pass stages its files: where the current file's outcome goes, and the
  // copies waiting to be flushed and renamed together.
  std::string* stagedResult_ = nullptr;
  std::vector<StagedInstall> staged_;
};
