/*
 * Implements the navigation bar's text, hit areas and back button over the stack's navigation
 * items, along with the navigation controller that owns the stack. A stack change first finishes
 * any transition in flight, then updates stack_, adopts or releases children and mirrors the stack
 * into the bar through syncBarItems. While on screen it then runs transition, which begins the
 * appearance calls now and ends them in a UITransition completion; off screen it swaps the top
 * view directly through showTopView. The bar is made on first use by navigationBar and reaches
 * back to the controller through a weak back action.
 */
#include "platform/uikit/UINavigationController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITransition.h"

namespace kw {

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const {
  return items_.empty() ? nullptr : items_.back();
}

std::shared_ptr<UINavigationItem> UINavigationBar::backItem() const {
  return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

// There is no back button on the root screen or when the top item hides it; topItem() cannot be
// null here because a back item needs two items. The title comes from the back item's
// backBarButtonItem when that has one, then from the back item's own title, else "Back"; a
// previous screen titled "Inbox" gives "Inbox".
std::optional<std::string> UINavigationBar::backButtonTitle() const {
  auto back = backItem();
  if (!back || topItem()->hidesBackButton()) return std::nullopt;
  if (back->backBarButtonItem() && !back->backBarButtonItem()->title().empty()) {
    return back->backBarButtonItem()->title();
  }
  return back->title().empty() ? std::string("Back") : back->title();
}

// Going through backButtonTitle means a hidden back button or the root screen cannot pop. The
// action is copied before it runs, so it stays alive even if running it replaces or clears
// backAction_.
bool UINavigationBar::pressBack() {
  if (!backButtonTitle() || !backAction_) return false;
  auto action = backAction_;
  action();
  return true;
}

// Mirrors the hit areas of touchesEnded. With a 320-point bar and two items each slot is about
// 53.3 points, so index 0 centres at 293.3 and index 1 at 240, at half the bar's height (22 for a
// 44-point bar).
std::optional<CGPoint> UINavigationBar::centerOfRightItemAtIndex(size_t index) const {
  auto top = topItem();
  if (!top || index >= top->rightBarButtonItems().size()) return std::nullopt;
  double width = bounds().size.width;
  double slot = width / 3 / static_cast<double>(top->rightBarButtonItems().size());
  return CGPoint{width - slot * (static_cast<double>(index) + 0.5), bounds().size.height / 2};
}

// Only the first touch counts, and only when it ends inside the bar. The middle third does
// nothing, and in the left third a left item wins over going back.
void UINavigationBar::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  if (touches.empty()) return;
  CGPoint p = touches.front()->locationInView(this);
  if (!pointInside(p, nullptr)) return;
  auto top = topItem();
  if (!top) return;
  double width = bounds().size.width;
  if (p.x < width / 3) {
    if (auto left = top->leftBarButtonItem()) {
      left->press(left);
    } else {
      pressBack();
    }
  } else if (p.x >= width * 2 / 3 && !top->rightBarButtonItems().empty()) {
    // The right third is shared by the right-hand items, the first at the right edge.
    auto items = top->rightBarButtonItems();  // an action may replace them
    double slot = width / 3 / static_cast<double>(items.size());
    // Slots count leftwards from the right edge. With width 320 and two items, a tap at x 300
    // gives 0.375 (slot 0) and a tap at x 214 gives about 1.99 (slot 1). A tap exactly at two
    // thirds would give 2, so min keeps the index inside the list.
    auto index = std::min(items.size() - 1, static_cast<size_t>((width - p.x) / slot));
    items[index]->press(items[index]);
  }
}

// Renders the bar as text, such as "[< Back]  Detail  [Edit]"; a left item takes the back button's
// place.
std::string UINavigationBar::textDescription() const {
  auto top = topItem();
  std::string text;
  if (top && top->leftBarButtonItem()) {
    text += "[" + top->leftBarButtonItem()->title() + "]  ";
  } else if (auto back = backButtonTitle()) {
    text += "[< " + *back + "]  ";
  }
  text += top ? top->title() : std::string();
  if (top && !top->rightBarButtonItems().empty()) {
    // Drawn as they stand on the bar: the first item at the right edge.
    text += " ";
    const auto& right = top->rightBarButtonItems();
    for (auto item = right.rbegin(); item != right.rend(); ++item) {
      text += " [" + (*item)->title() + "]";
    }
  }
  return text;
}

// A null root leaves the stack empty; otherwise the root becomes a child at once, without willMove
// or didMove calls.
UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) {
  if (root) {
    adoptChild(root);
    stack_.push_back(std::move(root));
  }
}

