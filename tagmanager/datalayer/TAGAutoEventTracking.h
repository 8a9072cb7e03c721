// Automatic activity events. Once its load hook has run, every view controller's
// viewDidAppear and viewDidDisappear (through the headless UIKit's exchangeable appearance
// methods, which run inside the base implementations) first call what was installed before,
// then push {"event": "duz.activity_started" or "duz.activity_ended", "duz":
// {"activity_screen_name": title or "", "activity_class_name": class name}} into the data
// layer set with setTAGDataLayer, when the mask has bit 1 (appearances) or bit 2
// (disappearances). The mask starts at 0 and nothing in the tag manager sets it: only the
// host application turns the events on.
//
// Thread-safe: the mask and the data layer are atomics; the hooks run on the thread of the
// appearance calls (the main thread) and push there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "tagmanager/datalayer/TAGDataLayer.h"

namespace kw {
class UIViewController;
}

class TAGAutoEventDataLayerAdapter {
 public:
  TAGAutoEventDataLayerAdapter() = delete;
  static kw::Dictionary dictionaryForViewController(const kw::UIViewController& controller,
                                                    const std::string& event);
};

// The category TAGAutoEventTracking of UIViewController.
class TAGAutoEventTracking {
 public:
  TAGAutoEventTracking() = delete;

  static constexpr uint64_t kActivityStarted = 1;
  static constexpr uint64_t kActivityEnded = 2;

  // The category's load: installs the two hooks, once per process.
  static void load();

  static void setTAGAutoEventMask(uint64_t mask);
  static uint64_t TAGautoEventMask();
  static void setTAGDataLayer(std::shared_ptr<TAGDataLayer> dataLayer);
  static std::shared_ptr<TAGDataLayer> TAGdataLayer();

  // The pushes of the hooks, after the displaced implementations ran.
  static void TAGManager_viewDidAppear(kw::UIViewController& controller, bool animated);
  static void TAGManager_viewDidDisappear(kw::UIViewController& controller, bool animated);
};
