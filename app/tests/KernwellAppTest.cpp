/*
 * Sets up each application test on the installer fixture's device root, launches the application
 * behind a text front end that reads in_ and writes out_, and offers helpers that read drawings,
 * stored defaults and tracker hits. run() and runAll() use frontEnd_, which only launch() creates,
 * so a test must launch first. Teardown drops the front end and delegate, drains the analytics
 * thread, then resets the analytics and ad singletons before the base fixture tears down the root.
 */
#include "app/tests/KernwellAppTest.h"

#include "ads/core/web/GADSDKCoreController.h"

#include "analytics/GAI.h"
#include "app/ApplicationResources.h"
#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/Utilities.h"
#include "platform/device/MainBundle.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIView.h"
#include "platform/web/UIWebView.h"

void KernwellAppTest::SetUp() {
  FontsInstallerManagerTest::SetUp();
  // The application's own texts, images and bundle identifier.
  useApplicationResources();
  registerApplicationClasses();
  kw::ClassRegistry::runLoadHooks();
  // The banner's ads come from a local ad server, through a core page loaded afresh.
  GADSDKCoreController::resetForTesting();
  adServer_ = std::make_unique<AdServerFixture>();
}

void KernwellAppTest::TearDown() {
  frontEnd_.reset();
  delegate_.reset();
  // Hits still being built on the analytics thread must not outlive the device root, nor
  // the analytics store opened in it: the next test starts afresh, as a new process would.
  GAI::thread().runLoop().performAndWait([] {});
  GAI::resetForTesting();
  GADSDKCoreController::resetForTesting();
  adServer_.reset();
  FontsInstallerManagerTest::TearDown();
}

kw::DeviceProfile KernwellAppTest::profile(std::string_view model, double screenWidth,
                                           double statusBarHeight) {
  kw::DeviceProfile p = kw::DeviceProfile::current();
  p.model = model;
  p.screenWidth = screenWidth;
  p.statusBarHeight = statusBarHeight;
  return p;
}

std::string KernwellAppTest::launch() {
  // A second launch in one test first drops the old front end and delegate, then resets the
  // singletons, so it starts like a new process.
  frontEnd_.reset();
  delegate_.reset();
  kw::UIAlertView::resetForTesting();
  kw::UIApplication::resetForTesting();
  FontsInstallerManager::resetForTesting();
  Utilities::resetForTesting();
  restart();
  auto app = kw::UIApplication::sharedApplication();
  // Each URL is recorded in openedURLs_ instead of being opened, and returning true reports the
  // open as done.
  app->setURLOpener([this](const std::string& url) {
    openedURLs_.push_back(url);
    return true;
  });
  delegate_ = std::make_shared<KernwellAppDelegate>();
  app->setDelegate(delegate_);
  app->launch();
  // With no prompt and no echo, out_ holds only what each command writes.
  frontEnd_ = std::make_unique<kw::TextFrontEnd>(
      in_, out_, kw::TextFrontEnd::Options{.prompt = false, .echo = false});
  return run("draw");
}

std::string KernwellAppTest::run(std::string_view command) {
  // Emptied first, so the result holds this command's output alone.
  out_.str("");
  lastOutcome_ = frontEnd_->execute(command);
  return out_.str();
}

std::string KernwellAppTest::runAll(const std::vector<std::string>& commands) {
  std::string output;
  for (const auto& command : commands) {
    // EXPECT_EQ records a refused command but does not stop the loop; later commands still run and
    // only the last output is returned.
    output = run(command);
    EXPECT_EQ(lastOutcome_, kw::TextFrontEnd::Outcome::Done) << command << "\n" << output;
  }
  return output;
}

kw::Value KernwellAppTest::storedDefault(std::string_view key) const {
  // Reads the defaults file rather than the in-memory object, which is why storeDefault
  // synchronizes.
  return readPlistFile(kw::UserDefaults::standard().filePath())[key];
}

void KernwellAppTest::storeDefault(std::string_view key, kw::Value value) const {
  kw::UserDefaults::standard().setObject(std::move(value), key);
  // Writes the value to the file, so storedDefault and a later launch both see it.
  kw::UserDefaults::standard().synchronize();
}

void KernwellAppTest::writeAppliedConfig(const std::vector<std::string>& config) const {
  kw::Array entries(config.begin(), config.end());
  writePlist(kStateFilePath, kw::Value(kw::dict({{"Config", kw::Value(std::move(entries))}})));
}

void KernwellAppTest::addListedFont(uint64_t type, std::string_view name) const {
  // For name "Ming" this is the type's folder followed by "/Ming.font".
  std::string folder = Font::getPathFromType(type) + "/" + std::string(name) + ".font";
  makeFolder(folder);
  // An emoji font is listed only with its image file; two glyph images let its preview be cut.
  if (type == fontengine::kFontTypeEmoji) {
    writeFile(folder + "/AppleColorEmoji.ttf", "emoji\x89PNG-first-image\x89PNG-second-image");
  }
}

std::vector<std::string> KernwellAppTest::lines(const std::string& drawing,
                                                std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream stream(drawing);
  std::string line;
  while (std::getline(stream, line)) {
    // A blank or space-only line gives npos and is skipped; "  tabs:  0 Browse" with prefix
    // "tabs:" yields "tabs:  0 Browse".
    size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) {
      found.push_back(line.substr(start));
    }
  }
  return found;
}

std::vector<std::string> KernwellAppTest::tabTitles(const std::string& drawing) {
  std::vector<std::string> titles;
  // Only the last tabs line of the drawing is read.
  auto bar = lines(drawing, "tabs:");
  if (bar.empty()) return titles;
  // "tabs:  0 Browse  [1 Swap Mode]  ...": entries are separated by two blanks.
  std::string rest = bar.back().substr(5);
  size_t pos = 0;
  while ((pos = rest.find_first_not_of(' ', pos)) != std::string::npos) {
    size_t end = rest.find("  ", pos);
    std::string entry = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!entry.empty() && entry.front() == '[') entry = entry.substr(1, entry.size() - 2);
    // Drops the index before the first blank; an entry with no blank gives npos + 1, which is 0,
    // so the whole entry is kept.
    titles.push_back(entry.substr(entry.find(' ') + 1));
    if (end == std::string::npos) break;
    pos = end;
  }
  return titles;
}

std::vector<std::string> KernwellAppTest::screenViews() {
  // Waiting on the analytics thread lets hits still queued there reach pendingHits.
  GAI::thread().runLoop().performAndWait([] {});
  std::vector<std::string> names;
  for (const kw::Dictionary& hit : GAI::sharedInstance().dispatcher()->pendingHits()) {
    auto type = hit.find("&t");
    auto name = hit.find("&cd");
    if (type != hit.end() && type->second.stringValue() == "screenview" && name != hit.end()) {
      names.push_back(name->second.stringValue());
    }
  }
  return names;
}

std::string KernwellAppTest::settledAnswer(kw::UIWebView& page, std::string_view script,
                                           std::string_view pending) {
  std::string answered;
  kw::testing::spinMainUntilOnHostTime([&] {
    // While the page loads, the script is not run; returning false keeps the main loop spinning.
    if (page.isLoading()) return false;
    const std::string answer = page.stringByEvaluatingJavaScriptFromString(script);
    if (answer.empty()) return false;
    answered = answer;
    // answered always keeps the last non-empty answer, so a timeout returns that rather than "".
    return answer != pending;
  });
  return answered;
}
