// A real apply, and a restore after it, killed at every step: child processes run the pass
// behind the respring screen and kill themselves (SIGKILL) after the Nth file operation. After
// each kill every system font file must be there, whole, holding its old or its new content (a
// file the system did not have may still be absent, and a restore takes it away again); stock
// copies must be whole stock files; and the next start must record, for each slot, the font
// its files hold, so that the check marks match the files. The steps are dealt out over
// kSlices test cases (every kSlices-th step each), which ctest runs side by side.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <tuple>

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

enum class Pass { Apply, Restore };

void PrintTo(Pass pass, std::ostream* out) {
  *out << (pass == Pass::Apply ? "apply" : "restore");
}

class InstallerKilled : public FontsInstallerManagerTest,
                        public ::testing::WithParamInterface<std::tuple<Pass, int>> {
 protected:
  // The slots of the run: several files with one missing source (5), one file (7), the emoji
  // slot whose second system file is absent (9) and the keyboard, which needs its faces (2).
  const std::vector<size_t> slots_ = {2, 5, 7, 9};

  void SetUp() override {
    FontsInstallerManagerTest::SetUp();
    installStockFonts(slots_);
    fs::remove(hostPath(systemFile("AppleColorEmoji@2x.ttf")));
    // The stock keyboard holds the faces that this phone's keyboard loads, as the user's does.
    placeFonts({{systemFile("Keycaps.ttc"), FontRecipe{"Keycaps", "", "DejaVuSerif.ttf", true}}});
    installUserFont(5, "Kill",
                    {"STHeiti-Light.ttc", "STHeiti-Medium.ttc", "STHeiti-UltraLight.ttc"});
    installUserFont(7, "Kill");
    installUserFont(9, "Kill");
    installUserFont(2, "Kill", {"PhoneKeyCaps.ttf"});
    placeFonts({{userFontPath(2, "Kill", "Keycaps.ttc"),
                 FontRecipe{"Keycaps", "", "DejaVuSans.ttf", true}}});
    std::map<std::string, std::string> stock;
    for (size_t index : slots_) {
      for (const fontengine::SlotFile& file : slot(index).files) {
        stock[file.fileName] = contents(systemFile(file.fileName));
      }
    }
    if (std::get<Pass>(GetParam()) == Pass::Restore) {
      // The restore undoes an apply that ran to its end.
      ASSERT_EQ(pass("Kill"), 0);
      fs::remove(hostPath(kw::kCommandLogPath));
      oldValue_ = "Kill";
      newValue_ = std::string(fontengine::kKernwellBackup);
    }
    for (size_t index : slots_) {
      for (const fontengine::SlotFile& file : slot(index).files) {
        const std::string& name = file.fileName;
        oldContent_[name] = contents(systemFile(name));
        const std::string source = userFontPath(index, "Kill", name);
        // A file the user's font lacks is left as it is.
        newContent_[name] = newValue_ == "Kill"
                                ? (exists(source) ? contents(source) : oldContent_[name])
                                : stock[name];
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

  // Runs the pass that puts `value` in every slot of the run, behind the respring screen, in
  // a child process that kills itself after file step `killAt` (never when 0). Returns the
  // child's wait status.
  int pass(const std::string& value, int killAt = 0) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      kw::setTerminationHandler({});  // the respring ends the child with status 0
      int steps = 0;
      fontengine::setFileStepObserverForTesting([&](std::string_view, std::string_view) {
        if (++steps == killAt) ::raise(SIGKILL);
      });
      std::vector<std::string> fonts = pending({});
      for (size_t index : slots_) fonts[index] = value;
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
      const std::string& fresh = newContent_[name];
      if (now == "(absent)") {
        // A system font that was there is never missing (the phone would start without it),
        // unless the pass takes away a file the system never had.
        EXPECT_TRUE(old == "(absent)" || fresh == "(absent)")
            << name << " is gone; its backup: " << backup;
      } else {
        EXPECT_TRUE(now == old || now == fresh) << name << ": " << now;
      }
      // Stock copies hold stock files only, never the user's font.
      const std::string stock = contents(std::string(kOriginalFontsFolder) + name);
      EXPECT_TRUE(stock == "(absent)" || stock == (newValue_ == "Kill" ? old : fresh))
          << "stock copy of " << name;
    }
    if (exists(kStateFilePath)) {
      EXPECT_TRUE(readPlistFile(kStateFilePath).isDictionary());
    }
  }

  // A slot holds the new font as soon as one of its files does (one that the pass changes).
  std::string valueTheFilesHold(size_t index) const {
    for (const fontengine::SlotFile& file : slot(index).files) {
      const std::string& name = file.fileName;
      const std::string& fresh = newContent_.at(name);
      if (fresh != oldContent_.at(name) && contents(systemFile(name)) == fresh) return newValue_;
    }
    return oldValue_;
  }

  // The configuration that the next start records: its check marks.
  void expectTheRecordMatchesTheFiles(int killAt) {
    SCOPED_TRACE("killed after step " + std::to_string(killAt));
    restart();
    std::vector<std::string> expected = fontengine::freshConfiguration();
    for (size_t index : slots_) expected[index] = valueTheFilesHold(index);
    EXPECT_EQ(PersistentDataManager::persistentDataManager()->appliedConfig(), expected);
  }

  std::string oldValue_ = std::string(fontengine::kKernwellBackup);
  std::string newValue_ = "Kill";
  std::map<std::string, std::string> oldContent_;
  std::map<std::string, std::string> newContent_;
  std::string snapshot_;
};

TEST_P(InstallerKilled, EverySystemFontIsThereAndWholeAndRecordedAfterAKillAtAnyStep) {
  int killAt = 1 + std::get<int>(GetParam());
  for (;; killAt += kSlices) {
    ASSERT_LT(killAt, 1000) << "the pass never finished";
    restoreRoot();
    int status = pass(newValue_, killAt);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      break;  // this step number is past the last one: the pass finished
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    expectNothingTorn(killAt);
    expectTheRecordMatchesTheFiles(killAt);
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

  // The run that was not killed put every new file in place, recorded it and restarted the
  // home screen.
  for (const auto& [name, fresh] : newContent_) {
    EXPECT_EQ(contents(systemFile(name)), fresh) << name;
  }
  EXPECT_EQ(contents(systemFile("STHeiti-Thin.ttc")), oldContent_["STHeiti-Thin.ttc"]);
  expectTheRecordMatchesTheFiles(killAt);
  for (size_t index : slots_) EXPECT_EQ(valueTheFilesHold(index), newValue_);
  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
}

INSTANTIATE_TEST_SUITE_P(
    Slices, InstallerKilled,
    ::testing::Combine(::testing::Values(Pass::Apply, Pass::Restore), ::testing::Range(0, kSlices)),
    [](const ::testing::TestParamInfo<std::tuple<Pass, int>>& info) {
      return std::string(std::get<Pass>(info.param) == Pass::Apply ? "Apply" : "Restore") +
             std::to_string(std::get<int>(info.param));
    });

}  // namespace
