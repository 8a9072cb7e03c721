// The fixture of the Tweak Mode tests: a fresh device root laid out with the tweak (or
// without it), user fonts under "/Library/Kernwell/" with differently named style files,
// system font families and system and user applications; then the Tweak Mode tab hosted in
// a navigation controller of a launched application, used through the text front end.
#pragma once

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/GAITracker.h"
#include "app/tweakmode/TweakModeViewController.h"
#include "fontengine/tests/FontEngineTest.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UINavigationController.h"

namespace kw {
// Failures print values as the platform prints them.
inline void PrintTo(const Value& value, std::ostream* out) {
  *out << value.description();
}
}  // namespace kw

// A default tracker that keeps what the screens tell it.
class RecordingTracker : public GAITracker {
 public:
  void set(const Text& key, const Text& value) override;
  std::optional<std::string> get(const Text& key) override;
  void send(const kw::Dictionary& hit) override;
  std::string name() const override { return "recording"; }
  bool allowIDFACollection() const override { return false; }
  void setAllowIDFACollection(bool) override {}

  // Every screen name set, and the screen name of every screen view sent, in order.
  std::vector<std::string> namesSet;
  std::vector<std::string> screenViews;

 private:
  std::string screenName_;
};

class TweakModeTest : public FontEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The layout, before launch().
  void installTweak();
  // "Avenir" (the bare name, -Bold, -Italic, -BoldItalic), "Georgia" (one face) and
  // "Zapf Dingbats" (never offered) under "/System/Library/Fonts/".
  void addSystemFamilies();
  // "Comic.font" (Regular.ttf, Bold.otf and a text file), "Marker.font" (bolditalic.ttf,
  // Italic.ttf, Regular.ttf, UltraLight.ttf) and "Zeta.font" (no style file).
  void addUserFonts();
  // Safari and Notes (offered system applications), Secret (a system application that is
  // not offered) and the user application Chat.
  void addApplications();
  // Writes the Tweak Mode file as it stands on disk before launch.
  void writeTweakModeFile(const kw::Value& config);

  // Starts the application with the Tweak Mode tab on screen.
  void launch();

  // Runs one front-end command and returns what it drew; fails the test on an error line.
  std::string run(std::string_view command);
  // The lines of a drawing that begin with `prefix` (after leading spaces).
  static std::vector<std::string> rows(const std::string& drawn, std::string_view prefix);
  // What a drawing shows for row `index` ("1.2"): its text, detail, colour and accessory as
  // drawn after the index; "" when the row is not drawn.
  static std::string row(const std::string& drawn, std::string_view index);

  kw::Dictionary& pending() const;
  kw::Value tweakModeFile() const;
  // True when the Tweak Mode file parses as a property list in the XML format.
  bool tweakModeFileIsXmlPlist() const;
  std::shared_ptr<kw::UINavigationController> navigation() const { return navigation_; }
  std::shared_ptr<kw::UIViewController> topScreen() const;

  kw::ScopedManualClock clock_;
  std::shared_ptr<RecordingTracker> tracker_;
  std::vector<std::string> openedURLs_;
  std::vector<std::string> terminations_;

 private:
  std::shared_ptr<kw::UINavigationController> navigation_;
  std::istringstream in_;
  std::ostringstream out_;
  std::unique_ptr<kw::TextFrontEnd> frontEnd_;
};
