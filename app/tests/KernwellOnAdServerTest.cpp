/*
 * Starts kernwell as a child process aimed at the fixture's ad server, with the server's
 * certificate named as trusted, and then polls for its requests or reads its log. launchKernwell
 * removes the old log first, so said() shows only this run's output.
 */
#include "app/tests/KernwellOnAdServerTest.h"

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

std::unique_ptr<KernwellChild> KernwellOnAdServerTest::launchKernwell() {
  std::filesystem::remove(log());
  return std::make_unique<KernwellChild>(
      root(),
      std::map<std::string, std::string>{
          {"DadozaAdServer", adServer_.baseUrl()},
          {"KERNWELL_TRUSTED_CA", adServer_.server().certificatePath()}},
      log());
}

bool KernwellOnAdServerTest::waitForRequests(const std::string& path, size_t before) const {
  const auto deadline = std::chrono::steady_clock::now() + kAdPatience;
  // Polls every 10 ms; requests already counted in `before` do not count.
  while (adServer_.requestsFor(path).size() <= before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return adServer_.requestsFor(path).size() > before;
}

void KernwellOnAdServerTest::quit(KernwellChild& app) const {
  app.send("quit");
  std::optional<int> status = app.waitForExitWithin(kQuitPatience);
  // A failed ASSERT returns only from quit, not from the calling test.
  ASSERT_TRUE(status.has_value()) << "quit left the program running; it said:\n" << said();
  EXPECT_EQ(*status, 0) << said();
}

std::string KernwellOnAdServerTest::said() const {
  std::ifstream in(log());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