// Clearing the back action leaves a bar that outlives this controller without one.
UINavigationController::~UINavigationController() {
  if (bar_) bar_->setBackAction(nullptr);
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
  auto top = topViewController();
  if (top && top->presentedViewController()) return top->presentedViewController();
  return top;
}

// The bar sits at the status bar's height across the main screen's width and stretches with the
// width. Its back action holds only a weak reference, so the bar does not keep the controller
// alive. syncBarItems runs here because earlier calls returned early while bar_ was null.
std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
  if (!bar_) {
    double width = UIScreen::mainScreen()->bounds().size.width;
    double y = UIApplication::sharedApplication()->statusBarFrame().size.height;
    bar_ = std::make_shared<UINavigationBar>(CGRectMake(0, y, width, UINavigationBar::kHeight));
    bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    std::weak_ptr<UIResponder> weak = weak_from_this();
    bar_->setBackAction([weak] {
      if (auto self = std::dynamic_pointer_cast<UINavigationController>(weak.lock())) {
        self->popViewControllerAnimated(true);
      }
    });
    syncBarItems();
  }
  return bar_;
}

std::shared_ptr<UITabBarItem> UINavigationController::tabBarItem() {
  // Falls back to the root's item until setTabBarItem marks one as this controller's own, even
  // when the item set is null.
  if (!ownTabBarItem_ && !stack_.empty()) return stack_.front()->tabBarItem();
  return UIViewController::tabBarItem();
}

void UINavigationController::setTabBarItem(std::shared_ptr<UITabBarItem> item) {
  ownTabBarItem_ = true;
  UIViewController::setTabBarItem(std::move(item));
}

// Makes the bar if needed; the animated flag is not used. contentFrame reads barHidden_, so the
// top view gets the full bounds the next time it is framed.
void UINavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  navigationBar()->setHidden(hidden);
}

void UINavigationController::loadView() {
  auto v = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(std::move(v));
}

// The bar is added before showTopView so the top view can be inserted below it.
void UINavigationController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->addSubview(navigationBar());
  showTopView();
}

void UINavigationController::syncBarItems() {
  if (!bar_) return;
  std::vector<std::shared_ptr<UINavigationItem>> items;
  for (auto& c : stack_) items.push_back(c->navigationItem());
  bar_->setItems(std::move(items));
}

// For example, with a 20-point status bar the bar ends at 64, so on a 480-point-high view the
// content starts at y 64 and is 416 high; the height never goes below zero.
CGRect UINavigationController::contentFrame() {
  CGRect b = view()->bounds();
  if (barHidden_) return b;
  double top = CGRectGetMaxY(navigationBar()->frame());
  return CGRectMake(0, top, b.size.width, std::max(0.0, b.size.height - top));
}

// Appearance calls are made only while this view is loaded and appearing or appeared; otherwise
// stack changes are silent.
bool UINavigationController::isOnScreen() const {
  return isViewLoaded() && isAppearingOrAppeared();
}

// Removes only the non-top views still inside this container, leaving views moved elsewhere alone.
// It then frames the top view, which may load it, and inserts it under the bar unless it is
// already here.
void UINavigationController::showTopView() {
  if (!isViewLoaded()) return;
  auto container = view();
  auto top = topViewController();
  for (auto& c : stack_) {
    if (c != top && c->isViewLoaded() && c->view()->superview() == container) {
      c->view()->removeFromSuperview();
    }
  }
  if (top) {
    auto v = top->view();
    v->setFrame(contentFrame());
    if (v->superview() != container) container->insertSubviewBelowSubview(v, navigationBar().get());
  }
}

// Only the top controller is named as an appearance child; the controllers below it are left out.
std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() {
  if (stack_.empty()) return {};
  return {stack_.back()};
}

