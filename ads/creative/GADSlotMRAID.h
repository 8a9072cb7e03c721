// The slot's MRAID events, sent to the creative of its web view through DEZE_ReceiveMessage.
//
// Main thread, except GADSlotWillLoadMRAIDAd, which the interceptor calls from the main queue
// too before it answers "mraid.js".
#pragma once

#include "ads/core/slot/GADSlot.h"

// Marks the slot's loading ad and its current ad as MRAID ads.
void GADSlotWillLoadMRAIDAd(GADSlot& slot);
// After an MRAID ad rendered: the slot's orientation watch tells the creative its screen
// whenever a turn of the device moved it (and once at once), then the device features and the
// ready event are sent.
void GADSlotDidLoadMRAIDAd(GADSlot& slot);
// Ends the slot's orientation watch.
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
