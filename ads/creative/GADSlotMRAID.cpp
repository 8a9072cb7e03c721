#include "ads/creative/GADSlotMRAID.h"

#include <map>
#include <mutex>
#include <vector>

#include "ads/core/GADAd.h"
#include "ads/core/GADDevice.h"
#include "ads/core/GADNotification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIApplication.h"

namespace {

// The orientation observations of slots with a loaded MRAID ad. Keyed by the slot's identity,
// so a slot freed without unloading leaves an entry that only ends the observation later.
struct OrientationObservers {
  std::mutex mutex;
  std::map<std::weak_ptr<GADSlot>, std::vector<kw::ObserverToken>,
           std::owner_less<std::weak_ptr<GADSlot>>>
      tokens;
};

OrientationObservers& orientationObservers() {
  static auto* observers = new OrientationObservers;
  return *observers;
}

void stopObserving(const std::vector<kw::ObserverToken>& tokens) {
  for (const auto& token : tokens) kw::NotificationCenter::defaultCenter().removeObserver(token);
}

void endOrientationObservation(GADSlot& slot) {
  std::vector<kw::ObserverToken> ended;
  {
    auto& observers = orientationObservers();
    std::lock_guard lock(observers.mutex);
    auto found = observers.tokens.find(slot.weak_from_this());
    if (found == observers.tokens.end()) return;
    ended = std::move(found->second);
    observers.tokens.erase(found);
  }
  stopObserving(ended);
}

void beginOrientationObservation(GADSlot& slot) {
  endOrientationObservation(slot);
  std::weak_ptr<GADSlot> weak = slot.weak_from_this();
  if (weak.expired()) return;
  auto tell = [weak](const kw::Notification&) {
    if (auto strong = weak.lock()) GADSlotNotifyOrientationToMRAIDCreative(*strong);
  };
  // The interface's orientation, which the notice reports, follows the device's turns.
  std::vector<kw::ObserverToken> tokens{kw::NotificationCenter::defaultCenter().addObserver(
      kw::UIApplicationDidChangeStatusBarOrientationNotification, nullptr, tell)};
  std::vector<kw::ObserverToken> expired;
  {
    auto& observers = orientationObservers();
    std::lock_guard lock(observers.mutex);
    for (auto it = observers.tokens.begin(); it != observers.tokens.end();) {
      if (!it->first.expired()) {
        ++it;
        continue;
      }
      expired.insert(expired.end(), it->second.begin(), it->second.end());
      it = observers.tokens.erase(it);
    }
    observers.tokens[weak] = std::move(tokens);
  }
  stopObserving(expired);
}

}  // namespace

void GADSlotWillLoadMRAIDAd(GADSlot& slot) {
  if (auto loading = slot.loadingAd()) loading->setMRAIDEnabled(true);
  if (auto current = slot.ad()) current->setMRAIDEnabled(true);
}

void GADSlotDidLoadMRAIDAd(GADSlot& slot) {
  beginOrientationObservation(slot);
  GADSlotNotifyDeviceFeatures(slot);
  GADSlotSDKDidBecomeReady(slot);
}

void GADSlotNotifyMRAIDCreativeWithVisibility(GADSlot& slot, bool visible) {
  if (!slot.isMRAIDEnabled()) return;
  GADNotificationCenter::postJSNotification(
      "onAdVisibilityChanged", kw::Dictionary{{"visible", visible ? "1" : "0"}}, slot.webView());
}

void GADSlotDidUnloadMRAIDAd(GADSlot& slot) {
  endOrientationObservation(slot);
}

void GADSlotNotifyOrientationToMRAIDCreative(GADSlot& slot) {
  if (!slot.isMRAIDEnabled()) return;
  const GADDevice& device = GADDevice::currentDevice();
  const kw::CGRect bounds = device.standardizedScreenBounds();
  GADNotificationCenter::postJSNotification(
      "onScreenInfoChanged",
      kw::Dictionary{{"width", bounds.size.width},
                     {"height", bounds.size.height},
                     {"isOrientationLandscape", device.isOrientationLandscape() ? "1" : "0"}},
      slot.webView());
}

void GADSlotNotifyDeviceFeatures(GADSlot& slot) {
  auto openable = GADDevice::currentDevice().canOpenURLs({"sms://", "tel://"});
  GADNotificationCenter::postJSNotification("onDeviceFeaturesReceived",
                                            kw::Dictionary{{"sms", openable["sms://"]},
                                                           {"tel", openable["tel://"]},
                                                           {"calendar", false},
                                                           {"storePicture", true},
                                                           {"inlineVideo", true}},
                                            slot.webView());
}

void GADSlotSDKDidBecomeReady(GADSlot& slot) {
  GADNotificationCenter::postJSNotification("onReadyEventReceived", std::nullopt, slot.webView());
}