void UINavigationController::transition(const std::shared_ptr<UIViewController>& outgoing,
                                        const std::shared_ptr<UIViewController>& incoming,
                                        std::vector<std::shared_ptr<UIViewController>> leaving,
                                        bool animated) {
  // The completion captures self, so the controller stays alive until the transition ends.
  auto self = sharedAs<UINavigationController>();
  auto delegate = delegate_.lock();
  if (incoming) incoming->view();  // loads it (viewDidLoad) before the appearance calls
  if (delegate && incoming) {
    delegate->navigationControllerWillShowViewController(self, incoming, animated);
  }
  // When outgoing and incoming are the same controller, it gets no disappear calls, only its
  // appear pair.
  if (outgoing && outgoing != incoming) outgoing->beginAppearanceTransition(false, animated);
  if (incoming) {
    incoming->beginAppearanceTransition(true, animated);
    auto v = incoming->view();
    v->setFrame(contentFrame());
    view()->insertSubviewBelowSubview(v, navigationBar().get());
  }
  // The completion detaches the outgoing view only if it is still in this container, then ends
  // both appearance transitions and finishes moving the leaving controllers out. It looks the
  // delegate up again because the delegate may have changed or gone during the slide.
  transition_ = UITransition::start(
      animated, UITransition::kNavigationDuration,
      [self, outgoing, incoming, leaving = std::move(leaving), animated] {
        if (outgoing && outgoing != incoming && outgoing->isViewLoaded() &&
            outgoing->view()->superview() == self->view()) {
          outgoing->view()->removeFromSuperview();
        }
        if (outgoing && outgoing != incoming) outgoing->endAppearanceTransition();
        if (incoming) incoming->endAppearanceTransition();
        for (auto& gone : leaving) {
          self->releaseChild(gone.get());
          gone->setMovingFromParent(false);
          gone->didMoveToParentViewController(nullptr);
        }
        if (incoming) incoming->setMovingToParent(false);
        auto d = self->delegate();
        if (d && incoming) d->navigationControllerDidShowViewController(self, incoming, animated);
      });
}

// A controller that already has a parent or is in this stack is refused. Otherwise the order is
// willMove, adopt, push and bar sync, then either a transition (movingToParent stays set until it
// ends) or a direct view swap. In both cases didMove follows at once, before an animated slide
// ends.
void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& controller,
                                                bool animated) {
  if (!controller || controller->parentViewController() ||
      std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) {
    log("Pushing a view controller that is already in a stack is not supported; ignored.");
    return;
  }
  finishTransition(transition_);
  auto outgoing = topViewController();
  controller->willMoveToParentViewController(this);
  adoptChild(controller);
  stack_.push_back(controller);
  syncBarItems();
  if (isOnScreen()) {
    controller->setMovingToParent(true);
    transition(outgoing, controller, {}, animated);
    controller->didMoveToParentViewController(this);
  } else {
    showTopView();
    controller->didMoveToParentViewController(this);
  }
}

// Delegates to popToViewController with the controller under the top; with [A, B, C] it answers C,
// and an empty result means nothing was popped.
std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  finishTransition(transition_);
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  return popToViewController(stack_[stack_.size() - 2], animated).empty() ? nullptr : popped;
}

std::vector<std::shared_ptr<UIViewController>>
UINavigationController::popToRootViewControllerAnimated(bool animated) {
  // With only a root, popToViewController answers empty because the root is the top.
  if (stack_.empty()) return {};
  return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated) {
  finishTransition(transition_);
  auto it = std::find(stack_.begin(), stack_.end(), controller);
  // An unknown controller or the current top pops nothing. With [A, B, C, D] and B, C and D are
  // popped, D is the outgoing view and B becomes top.
  if (it == stack_.end() || *it == stack_.back()) return {};
  auto outgoing = stack_.back();
  std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack_.end());
  stack_.erase(it + 1, stack_.end());
  // Leaving controllers are marked as moving and told willMove(nullptr) before any disappear
  // calls. The matching did-calls come when the transition ends, or at once when off screen.
  for (auto& gone : popped) {
    gone->setMovingFromParent(true);
    gone->willMoveToParentViewController(nullptr);
  }
  syncBarItems();
  if (isOnScreen()) {
    transition(outgoing, controller, popped, animated);
  } else {
    for (auto& gone : popped) {
      if (gone->isViewLoaded()) gone->view()->removeFromSuperview();
      releaseChild(gone.get());
      gone->setMovingFromParent(false);
      gone->didMoveToParentViewController(nullptr);
    }
    showTopView();
  }
  return popped;
}

// Controllers absent from the new list leave, and new ones are adopted without willMove or didMove
// calls. Null entries are skipped by adoption and then dropped from the list.
void UINavigationController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
  finishTransition(transition_);
  auto oldTop = topViewController();
  std::vector<std::shared_ptr<UIViewController>> leaving;
  for (auto& c : stack_) {
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
      leaving.push_back(c);
    }
  }
  for (auto& c : controllers) {
    if (c && c->parentViewController().get() != this) adoptChild(c);
  }
  controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr),
                    controllers.end());
  stack_ = std::move(controllers);
  syncBarItems();
  auto newTop = topViewController();
  // If the top stays the same, no appearance calls happen even though other entries changed; the
  // leaving controllers are then detached and released directly.
  if (isOnScreen() && oldTop != newTop) {
    transition(oldTop, newTop, std::move(leaving), animated);
    return;
  }
  for (auto& gone : leaving) {
    if (gone->isViewLoaded() && gone->view()->superview() == view()) {
      gone->view()->removeFromSuperview();
    }
    releaseChild(gone.get());
  }
  showTopView();
}

}  // namespace kw
