// A real apply killed at every step: child processes run the apply behind the respring
// screen and kill themselves (SIGKILL) after the Nth file operation. After each kill every
// system font file must be there, whole, holding its old or its new content (a file the
// system did not have may still be absent); stock copies must be whole stock files.
// The steps are dealt out over kSlices test cases (every kSlices-th step each), which ctest
// runs side by side.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "FontsInstallerManagerTest.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/Utilities.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/foundation/PropertyList.h"
#include "platform/process/Process.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSlices = 8;

class InstallerKilled : public FontsInstallerManagerTest,
                        public ::testing::WithParamInterface<int> {
 protected:
  // The slots of the run: several files with one missing source (5), one file (7), the emoji
  // slot whose second system file is absent (9) and the keyboard, which needs its faces (2).
  const std::vector<size_t> slots_ = {2, 5, 7, 9};

  void SetUp() override {
    FontsInstallerManagerTest::SetUp();
    installStockFonts(slots_);
    fs::remove(hostPath(systemFile("AppleColorEmoji@2x.ttf")));
    installUserFont(5, "Kill",
                    {"STHeiti-Light.ttc", "STHeiti-Medium.ttc", "STHeiti-UltraLight.ttc"});
    installUserFont(7, "Kill");
    installUserFont(9, "Kill");
    installUserFont(2, "Kill", {"PhoneKeyCaps.ttf"});
    placeFonts({{userFontPath(2, "Kill", "Keycaps.ttc"),
                 FontRecipe{"Keycaps", "", "DejaVuSans.ttf", true}}});
    for (size_t index : slots_) {
      for (const fontengine::SlotFile& file : slot(index).files) {
        oldContent_[file.fileName] = contents(systemFile(file.fileName));
        std::string source = userFontPath(index, "Kill", file.fileName);
        newContent_[file.fileName] = contents(source);
      }
    }
    snapshot_ = root().string() + "-snapshot";
    fs::copy(root(), snapshot_, fs::copy_options::recursive);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(snapshot_, ignored);
    FontsInstallerManagerTest::TearDown();
  }

  // Puts the device root back as it was before the apply. The installer never writes into
  // an existing file (it writes beside and renames), so hard links are safe copies here.
  void restoreRoot() {
    for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
    fs::copy(snapshot_, root(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
  }

  // Runs the apply in a child process that kills itself after file step `killAt` (never
  // when 0). Returns the child's wait status.
  int applyInChild(int killAt) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      kw::setTerminationHandler({});  // the respring ends the child with status 0
      int steps = 0;
      fontengine::setFileStepObserverForTesting([&](std::string_view, std::string_view) {
        if (++steps == killAt) ::raise(SIGKILL);
      });
      std::vector<std::string> fonts = pending({});
      for (size_t index : slots_) fonts[index] = "Kill";
      Utilities::utilities();
      auto installer = FontsInstallerManager::fontsInstallerManager();
      installer->applyFontsArray(fonts, false);
      installer->goToRespringScreen();
      ::_exit(3);  // not reached: the respring ends the application
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  void expectNothingTorn(int killAt) {
    SCOPED_TRACE("killed after step " + std::to_string(killAt));
    for (const auto& [name, old] : oldContent_) {
      const std::string now = contents(systemFile(name));
      const std::string backup = contents(std::string(kBackupFontsFolder) + name);
      if (now == "(absent)") {
        // A system font that was there is never missing: the phone would start without it.
        EXPECT_EQ(old, "(absent)") << name << " is gone; its backup: " << backup;
      } else {
        EXPECT_TRUE(now == old || now == newContent_[name]) << name << ": " << now;
      }
      const std::string stock = contents(std::string(kOriginalFontsFolder) + name);
      EXPECT_TRUE(stock == "(absent)" || stock == old) << "stock copy of " << name;
    }
    if (exists(kStateFilePath)) {
      EXPECT_TRUE(readPlistFile(kStateFilePath).isDictionary());
    }
  }

  std::map<std::string, std::string> oldContent_;
  std::map<std::string, std::string> newContent_;
  std::string snapshot_;
};

TEST_P(InstallerKilled, EverySystemFontIsThereAndWholeAfterAKillAtAnyStep) {
  int killAt = 1 + GetParam();
  for (;; killAt += kSlices) {
    ASSERT_LT(killAt, 1000) << "the apply never finished";
    restoreRoot();
    int status = applyInChild(killAt);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      break;  // this step number is past the last one: the apply finished
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    expectNothingTorn(killAt);
    if (HasFailure()) return;

    // The next start clears the copies the kill cut short.
    Utilities::utilities();
    for (const auto& entry : fs::directory_iterator(hostPath(fontengine::kSystemFontCacheFolder))) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(fontengine::kTemporaryCopyPrefix))
          << entry.path();
    }
    Utilities::resetForTesting();
    restart();
  }
  EXPECT_GT(killAt, 20) << "too few steps: the observer saw no file operations";

  // The run that was not killed installed every new file and restarted the home screen.
  for (const auto& [name, fresh] : newContent_) {
    if (fresh == "(absent)") continue;
    EXPECT_EQ(contents(systemFile(name)), fresh) << name;
  }
  EXPECT_EQ(contents(systemFile("STHeiti-Thin.ttc")), oldContent_["STHeiti-Thin.ttc"]);
  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
}

INSTANTIATE_TEST_SUITE_P(Slices, InstallerKilled, ::testing::Range(0, kSlices));

}  // namespace
