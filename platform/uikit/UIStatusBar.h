// UIStatusBar: the bar along the top of the screen, the device profile's height, in the
// interface's orientation; nothing while hidden. The application changes it (and posts the
// notifications of the change); the screen leaves it out of its application frame. A fresh
// application starts with a fresh bar. One per process; main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIGeometry.h"

namespace kw {

class UIStatusBar {
 public:
  static std::shared_ptr<UIStatusBar> shared() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }

  // Along the top of the screen in the current orientation; the zero rectangle while hidden.
  CGRect frame() const;
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // The interface orientation (1 to 4, portrait first).
  int64_t orientation() const { return orientation_; }
  void setOrientation(int64_t orientation) { orientation_ = orientation; }

 private:
  static Singleton<UIStatusBar> shared_;
  bool hidden_ = false;
  int64_t orientation_ = 1;
};

}  // namespace kw
