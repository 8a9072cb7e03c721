/*
 * Implements the fixture that the Tweak Mode tests share. The layout helpers write files into the
 * device root and must run before launch(). launch() then installs a fresh recording tracker and
 * URL opener, wakes the font engine, hosts the tab in a navigation controller through
 * HostDelegate, launches the application and builds the text front end. run() drives that front
 * end one command at a time and hands back the redrawn screen, which rows() and row() pick apart.
 * TearDown undoes the launch in reverse and drains the analytics thread, so the next test starts
 * from nothing.
 */
#include "app/tests/tweakmode/TweakModeTest.h"

#include "analytics/GAI.h"
#include "analytics/GAIFields.h"
#include "app/ApplicationResources.h"
#include "fontengine/Utilities.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/process/Process.h"
#include "platform/runloop/Thread.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Hosts one screen in a navigation controller of its own window.
class HostDelegate : public kw::UIApplicationDelegate {
 public:
  // The delegate only holds the navigation controller; the window that shows it is made when the
  // application reports it has finished launching.
  explicit HostDelegate(std::shared_ptr<kw::UINavigationController> navigation)
      : navigation_(std::move(navigation)) {}
  bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<kw::UIApplication>&,
                                                const kw::Dictionary&) override {
    window_ = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    return true;
  }

 private:
  std::shared_ptr<kw::UINavigationController> navigation_;
  // Held here so the window outlives applicationDidFinishLaunchingWithOptions.
  std::shared_ptr<kw::UIWindow> window_;
};

kw::Value appInfo(std::string_view identifier, std::string_view displayName) {
  return kw::Value(
      kw::dict({{"CFBundleIdentifier", identifier}, {"CFBundleDisplayName", displayName}}));
}

// An empty or all-space line gives an empty view, which starts with no prefix except the empty
// one.
std::string_view trimmedFront(std::string_view line) {
  size_t start = line.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

}  // namespace

// Only the screen-name key is kept; every set is appended to namesSet, repeats included.
void RecordingTracker::set(const Text& key, const Text& value) {
  if (key != std::string(GAIFieldScreenName)) return;
  screenName_ = value.value_or("");
  namesSet.push_back(screenName_);
}

std::optional<std::string> RecordingTracker::get(const Text& key) {
  if (key == std::string(GAIFieldScreenName)) return screenName_;
  return std::nullopt;
}

// A hit counts as a screen view only when its "&t" entry is "screenview". It is filed under the
// last name set, so a view sent before any set records "".
void RecordingTracker::send(const kw::Dictionary& hit) {
  auto type = hit.find("&t");
  if (type != hit.end() && type->second.stringValue() == "screenview") {
    screenViews.push_back(screenName_);
  }
}

void TweakModeTest::SetUp() {
  FontEngineTest::SetUp();
  useApplicationResources();
  kw::DeviceProfile profile;
  profile.model = "iPhone";
  profile.machine = "iPhone7,2";
  profile.systemVersion = "8.1";
  profile.screenWidth = 320;
  // Tall enough that every row of every Tweak Mode screen is drawn.
  profile.screenHeight = 2400;
  profile.statusBarHeight = 20;
  kw::DeviceProfile::setCurrent(profile);
  Utilities::resetForTesting();
  kw::setTerminationHandler([this](const std::string& reason) { terminations_.push_back(reason); });
}

void TweakModeTest::TearDown() {
  // The front end and the UI go first, while the tracker they may report to is still set.
  frontEnd_.reset();
  kw::UIAlertView::resetForTesting();
  kw::UIApplication::resetForTesting();
  navigation_.reset();
  GAI::sharedInstance().setDefaultTracker(nullptr);
  // The analytics store is made on the analytics thread: it must be done before the device
  // root goes, and the next test starts afresh, as a new process would.
  GAI::thread().runLoop().performAndWait([] {});
  GAI::resetForTesting();
  kw::setTerminationHandler({});
  Utilities::resetForTesting();
  FontEngineTest::TearDown();
}

// Whether the tab offers the install row or the configuration follows from this file being
// present.
void TweakModeTest::installTweak() {
  writeFile(kTweakModeLibraryPath, "a tweak library");
}

void TweakModeTest::addSystemFamilies() {
  makeFont("/System/Library/Fonts/Core/Avenir.ttc",
           {{"DejaVuSans.ttf", "Avenir", "Avenir"},
            {"DejaVuSans-Bold.ttf", "Avenir", "Avenir-Bold"},
            {"DejaVuSans-Oblique.ttf", "Avenir", "Avenir-Italic"},
            {"DejaVuSans-BoldOblique.ttf", "Avenir", "Avenir-BoldItalic"}});
  makeFont("/System/Library/Fonts/Cache/Georgia.ttf", {{"DejaVuSerif.ttf", "Georgia", "Georgia"}});
  makeFont("/System/Library/Fonts/Core/ZapfDingbats.ttf",
           {{"DejaVuSans.ttf", "Zapf Dingbats", "ZapfDingbatsITC"}});
}

