// Registers the ad creative runtime with the ads core: from then on slots and the SDK core
// render in real web views (GADRenderedWebView), each slot's web view gets a
// GADBannerWebViewDelegate, the MRAID interceptor's switches count, and openers put up the
// in-app browser and web-app controllers (GADInAppScreens). Call once at start-up,
// before the first ad object is made; calling again only registers the MRAID interceptor
// again (tests clear the URL protocol registry between cases).
#pragma once

void registerAdCreativeClasses();
