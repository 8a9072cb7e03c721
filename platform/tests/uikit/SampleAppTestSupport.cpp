/*
 * Sets up and tears down the sample-application fixture and provides its helpers. SetUp installs
 * the small-phone profile and clean application and alert state before the delegate is set and the
 * app launched, then puts a TextFrontEnd over the fixture's string streams; TearDown undoes these
 * roughly in reverse. run empties the output stream before each command, so its result holds only
 * that command's output.
 */
#include "platform/tests/uikit/SampleAppTestSupport.h"

#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIView.h"

namespace kw::testing {

DeviceProfile smallPhoneProfile() {
  DeviceProfile profile;
  profile.model = "iPhone";
  profile.screenWidth = 320;
  profile.screenHeight = 568;
  profile.screenScale = 2;
  profile.statusBarHeight = 20;
  return profile;
}

void SampleAppTest::SetUp() {
  DeviceRootTest::SetUp();
  DeviceProfile::setCurrent(smallPhoneProfile());
  UIApplication::resetForTesting();
  UIAlertView::resetForTesting();
  UIView::setAnimationsEnabled(true);
  auto app = UIApplication::sharedApplication();
  // URLs the app asks to open are recorded rather than opened, and reported as opened.
  app->setURLOpener([this](const std::string& url) {
    openedURLs_.push_back(url);
    return true;
  });
  delegate_ = std::make_shared<sample::SampleAppDelegate>();
  app->setDelegate(delegate_);
  app->launch();
  frontEnd_ = std::make_unique<TextFrontEnd>(in_, out_,
                                             TextFrontEnd::Options{.prompt = false, .echo = false});
  TextFrontEnd::settle();
}

void SampleAppTest::TearDown() {
  frontEnd_.reset();
  UIAlertView::resetForTesting();
  UIApplication::resetForTesting();
  delegate_.reset();
  DeviceProfile::setCurrent(std::nullopt);
  DeviceRootTest::TearDown();
}

std::string SampleAppTest::run(std::string_view command) {
  out_.str("");
  lastOutcome_ = frontEnd_->execute(command);
  return out_.str();
}

std::vector<std::string> SampleAppTest::linesStartingWith(const std::string& text,
                                                          std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    // rfind starting at position 0 can only match at the start, so this is a starts-with test.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SampleAppTest::appearanceSince(size_t mark) const {
  std::vector<std::string> out;
  for (const auto& e : delegate_->journal()->since(mark)) {
    if (e.find(" view") != std::string::npos) out.push_back(e);
  }
  return out;
}

}  // namespace kw::testing
