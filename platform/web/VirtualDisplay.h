// Main thread only.
//
// VirtualDisplay: the X display the web engine draws on when there is no screen. The engine
// needs a display even to render offscreen; the run and test commands start one (xvfb-run),
// and when DISPLAY is still unset the engine starts its own Xvfb here, once, for the life of
// the process (the server ends with the process that started it).
#pragma once

#include <string>

namespace kw::web {

class VirtualDisplay {
 public:
  // Makes sure DISPLAY names a display: leaves a set DISPLAY alone, otherwise starts Xvfb and
  // sets DISPLAY to it. False (with `why` set) when none could be had.
  static bool ensure(std::string& why);
};

}  // namespace kw::web
