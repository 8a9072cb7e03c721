// KernwellOnAdServerTest: a test that runs the kernwell program (KernwellChild) on its device
// root against the tests' local ad server, its output kept in log().
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "ads/core/testing/AdServerFixture.h"
#include "app/tests/KernwellChild.h"
#include "platform/testing/DeviceRootTest.h"

class KernwellOnAdServerTest : public kw::testing::DeviceRootTest {
 protected:
  // Guards against a hung test, not timings: an ad or an end arrives well within these, even
  // for a program built with ThreadSanitizer on a machine busy with other work, where a start
  // that brings up the web engine's processes and two pages takes a minute or more.
  static constexpr auto kAdPatience = std::chrono::seconds(240);
  static constexpr double kQuitPatience = 60;

  // Starts kernwell against the ad server, its output in log() (emptied first).
  std::unique_ptr<KernwellChild> launchKernwell();
  // Waits until more than `before` requests for `path` arrived; false when none came within
  // kAdPatience.
  bool waitForRequests(const std::string& path, size_t before) const;
  // Types "quit" and expects the program to end with status 0 within kQuitPatience.
  void quit(KernwellChild& app) const;
  std::filesystem::path log() const { return root() / "kernwell.log"; }
  // What the program has written so far.
  std::string said() const;

  AdServerFixture adServer_;
};
