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

#include "app/tests/KernwellOnAdServerTest.h"
#include "platform/process/ProcessStat.h"

namespace {

constexpr int kLaunches = 20;
constexpr int kSlices = 4;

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
        << said();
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
      << said();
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
