// The fixture of the application's tests: a fresh device root with real font files (the
// installer's fixture), the application's own resources, a manual clock, and Kernwell
// launched behind a TextFrontEnd whose output each command returns. URLs the application
// opens and home-screen restarts are recorded instead of leaving the test.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ads/core/testing/AdServerFixture.h"
#include "app/KernwellAppDelegate.h"
#include "fontengine/tests/FontsInstallerManagerTest.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Value.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/TextFrontEnd.h"

namespace kw {
class UIWebView;
}

class KernwellAppTest : public FontsInstallerManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A phone (or a pad) of the given screen width and status-bar height.
  static kw::DeviceProfile profile(std::string_view model, double screenWidth,
                                   double statusBarHeight);

  // Starts the application as a new process would: fresh font engine and interface
  // singletons, a new delegate, launch. Returns the first drawing.
  std::string launch();
  // Runs one front-end command and returns what it wrote.
  std::string run(std::string_view command);
  // Runs commands one after the other; returns the last one's output and fails the test at
  // the first command the front end refused.
  std::string runAll(const std::vector<std::string>& commands);

  // The user defaults of the application, as stored in its file.
  kw::Value storedDefault(std::string_view key) const;
  void storeDefault(std::string_view key, kw::Value value) const;
  // Writes the state file with `config` as the applied configuration.
  void writeAppliedConfig(const std::vector<std::string>& config) const;
  // A user font folder "<name>.font" of `type` with no files (enough to be listed).
  void addListedFont(uint64_t type, std::string_view name) const;

  // The "tabs:" line of a drawing, and the titles it names in order.
  static std::vector<std::string> tabTitles(const std::string& drawing);
  // The lines of a drawing that begin with `prefix` (after leading blanks).
  static std::vector<std::string> lines(const std::string& drawing, std::string_view prefix);

  // The screen names of the screen views the tracker holds, oldest first.
  static std::vector<std::string> screenViews();

  // What `script` answers in `page` once the page has loaded and the script says something
  // other than `pending` (the script's own word for a page still getting ready, such as
  // "loading"), asking again as the main run loop turns until then. "" is no answer at all (the
  // page did not answer within its wait, or is not waited on until it answers something), never
  // a result, so a script must answer something else. After 90 s of host time (a hung test),
  // the last answer the page gave, "" when it never answered.
  static std::string settledAnswer(kw::UIWebView& page, std::string_view script,
                                   std::string_view pending = {});

  // The installed manual clock, which drives the application's timers.
  kw::ManualClock& clock() { return clock_.clock(); }

  std::unique_ptr<AdServerFixture> adServer_;
  std::shared_ptr<KernwellAppDelegate> delegate_;
  std::vector<std::string> openedURLs_;
  kw::TextFrontEnd::Outcome lastOutcome_ = kw::TextFrontEnd::Outcome::Done;

 private:
  kw::ScopedManualClock clock_;
  std::istringstream in_;
  std::ostringstream out_;
  std::unique_ptr<kw::TextFrontEnd> frontEnd_;
};
