// The slot's watch on device orientation: who hears that its creative moved on the screen.
#include "ads/core/slot/GADSlot.h"
#include "ads/core/util/GADMacros.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIScreen.h"

void GADSlot::beginListeningToDeviceOrientationChangeEvent() {
  if (listeningToOrientation_) return;
  // Reads the creative's place before listening starts. If it differs from the stored bounds,
  // which end resets to CGRectZero, a change is posted now, and later notices compare against it.
  didChangeDeviceOrientation();
  listeningToOrientation_ = true;
  kw::UIDevice::currentDevice()->beginGeneratingDeviceOrientationNotifications();
  // The observer block holds only a weak reference, so the registration does not keep the slot
  // alive; a slot destroyed before the queued block runs is skipped.
  std::weak_ptr<GADSlot> weak = weak_from_this();
  deviceOrientationObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
      std::string(kw::UIDeviceOrientationDidChangeNotification), nullptr,
      [weak](const kw::Notification&) {
        // The interface follows the device's turn after this notice: the creative's place is
        // read once it has, on the main queue's next turn.
        kw::DispatchQueue::main()->async([weak] {
          auto slot = weak.lock();
          // The flag is checked again on the main queue, so an end that ran between the notice and
          // this block leaves the bounds untouched.
          if (slot && slot->isListeningToDeviceOrientationChangeEvent())
            slot->didChangeDeviceOrientation();
        });
      });
}

void GADSlot::endListeningToDeviceOrientationChangeEvent() {
  if (!listeningToOrientation_) return;
  listeningToOrientation_ = false;
  kw::UIDevice::currentDevice()->endGeneratingDeviceOrientationNotifications();
  kw::NotificationCenter::defaultCenter().removeObserver(deviceOrientationObserver_);
  deviceOrientationObserver_ = {};
  // Zeroing the stored bounds makes the next begin's first read count as a change, unless the
  // creative's bounds are themselves zero.
  creativeViewBounds_ = kw::CGRectZero;
}

void GADSlot::didChangeDeviceOrientation() {
  const kw::CGRect bounds = webView_->convertRectToView(webView_->bounds(), nullptr);
  // Equal bounds post nothing, so several orientation notices for one unchanged place reach
  // observers at most once.
  if (bounds == creativeViewBounds_) return;
  creativeViewBounds_ = bounds;
  kw::NotificationCenter::defaultCenter().post(kGADSlotCreativeOrientationChanged, this);
}

void GADSlot::addCreativeOrientationChangeObserver(const void* observer,
                                                   std::function<void()> handler) {
  auto& center = kw::NotificationCenter::defaultCenter();
  // Removing first, keyed by observer, notice name and this slot as sender, makes a second add
  // replace the handler instead of running two.
  center.removeObserver(observer, std::string(kGADSlotCreativeOrientationChanged), this);
  center.addObserver(observer, std::string(kGADSlotCreativeOrientationChanged), this,
                     [handler = std::move(handler)](const kw::Notification&) { handler(); });
  // A set, so a repeated add keeps a single entry.
  creativeOrientationObservers_.insert(observer);
}

void GADSlot::removeCreativeOrientationChangeObserver(const void* observer) {
  kw::NotificationCenter::defaultCenter().removeObserver(
      observer, std::string(kGADSlotCreativeOrientationChanged), this);
  creativeOrientationObservers_.erase(observer);
}
