// The slot's MRAID events, sent to the creative of its web view through DEZE_ReceiveMessage.
//
// Main thread, except GADSlotWillLoadMRAIDAd, which the interceptor calls from the main queue
// too before it answers "mraid.js".
#pragma once

#include "ads/core/GADSlot.h"

// Marks the slot's loading ad and its current ad as MRAID ads.
void GADSlotWillLoadMRAIDAd(GADSlot& slot);
// After an MRAID ad rendered: listens to orientation changes (each is told to the creative),
// then sends the device features and the ready event.
void GADSlotDidLoadMRAIDAd(GADSlot& slot);
// Ends listening to orientation changes.
void GADSlotDidUnloadMRAIDAd(GADSlot& slot);
// "onScreenInfoChanged" {"width", "height", "isOrientationLandscape": "1"/"0"}, only for an
// MRAID slot.
void GADSlotNotifyOrientationToMRAIDCreative(GADSlot& slot);
// "onAdVisibilityChanged" {"visible": "1"/"0"}, only for an MRAID slot.
void GADSlotNotifyMRAIDCreativeWithVisibility(GADSlot& slot, bool visible);
// "onDeviceFeaturesReceived" {"sms", "tel", "calendar": false, "storePicture": true,
// "inlineVideo": true}.
void GADSlotNotifyDeviceFeatures(GADSlot& slot);
// "onReadyEventReceived" without user info.
void GADSlotSDKDidBecomeReady(GADSlot& slot);
