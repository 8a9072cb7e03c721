// kernwell as a person leaves it after launch: against a local ad server, with nobody typing,
// the banner loads and shows its ad (nothing but the program's own events wakes it), and
// "quit" then ends the program with the ad on screen. Launched many times over, since a
// wake-up lost to a race shows only now and then; the launches are dealt out over kSlices test
// cases, which ctest runs side by side. A quit while a creative never yields ends the web
// processes of the program with it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/testing/AdServerFixture.h"
#include "app/tests/KernwellChild.h"
#include "platform/process/ProcessStat.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

constexpr int kLaunches = 20;
constexpr int kSlices = 4;
// Guards against a hung test, not timings: an ad or an end arrives well within these, even
// for a program built with ThreadSanitizer on a machine busy with other work, where a start
// that brings up the web engine's processes and two pages takes a minute or more.
constexpr auto kAdPatience = std::chrono::seconds(240);
constexpr double kQuitPatience = 60;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Launches kernwell against a local ad server and ends it.
class KernwellOnAdServerTest : public kw::testing::DeviceRootTest {
 protected:
  // Starts kernwell against the ad server, its output in log().
  std::unique_ptr<KernwellChild> launchKernwell() {
    std::filesystem::remove(log());
    return std::make_unique<KernwellChild>(
        root(),
        std::map<std::string, std::string>{
            {"DadozaAdServer", adServer_.baseUrl()},
            {"KERNWELL_TRUSTED_CA", adServer_.server().certificatePath()}},
        log());
  }
  // Waits until more than `before` requests for `path` arrived; false when none came in time.
  bool waitForRequests(const std::string& path, size_t before) const {
    const auto deadline = std::chrono::steady_clock::now() + kAdPatience;
    while (adServer_.requestsFor(path).size() <= before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return adServer_.requestsFor(path).size() > before;
  }
  // Types "quit" and expects the program to end with status 0.
  void quit(KernwellChild& app) const {
    app.send("quit");
    std::optional<int> status = app.waitForExitWithin(kQuitPatience);
    ASSERT_TRUE(status.has_value()) << "quit left the program running; it said:\n"
                                    << readFile(log());
    EXPECT_EQ(*status, 0) << readFile(log());
  }
  std::filesystem::path log() const { return root() / "kernwell.log"; }

  AdServerFixture adServer_;
};

class UnattendedLaunchTest : public KernwellOnAdServerTest,
                             public ::testing::WithParamInterface<int> {};

TEST_P(UnattendedLaunchTest, TheBannerShowsItsAdWithoutInputAndQuitEndsTheProgram) {
  adServer_.setAdReply(kw::testing::Reply{
      200,
      "<!DOCTYPE html><html><head><title>Unattended ad</title></head><body>ad</body></html>",
      "text/html",
      {{"X-Deze-Tracking-Urls", adServer_.server().url("/ping/impression")}}});
  for (int launch = 1 + GetParam(); launch <= kLaunches; launch += kSlices) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    const size_t shownBefore = adServer_.requestsFor("/ping/impression").size();
    std::unique_ptr<KernwellChild> app = launchKernwell();
    ASSERT_GT(app->pid(), 0);
    ASSERT_TRUE(waitForRequests("/ping/impression", shownBefore))
        << "no ad was shown; the program said:\n"
        << readFile(log());
    quit(*app);
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, UnattendedLaunchTest, ::testing::Range(0, kSlices));

// The web engine's processes the program started: its children the engine names.
std::vector<pid_t> webProcessesOf(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::optional<kw::ProcessStat> stat = kw::processStat(pid);
    if (stat && stat->parent == program && stat->name.starts_with("WebKitWebProces"))
      found.push_back(pid);
  }
  return found;
}

// Whether `pid` still runs: a process that ended and waits to be collected does not.
bool stillRuns(pid_t pid) {
  std::optional<kw::ProcessStat> stat = kw::processStat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

class QuitTest : public KernwellOnAdServerTest {};

// A creative that never yields keeps its web process busy; a quit meanwhile ends that process
// with the program, instead of leaving it to spin on alone until the engine notices.
TEST_F(QuitTest, AQuitWhileACreativeLoopsLeavesNoWebProcessBehind) {
  adServer_.setAdReply(adServer_.loopingAd(1, 0, "0"));
  std::unique_ptr<KernwellChild> app = launchKernwell();
  ASSERT_GT(app->pid(), 0);
  ASSERT_TRUE(waitForRequests("/creative/looping", 0))
      << "the creative never ran; the program said:\n"
      << readFile(log());
  const std::vector<pid_t> processes = webProcessesOf(app->pid());
  ASSERT_FALSE(processes.empty());

  quit(*app);
  // A killed process is gone as soon as the kernel has torn it down.
  for (pid_t pid : processes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (stillRuns(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(stillRuns(pid)) << "web process " << pid << " outlived the program";
  }
}

}  // namespace
