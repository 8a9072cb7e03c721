// GADViewController: the base of every full-screen controller the ads library shows over the
// application (the full-screen web ad, the in-app browser, the publisher toolbar). It owns the
// presentation protocol they share: the two application-wide notifications, the slot's three
// screen callbacks, hiding and restoring the status bar, the idle timer while an ad covers the
// screen, keeping itself alive while shown, the orientation restriction, what happens when the
// application returns to the foreground, and the ad's landing-page timings.
//
// Controllers stack: a full-screen ad may present the browser. Only the first controller of a
// stack (presented from a controller that is not a GADViewController) talks to the slot, the
// status bar and the idle timer; the ones above it only present and dismiss.
//
// A presentation either goes ahead whole or leaves nothing behind: a presenter that is missing
// or cannot present now (it already shows something, or is off screen) is reported in the
// publisher log and changes nothing. relinquishScreen acts once per presentation, and only a
// first controller that was presented tells the slot of its dismissal when it goes.
//
// Main thread only. The slot is not owned; the controller owns itself while presented.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIViewController.h"

class GADSlot;

namespace kw {
class Timer;
}

inline constexpr const char* kAdModalViewControllerWillPresentFullScreen =
    "kAdModalViewControllerWillPresentFullScreen";
inline constexpr const char* kAdModalViewControllerDidDismissFullScreen =
    "kAdModalViewControllerDidDismissFullScreen";

class GADViewController : public kw::UIViewController {
 public:
  GADViewController();
  ~GADViewController() override;
  std::string className() const override { return "GADViewController"; }

  // 1 any orientation (initial), 2 portrait only, 3 landscape only; 0 is ignored, anything
  // else behaves like 1.
  int64_t supportedOrientations() const { return supportedOrientations_; }
  void setSupportedOrientations(int64_t orientations);
  // The presenting controller.
  std::shared_ptr<kw::UIViewController> parent() const { return presentingViewController(); }
  // True from the moment the view counts as appeared until it disappears.
  bool hasViewAppeared() const { return viewDidAppear_; }
  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  void setSlot(std::weak_ptr<GADSlot> slot) { slot_ = std::move(slot); }
  bool statusBarWasHidden() const { return statusBarWasHidden_; }
  bool publisherIdleTimerDisabled() const { return publisherIdleTimerDisabled_; }
  bool interactingWithParent() const { return interactingWithParent_; }
  bool wasPresentedFromViewController() const { return wasPresentedFromViewController_; }
  // Whether the controller keeps itself alive (between presentation and relinquishing).
  bool isRetainingItself() const { return retainCycle_ != nullptr; }
  bool isFirstGADViewController() const;

  // Puts the controller on screen from `presenter`. False, with a publisher log line and
  // nothing changed, when there is no presenter or it cannot present now.
  virtual bool presentFromViewController(const std::shared_ptr<kw::UIViewController>& presenter);
  // Takes the controller off the screen; once per presentation (later calls do nothing).
  virtual void relinquishScreen();
  void scheduleAppearanceNotificationAndPresentFrom(
      const std::shared_ptr<kw::UIViewController>& presenter);
  void appDidEnterForeground();
  void ensureStatusBarHidden();

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }
  bool shouldAutorotate() const override { return true; }
  uint64_t supportedInterfaceOrientations() const override;
  bool shouldAutorotateToInterfaceOrientation(int64_t orientation) const override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // The fallback that makes the screen interactive when the presentation never reports its
  // appearance, in seconds.
  static constexpr double kAppearanceFallbackSeconds = 0.6;

 protected:
  // Hooks for subclasses, with the base behaviour.
  virtual void presentFrom(const std::shared_ptr<kw::UIViewController>& presenter);
  virtual void dismiss();
  virtual void hideStatusBar();
  virtual void restoreStatusBar();
  virtual bool shouldDismissOnAppClose() { return true; }
  // Whether `presenter` can take this controller now (the transparent way overrides it).
  virtual bool canPresentFrom(const std::shared_ptr<kw::UIViewController>& presenter);

 private:
  // Goes with the screen it is stacked on, which is being relinquished.
  void leaveWithParent();
  void writeLandingPageStatistics();

  int64_t supportedOrientations_ = 1;
  std::weak_ptr<GADSlot> slot_;
  std::shared_ptr<GADViewController> retainCycle_;
  std::shared_ptr<kw::Timer> appearanceFallback_;
  std::optional<kw::ObserverToken> foregroundObserver_;
  bool viewDidAppear_ = false;
  bool statusBarWasHidden_ = false;
  bool publisherIdleTimerDisabled_ = false;
  bool interactingWithParent_ = false;
  bool wasPresentedFromViewController_ = false;
  // Whether the controller was ever presented as the first of a stack: only then does the
  // slot hear of its dismissal when it goes.
  bool presentedAsFirst_ = false;
  // Whether the last presentation was stacked on another GADViewController.
  bool stacked_ = false;
};
