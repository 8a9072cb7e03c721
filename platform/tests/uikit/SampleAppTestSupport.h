// The fixture the front-end tests share: a fresh device root, a 320 x 568 phone with a
// 20-point status bar, a manual clock, and the sample application launched behind a
// TextFrontEnd whose output each command returns.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/tests/uikit/sample/SampleApp.h"
#include "platform/uikit/TextFrontEnd.h"

namespace kw::testing {

DeviceProfile smallPhoneProfile();

class SampleAppTest : public DeviceRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs one command and returns what the front end wrote.
  std::string run(std::string_view command);
  // The lines of `text` that begin with `prefix`.
  static std::vector<std::string> linesStartingWith(const std::string& text,
                                                    std::string_view prefix);
  sample::Journal& journal() { return *delegate_->journal(); }
  // Appearance calls (view*Appear*, view*Disappear*, viewDidLoad) since `mark`.
  std::vector<std::string> appearanceSince(size_t mark) const;

  ScopedManualClock clock_;
  std::shared_ptr<sample::SampleAppDelegate> delegate_;
  std::vector<std::string> openedURLs_;
  TextFrontEnd::Outcome lastOutcome_ = TextFrontEnd::Outcome::Done;

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::unique_ptr<TextFrontEnd> frontEnd_;
};

}  // namespace kw::testing
