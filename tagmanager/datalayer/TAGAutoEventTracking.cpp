/*
 * Hooks every view controller's appearance and disappearance methods and pushes an activity event
 * into a data layer when the mask allows it. All state lives in one process-wide AutoEventState:
 * the mask and the data layer are atomics that the hooks read on every call, while the install
 * flag and the displaced methods are guarded by a mutex, so load installs only once. Each hook
 * runs the displaced implementation first and then the push.
 */
#include "tagmanager/datalayer/TAGAutoEventTracking.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIViewController.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using Selector = kw::UIViewControllerAppearanceSelector;

struct AutoEventState {
  std::atomic<uint64_t> mask{0};
  std::atomic<std::shared_ptr<TAGDataLayer>> dataLayer;
  kw::Mutex installMutex;
  bool installed KW_GUARDED_BY(installMutex) = false;
  // What the hooks displaced, called first.
  std::shared_ptr<kw::UIViewControllerAppearanceMethod> displacedAppear KW_GUARDED_BY(installMutex);
  std::shared_ptr<kw::UIViewControllerAppearanceMethod> displacedDisappear
      KW_GUARDED_BY(installMutex);
};

// Used from any thread, also while the process exits, so it is never destroyed.
AutoEventState& state() {
  static auto* autoEvents = new AutoEventState();
  return *autoEvents;
}

// The headless UIKit drops every exchange between tests; so does the category.
[[maybe_unused]] const bool gAutoEventReset = kw::registerTestReset([] {
  // Clearing installed lets the next load install again; that install replaces the displaced
  // methods.
  AutoEventState& s = state();
  s.mask.store(0);
  s.dataLayer.store(nullptr);
  kw::MutexLock lock(s.installMutex);
  s.installed = false;
});

void pushEvent(const kw::UIViewController& controller, uint64_t bit, const char* event) {
  // The mask is checked before the data layer is loaded. With mask 2, for example, appearances
  // push nothing and disappearances push.
  if ((state().mask.load() & bit) == 0) return;
  const std::shared_ptr<TAGDataLayer> dataLayer = state().dataLayer.load();
  if (!dataLayer) return;
  try {
    // A push that throws is logged and does not escape into the application's appearance call.
    dataLayer->push(TAGAutoEventDataLayerAdapter::dictionaryForViewController(controller, event));
  } catch (const std::exception& exception) {
    // The appearance call belongs to the application: a failing push must not unwind it.
    TAGLog::error(std::string("Automatic event push failed: ") + exception.what());
  }
}

void install(Selector selector, std::shared_ptr<kw::UIViewControllerAppearanceMethod>& displaced,
             void (*hook)(kw::UIViewController&, bool)) {
  auto kept = std::make_shared<kw::UIViewControllerAppearanceMethod>();
  // The holder is shared with the hook and filled only after the exchange returns the previous
  // implementation; until then it is empty, and the hook skips it.
  displaced = kept;
  *kept = kw::UIViewController::exchangeAppearanceMethod(
      selector, [kept, hook](kw::UIViewController& controller, bool animated) {
        if (*kept) (*kept)(controller, animated);
        hook(controller, animated);
      });
}

}  // namespace

kw::Dictionary TAGAutoEventDataLayerAdapter::dictionaryForViewController(
    const kw::UIViewController& controller, const std::string& event) {
  // The dictionary holds the event name and, under "duz", the controller's title and class name.
  return kw::dict({{"event", kw::Value(event)},
                   {"duz", kw::Value(kw::dict({
                               {"activity_screen_name", kw::Value(controller.title())},
                               {"activity_class_name", kw::Value(controller.className())},
                           }))}});
}

void TAGAutoEventTracking::load() {
  AutoEventState& s = state();
  kw::MutexLock lock(s.installMutex);
  // A second call returns here, so the hooks never wrap themselves.
  if (s.installed) return;
  s.installed = true;
  install(Selector::ViewDidAppear, s.displacedAppear, &TAGManager_viewDidAppear);
  install(Selector::ViewDidDisappear, s.displacedDisappear, &TAGManager_viewDidDisappear);
}

void TAGAutoEventTracking::setTAGAutoEventMask(uint64_t mask) {
  state().mask.store(mask);
}

uint64_t TAGAutoEventTracking::TAGautoEventMask() {
  return state().mask.load();
}

void TAGAutoEventTracking::setTAGDataLayer(std::shared_ptr<TAGDataLayer> dataLayer) {
  state().dataLayer.store(std::move(dataLayer));
}

std::shared_ptr<TAGDataLayer> TAGAutoEventTracking::TAGdataLayer() {
  return state().dataLayer.load();
}

void TAGAutoEventTracking::TAGManager_viewDidAppear(kw::UIViewController& controller, bool) {
  pushEvent(controller, kActivityStarted, "duz.activity_started");
}

void TAGAutoEventTracking::TAGManager_viewDidDisappear(kw::UIViewController& controller, bool) {
  pushEvent(controller, kActivityEnded, "duz.activity_ended");
}