void TweakModeTest::addUserFonts() {
  copyDejaVu("DejaVuSans.ttf", "/Library/Kernwell/Comic.font/Regular.ttf");
  copyDejaVu("DejaVuSans-Bold.ttf", "/Library/Kernwell/Comic.font/Bold.otf");
  writeFile("/Library/Kernwell/Comic.font/ReadMe.txt", "not a face");
  copyDejaVu("DejaVuSans-BoldOblique.ttf", "/Library/Kernwell/Marker.font/bolditalic.ttf");
  copyDejaVu("DejaVuSans-Oblique.ttf", "/Library/Kernwell/Marker.font/Italic.ttf");
  copyDejaVu("DejaVuSans.ttf", "/Library/Kernwell/Marker.font/Regular.ttf");
  copyDejaVu("DejaVuSans-ExtraLight.ttf", "/Library/Kernwell/Marker.font/UltraLight.ttf");
  makeFolder("/Library/Kernwell/Zeta.font");
}

void TweakModeTest::addApplications() {
  writePlist("/Applications/MobileSafari.app/Info.plist",
             appInfo("com.apple.mobilesafari", "Safari"));
  writePlist("/Applications/MobileNotes.app/Info.plist", appInfo("com.apple.mobilenotes", "Notes"));
  writePlist("/Applications/Secret.app/Info.plist", appInfo("com.apple.secret", "Secret"));
  writePlist("/private/var/mobile/Containers/Bundle/Application/0A1B/Chat.app/Info.plist",
             appInfo("com.example.chat", "Chat"));
}

void TweakModeTest::writeTweakModeFile(const kw::Value& config) {
  writePlist(kTweakModeFilePath, config);
}

void TweakModeTest::launch() {
  // Each launch gets a new tracker, so screenViews holds only what this launch sent. The UI
  // singletons are reset so that a second launch in one test starts clean.
  tracker_ = std::make_shared<RecordingTracker>();
  GAI::sharedInstance().setDefaultTracker(tracker_);
  kw::UIApplication::resetForTesting();
  kw::UIAlertView::resetForTesting();
  kw::UIView::setAnimationsEnabled(true);
  auto app = kw::UIApplication::sharedApplication();
  // The opener records each URL and reports success.
  app->setURLOpener([this](const std::string& url) {
    openedURLs_.push_back(url);
    return true;
  });
  // The font engine wakes as at start-up: the catalogue first, then the data folders.
  DataProvider::dataProvider();
  Utilities::utilities();
  navigation_ =
      std::make_shared<kw::UINavigationController>(std::make_shared<TweakModeViewController>());
  app->setDelegate(std::make_shared<HostDelegate>(navigation_));
  app->launch();
  frontEnd_ = std::make_unique<kw::TextFrontEnd>(
      in_, out_, kw::TextFrontEnd::Options{.prompt = false, .echo = false});
  // Called once the front end exists and before any command runs.
  kw::TextFrontEnd::settle();
}

std::string TweakModeTest::run(std::string_view command) {
  // Cleared before the command, so a failure message shows only that command's output.
  out_.str("");
  kw::TextFrontEnd::Outcome outcome = frontEnd_->execute(command);
  EXPECT_EQ(outcome, kw::TextFrontEnd::Outcome::Done) << command << "\n" << out_.str();
  // Every command answers with the screen as it now stands, whether or not it changed.
  out_.str("");
  frontEnd_->execute("draw");
  return out_.str();
}

std::string TweakModeTest::row(const std::string& drawn, std::string_view index) {
  // The two spaces stop "1.1" from also matching "1.10". Example: with index "2.0" and a line "2.0
  // Size delta | 0% ...", the result is "Size delta | 0% ...". Zero matches or several both give
  // "".
  std::string prefix = std::string(index) + "  ";
  std::vector<std::string> found = rows(drawn, prefix);
  return found.size() == 1 ? found.front().substr(prefix.size()) : std::string();
}

// Each match is kept whole, prefix included, so rows(drawn, "0.") returns every drawn row of
// section 0, in drawing order.
std::vector<std::string> TweakModeTest::rows(const std::string& drawn, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream stream(drawn);
  std::string line;
  while (std::getline(stream, line)) {
    std::string_view text = trimmedFront(line);
    if (text.starts_with(prefix)) found.emplace_back(text);
  }
  return found;
}

kw::Dictionary& TweakModeTest::pending() const {
  // A reference into the data provider, so tests see what the screens stored before the apply row
  // writes it.
  return DataProvider::dataProvider()->tweakModeConfigToBeApplied();
}

kw::Value TweakModeTest::tweakModeFile() const {
  return readPlistFile(kTweakModeFilePath);
}

bool TweakModeTest::tweakModeFileIsXmlPlist() const {
  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(kTweakModeFilePath);
  if (!bytes.ok()) return false;
  // Starts as Binary so a read that leaves the format untouched cannot pass as XML. An unreadable
  // or unparsable file gives false.
  kw::PropertyListFormat format = kw::PropertyListFormat::Binary;
  return kw::readPropertyList(bytes.value(), &format).ok() && format == kw::PropertyListFormat::Xml;
}

std::shared_ptr<kw::UIViewController> TweakModeTest::topScreen() const {
  return navigation_->topViewController();
}
