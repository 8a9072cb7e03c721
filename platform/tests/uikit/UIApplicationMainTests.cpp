// UIApplicationMain in a real child process: the sample application launched by class name,
// driven through standard input or a script file, its drawing and errors on standard output.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/tests/uikit/SampleAppTestSupport.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIView.h"

namespace kw::testing {
namespace {

// exitStatus stays -1 when the pipes could not be made or the child did not exit normally.
struct ChildResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Reads until end of file or a read error, so it returns only when every write end of the
// descriptor is closed; here that happens when the child exits.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs UIApplicationMain(args, nullopt, delegateClass) in a child whose standard input is
// `input`. Output is read after the input is written: scripts here are small.
ChildResult runChild(std::vector<std::string> args, const std::string& input,
                     const std::string& delegateClass, bool animations) {
  // Three pipes: the child reads in[0] and writes out[1] and err[1], and the parent keeps the
  // other ends.
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // After dup2 the originals are closed in the child, so no stray copy of a write end keeps the
    // parent's reads from reaching end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Profile, animation switch and class registration are set only in the child, so the test
    // process is left untouched.
    DeviceProfile::setCurrent(smallPhoneProfile());
    UIView::setAnimationsEnabled(animations);
    // Registers the name the tests pass as delegateClass, so UIApplicationMain can build the
    // delegate from the name; an unknown name is expected to end with status 2.
    ClassRegistry::registerClass(ClassDescription("SampleAppDelegate")
                                     .protocols({"UIApplicationDelegate"})
                                     .factory<UIApplicationDelegate>([] {
                                       return std::make_shared<sample::SampleAppDelegate>();
                                     }));
    std::vector<char*> argv;
    // args is a by-value copy, so data() gives writable characters for the C-style argv, which
    // ends with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status =
        UIApplicationMain(static_cast<int>(args.size()), argv.data(), std::nullopt, delegateClass);
    // _exit skips stdio flushing, so standard output is flushed first or buffered drawing would be
    // lost.
    std::fflush(stdout);
    _exit(status);
  }
  // The parent closes the child's ends; its own open write ends would otherwise keep readAll from
  // ever seeing end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ChildResult result;
  if (!input.empty()) {
    ssize_t written = write(in[1], input.data(), input.size());
    EXPECT_EQ(written, static_cast<ssize_t>(input.size()));
  }
  // Closing the write end gives the child end of file, which ends the application when the input
  // has no quit.
  close(in[1]);
  result.out = readAll(out[0]);
  result.err = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The same as runChild, with a terminal as the child's standard input and output.
ChildResult runChildOnTerminal(const std::string& input) {
  int terminal = -1;
  // forkpty makes a pseudo-terminal the child's standard input, output and error. The application
  // sees a terminal, everything returns through one descriptor, and err stays empty.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    DeviceProfile::setCurrent(smallPhoneProfile());
    UIView::setAnimationsEnabled(false);
    char name[] = "sample";
    char* argv[] = {name, nullptr};
    // Here the delegate is passed as an object rather than looked up by class name.
    int status = UIApplicationMain(1, argv, std::make_shared<sample::SampleAppDelegate>());
    std::fflush(stdout);
    _exit(status);
  }
  ChildResult result;
  if (pid < 0) return result;
  ssize_t written = write(terminal, input.data(), input.size());
  EXPECT_EQ(written, static_cast<ssize_t>(input.size()));
  char buffer[4096];
  ssize_t n;
  // Reading a terminal whose other side has closed ends with EIO rather than 0.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class UIApplicationMainTest : public DeviceRootTest {};

TEST_F(UIApplicationMainTest, InATerminalItPromptsAndDoesNotEchoCommands) {
  auto result = runChildOnTerminal("tab 1\nquit\n");
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_NE(result.out.find("kernwell> "), std::string::npos) << result.out;
  // Brackets mark the selected tab, and tab 1 has moved them to Settings.
  EXPECT_NE(result.out.find("tabs:  0 Fonts  [1 Settings]"), std::string::npos) << result.out;
  // Only the terminal's own echo shows what was typed; the front end adds no "> tab 1" line.
  EXPECT_EQ(result.out.find("\n> tab 1"), std::string::npos) << result.out;
}

TEST_F(UIApplicationMainTest, StandardInputDrivesTheApplicationUntilItEnds) {
  auto result = runChild({"sample"}, "detail 1.1\nfrobnicate\nback\ntab 1\ntap 1.0\n",
                         "SampleAppDelegate", /*animations=*/false);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string& out = result.out;
  // The first drawing, then each command echoed with its result.
  size_t first = out.find("tabs:  [0 Fonts]  1 Settings");
  size_t pushed = out.find("> detail 1.1\n");
  size_t preview = out.find("[< Fonts]  Beta\n");
  // An unknown command prints an error and the run goes on: back is expected after it, and the
  // exit status is still 0.
  size_t error = out.find("> frobnicate\nerror: unknown command \"frobnicate\" (try help)\n");
  size_t back = out.find("> back\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(pushed, std::string::npos) << out;
  ASSERT_NE(preview, std::string::npos) << out;
  ASSERT_NE(error, std::string::npos) << out;
  ASSERT_NE(back, std::string::npos) << out;
  EXPECT_LT(first, pushed);
  EXPECT_LT(pushed, preview);
  EXPECT_LT(preview, error);
  EXPECT_LT(error, back);
  // Searched only past the back echo, so this finds the font list drawn again after the pop.
  EXPECT_NE(out.find("Fonts\n", back), std::string::npos);
  // A URL that leaves the program is shown where the user sees it.
  EXPECT_NE(out.find("> tap 1.0\nopened URL: https://example.org/fonts\n"), std::string::npos);
  // The end of the input quits: nothing after it is drawn.
  EXPECT_NE(out.find("> quit\n"), std::string::npos);
}

TEST_F(UIApplicationMainTest, AScriptFileRunsWithAnimationsOnTheRealClock) {
  std::filesystem::path script = root() / "walk.txt";
  // The first line is a comment. tap 1.2 makes Gamma pending, and the checkmark can only appear
  // through alertViewDidDismissWithButtonIndex with index 1.
  std::ofstream(script) << "# push, alert, quit\ndetail 1.0\nback\ntap 1.2\nalert 1\nquit\ndraw\n";
  // Standard input stays empty: all commands come from the file.
  auto result = runChild({"sample", "--script", script.string(), "--device-root", "x"}, "",
                         "SampleAppDelegate", /*animations=*/true);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("[< Fonts]  Alpha\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("   1.2  <checkmark> Gamma  (i)\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("> draw"), std::string::npos) << "nothing runs after quit";
}

TEST_F(UIApplicationMainTest, HelpExplainsTheCommandsWithoutLaunching) {
  auto result = runChild({"sample", "--help"}, "", "SampleAppDelegate", false);
  EXPECT_EQ(result.exitStatus, 0);
  // rfind(..., 0) == 0 checks that the output starts with the usage line.
  EXPECT_EQ(result.out.rfind("usage: sample [--script FILE]", 0), 0u) << result.out;
  for (const char* command : {"tab N", "tabs N N", "tap S.R", "detail S.R", "back", "alert N",
                              "switch [N]", "slider [N] VALUE", "quit"}) {
    EXPECT_NE(result.out.find(command), std::string::npos) << command;
  }
  EXPECT_EQ(result.out.find("====="), std::string::npos) << "no window was drawn";
}

TEST_F(UIApplicationMainTest, BadStartsEndWithAMessageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string delegate;
    std::string message;
  };
  const Case cases[] = {
      {{"sample"}, "NoSuchDelegate", "error: no application delegate class named NoSuchDelegate"},
      {{"sample", "--script"}, "SampleAppDelegate", "error: --script needs a file"},
      {{"sample", "--script", "/nonexistent/script"},
       "SampleAppDelegate",
       "error: cannot read script /nonexistent/script"},
  };
  for (const auto& c : cases) {
    auto result = runChild(c.args, "", c.delegate, false);
    // Each bad start exits with 2 and writes its message to standard error, not standard output.
    EXPECT_EQ(result.exitStatus, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace kw::testing
