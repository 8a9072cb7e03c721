// What the application sends down its windows to their view controllers: rotations and memory
// warnings. UIViewController and UIWindow implement these, so that the application needs to
// know neither. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kw {

// A view controller as the application tells it of rotations and memory warnings.
class UIControllerEvents {
 public:
  virtual void didReceiveMemoryWarning() = 0;
  virtual void willRotateToInterfaceOrientation(int64_t orientation, double duration) = 0;
  virtual void didRotateFromInterfaceOrientation(int64_t fromOrientation) = 0;

 protected:
  UIControllerEvents() = default;
  UIControllerEvents(const UIControllerEvents&) = default;
  UIControllerEvents& operator=(const UIControllerEvents&) = default;
  ~UIControllerEvents() = default;
};

// A shown window as the application reaches its controllers.
class UIControllerTree {
 public:
  // The root and each controller presented above it: those a rotation is sent to
  // (containers pass it on to their children).
  virtual std::vector<std::shared_ptr<UIControllerEvents>> rotatingControllers() const = 0;
  // Every controller: the root, then depth first each one's children and what it presents.
  virtual std::vector<std::shared_ptr<UIControllerEvents>> allControllers() const = 0;

 protected:
  UIControllerTree() = default;
  UIControllerTree(const UIControllerTree&) = default;
  UIControllerTree& operator=(const UIControllerTree&) = default;
  ~UIControllerTree() = default;
};

}  // namespace kw
