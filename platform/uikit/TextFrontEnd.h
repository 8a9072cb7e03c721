// TextFrontEnd: how a person (or a test) uses the application here. It draws the key window
// as text (navigation bar, banner area, table rows with their images, check marks and
// accessories, switches and sliders, the tab bar, and any alert on top) and takes commands
// that become real touches on the window: tap a tab or a row, press a detail button, go back,
// flip a switch, move a slider, press an alert button, drag a finger through points. Reordering the
// tabs runs the tab bar controller's customisation. After each command the main run loop runs until
// animations and transitions have finished, so the drawing shows where the command led. A
// screen that takes the key window's place is drawn as soon as it is displayed, before its
// controller hears viewDidAppear (what it starts there may end the program).
//
// Indexes are 0-based and drawn next to what they name ("1.2" is section 1, row 2). An
// unknown or malformed command gets one line beginning "error: " and the front end goes on.
// Main thread only; run() reads its input on a thread of its own and hands each line to the
// main run loop.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class UIApplicationDelegate;
class UIWindow;

class TextFrontEnd {
 public:
  struct Options {
    // Print a prompt before reading each command (a terminal).
    bool prompt = false;
    // Print each command read before its result (scripts), so the output reads as a log.
    bool echo = true;
  };

  enum class Outcome { Done, Error, Quit };

  // Becomes the application's display observer (see UIApplication::setDisplayObserver).
  TextFrontEnd(std::istream& in, std::ostream& out, Options options);

  // The key window drawn as text ("(no key window)" when there is none).
  static std::string drawKeyWindow();
  static std::string drawWindow(UIWindow& window);

  // Runs one command line, writes what it has to say (an error line, or the drawing after a
  // command that changed something), and answers how it went.
  Outcome execute(std::string_view line);

  // Draws the window, then reads and runs commands until "quit" or the end of the input,
  // running the main run loop meanwhile. The application is terminated at the end.
  // Returns 0.
  int run();

  // Runs the main run loop until no animation or transition is in flight. Under a manual
  // clock the clock is moved forward for them; under the real clock it waits at most a few
  // seconds.
  static void settle();

  static const char* helpText();

 private:
  using Args = std::vector<std::string>;
  Outcome dispatch(const std::string& command, const Args& args);
  void error(std::string_view message);
  Outcome fail(std::string_view message);
  // Draws the screens the shared application displays from now on (again after a reset of
  // the application); a front end gone by then draws nothing.
  void watchDisplay();
  void displayed(UIWindow& window);

  // One handler per command; command_ names the command being run.
  Outcome quit(const Args& args);
  Outcome help(const Args& args);
  Outcome draw(const Args& args);
  Outcome lifeCycle(const Args& args);
  Outcome rotate(const Args& args);
  Outcome deviceService(const Args& args);
  Outcome alert(const Args& args);
  Outcome tab(const Args& args);
  Outcome tabs(const Args& args);
  Outcome point(const Args& args);
  Outcome drag(const Args& args);
  Outcome back(const Args& args);
  Outcome barButton(const Args& args);
  Outcome toolbarItem(const Args& args);
  Outcome row(const Args& args);
  Outcome flipSwitch(const Args& args);
  Outcome slider(const Args& args);

  std::istream& in_;
  std::ostream& out_;
  Options options_;
  std::string command_;
  // The drawing written when a screen was displayed during the current command, so that
  // the same drawing is not written again once the command is over.
  std::string displayedDrawing_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Starts the application: registers UIKit's classes, runs the class-load hooks, makes the
// delegate of the class named `delegateClassName` (registered in the ClassRegistry with a
// factory for UIApplicationDelegate), launches the application and hands it to a
// TextFrontEnd over standard input (or the file of "--script FILE"). "--help" prints the
// front end's help and returns 0 without launching. Other arguments are left to the
// application. Returns the process's exit status (2 for a bad start).
int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName);
// The same with a delegate made by the caller.
int UIApplicationMain(int argc, char** argv, std::shared_ptr<UIApplicationDelegate> delegate);

}  // namespace kw
