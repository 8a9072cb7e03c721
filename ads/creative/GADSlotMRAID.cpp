#include "ads/creative/GADSlotMRAID.h"

#include "ads/core/GADAd.h"
#include "ads/core/GADDevice.h"
#include "ads/core/GADNotification.h"

void GADSlotWillLoadMRAIDAd(GADSlot& slot) {
  if (auto loading = slot.loadingAd()) loading->setMRAIDEnabled(true);
  if (auto current = slot.ad()) current->setMRAIDEnabled(true);
}

void GADSlotDidLoadMRAIDAd(GADSlot& slot) {
  GADSlotNotifyDeviceFeatures(slot);
  GADSlotSDKDidBecomeReady(slot);
}

void GADSlotNotifyMRAIDCreativeWithVisibility(GADSlot& slot, bool visible) {
  if (!slot.isMRAIDEnabled()) return;
  GADNotificationCenter::postJSNotification(
      "onAdVisibilityChanged", kw::Dictionary{{"visible", visible ? "1" : "0"}}, slot.webView());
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
