// kernwell as a person leaves it after launch: against a local ad server, with nobody typing,
// the banner loads and shows its ad (nothing but the program's own events wakes it), and
// "quit" then ends the program with the ad on screen. Launched many times over, since a
// wake-up lost to a race shows only now and then; the launches are dealt out over kSlices test
// cases, which ctest runs side by side.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ads/core/testing/AdServerFixture.h"
#include "app/tests/KernwellChild.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

constexpr int kLaunches = 20;
constexpr int kSlices = 4;
// Guards against a hung test, not timings: an ad or an end arrives well within these.
constexpr auto kAdPatience = std::chrono::seconds(60);
constexpr double kQuitPatience = 30;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UnattendedLaunchTest : public kw::testing::DeviceRootTest,
                             public ::testing::WithParamInterface<int> {};

TEST_P(UnattendedLaunchTest, TheBannerShowsItsAdWithoutInputAndQuitEndsTheProgram) {
  AdServerFixture adServer;
  adServer.setAdReply(kw::testing::Reply{
      200,
      "<!DOCTYPE html><html><head><title>Unattended ad</title></head><body>ad</body></html>",
      "text/html",
      {{"X-Deze-Tracking-Urls", adServer.server().url("/ping/impression")}}});
  const std::filesystem::path log = root() / "kernwell.log";
  for (int launch = 1 + GetParam(); launch <= kLaunches; launch += kSlices) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    const size_t shownBefore = adServer.requestsFor("/ping/impression").size();
    std::filesystem::remove(log);
    KernwellChild app(root(),
                      {{"DadozaAdServer", adServer.baseUrl()},
                       {"KERNWELL_TRUSTED_CA", adServer.server().certificatePath()}},
                      log);
    ASSERT_GT(app.pid(), 0);
    const auto deadline = std::chrono::steady_clock::now() + kAdPatience;
    while (adServer.requestsFor("/ping/impression").size() == shownBefore &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(adServer.requestsFor("/ping/impression").size(), shownBefore)
        << "no ad was shown; the program said:\n"
        << readFile(log);
    app.send("quit");
    std::optional<int> status = app.waitForExitWithin(kQuitPatience);
    ASSERT_TRUE(status.has_value()) << "quit left the program running; it said:\n" << readFile(log);
    EXPECT_EQ(*status, 0) << readFile(log);
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, UnattendedLaunchTest, ::testing::Range(0, kSlices));

}  // namespace
