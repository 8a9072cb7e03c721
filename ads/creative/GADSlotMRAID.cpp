/*
 * Sends a slot's MRAID events to the creative in the slot's web view as JS notifications. Before
 * loading, the slot's loading and current ads are marked as MRAID ads. After loading, an
 * orientation observer is registered and device orientation listening starts, then the device
 * features and the ready event are sent. Unloading only stops the listening. Screen info and
 * visibility are sent only while the slot is MRAID-enabled, but device features and the ready
 * event are sent whatever that flag says.
 */
#include "ads/creative/GADSlotMRAID.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADAd.h"
#include "ads/core/web/GADNotification.h"

namespace {

// The identity under which MRAID support hears a slot's creative orientation changes.
constexpr char kOrientationObserver = 0;

}  // namespace

void GADSlotWillLoadMRAIDAd(GADSlot& slot) {
  // Each ad is marked only if it exists, so a slot with no loading ad or no current ad still has
  // the other one marked.
  if (auto loading = slot.loadingAd()) loading->setMRAIDEnabled(true);
  if (auto current = slot.ad()) current->setMRAIDEnabled(true);
}

void GADSlotDidLoadMRAIDAd(GADSlot& slot) {
  std::weak_ptr<GADSlot> weak = slot.weak_from_this();
  // The callback holds the slot weakly, so the observer does not keep the slot alive. The address
  // of the single kOrientationObserver is the key, so every slot registers under the same key.
  slot.addCreativeOrientationChangeObserver(&kOrientationObserver, [weak] {
    if (auto strong = weak.lock()) GADSlotNotifyOrientationToMRAIDCreative(*strong);
  });
  slot.beginListeningToDeviceOrientationChangeEvent();
  GADSlotNotifyDeviceFeatures(slot);
  GADSlotSDKDidBecomeReady(slot);
}

void GADSlotNotifyMRAIDCreativeWithVisibility(GADSlot& slot, bool visible) {
  if (!slot.isMRAIDEnabled()) return;
  // The flag goes as the string "1" or "0", not as a boolean.
  GADNotificationCenter::postJSNotification(
      "onAdVisibilityChanged", kw::Dictionary{{"visible", visible ? "1" : "0"}}, slot.webView());
}

void GADSlotDidUnloadMRAIDAd(GADSlot& slot) {
  slot.endListeningToDeviceOrientationChangeEvent();
}

void GADSlotNotifyOrientationToMRAIDCreative(GADSlot& slot) {
  if (!slot.isMRAIDEnabled()) return;
  const GADDevice& device = GADDevice::currentDevice();
  // Width and height come from the standardized screen bounds and are sent as numbers; the
  // landscape flag is a "1"/"0" string.
  const kw::CGRect bounds = device.standardizedScreenBounds();
  GADNotificationCenter::postJSNotification(
      "onScreenInfoChanged",
      kw::Dictionary{{"width", bounds.size.width},
                     {"height", bounds.size.height},
                     {"isOrientationLandscape", device.isOrientationLandscape() ? "1" : "0"}},
      slot.webView());
}

void GADSlotNotifyDeviceFeatures(GADSlot& slot) {
  // The returned map is keyed by the same strings that are queried. "calendar", "storePicture" and
  // "inlineVideo" are fixed values and are not probed.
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
  // The ready event carries no user info at all (std::nullopt), not an empty dictionary.
  GADNotificationCenter::postJSNotification("onReadyEventReceived", std::nullopt, slot.webView());
}
