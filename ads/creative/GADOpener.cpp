/*
 * Carries out what a creative asks of its ad: leaving for another app, App Store pages, in-app
 * purchases, browser and web-app screens, mail and SMS composers, calendar events and the
 * publisher toolbar. Each action first passes a touch guard. shouldPerformOpenAction applies when
 * auto-click protection is on, and shouldLeaveApplication applies to anything that leaves the app;
 * it can also demand a touch that has not been spent yet. Blocked actions post
 * "navigationBlocked". Successful opens go through didOpen, which pings click URLs once per touch
 * count, and then tell the delegate.
 */
#include "ads/creative/GADOpener.h"

#include "ads/core/device/GADApplication.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/util/GADURLUtilities.h"
#include "ads/core/web/GADNotification.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "ads/creative/GADInAppScreens.h"
#include "ads/creative/GADPublisherToolbarController.h"
#include "ads/creative/GADViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIApplication.h"

namespace {

// The calendar event a creative asks for: every one of "start", "end", "summary",
// "description" and "location", the dates as "yyyy-MM-dd'T'HH:mm:ssZZZZZ".
struct CalendarProperties {
  // Empty when the text does not parse with the formatter; the caller then cancels the event.
  std::optional<kw::Date> startTime;
  std::optional<kw::Date> endTime;
  std::string summary;
  std::string eventDescription;
  std::string location;
};

std::optional<CalendarProperties> calendarPropertiesFrom(
    const std::map<std::string, std::string>& parameters) {
  // Any of the five keys missing gives nullopt; a key that is present with empty text is accepted.
  for (const char* key : {"start", "end", "summary", "description", "location"})
    if (!parameters.contains(key)) return std::nullopt;
  // Built once; the fixed POSIX locale makes the pattern parse the same whatever the device's
  // locale.
  static const kw::DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ", "en_US_POSIX", "UTC");
  CalendarProperties properties;
  properties.startTime = formatter.dateFromString(parameters.at("start"));
  properties.endTime = formatter.dateFromString(parameters.at("end"));
  properties.summary = parameters.at("summary");
  properties.eventDescription = parameters.at("description");
  properties.location = parameters.at("location");
  return properties;
}

}  // namespace

// Guards.

bool GADOpener::shouldPerformOpenAction() {
  // Without auto-click protection any open passes, touched or not.
  if (!autoClickProtected_) return true;
  auto view = webView();
  // With protection, only a touched web view lets the action through; otherwise the block is
  // reported.
  if (view && view->touched()) return true;
  sendNavigationBlocked();
  return false;
}

bool GADOpener::shouldLeaveApplication() {
  auto view = webView();
  // Example with servesLandingPage_: at touch count 3 the first leave sets leftOnTouch_ to 3 and
  // passes, and a second leave before another touch sees 3 again and is blocked. Without
  // servesLandingPage_, any touched view passes.
  if (view && view->touched() && (!servesLandingPage_ || takeUserClick(leftOnTouch_))) return true;
  sendNavigationBlocked();
  return false;
}

void GADOpener::sendNavigationBlocked() {
  kw::Dictionary info;
  // The debug dialog and the navigation URL are sent only when non-empty.
  if (auto view = webView(); view && !view->adDebugDialog().empty())
    info["debugDialog"] = view->adDebugDialog();
  if (!navigationURL_.empty()) info["navigationURL"] = navigationURL_;
  auto core = GADSDKCoreController::sharedInstance()->activeSDKCoreWebView();
  // Posted to the active SDK core's web view, not the ad's; with none active, the block goes
  // unreported.
  if (core && core->webView())
    GADNotificationCenter::postJSNotification("navigationBlocked", info, core->webView());
}

bool GADOpener::checkStateWithParameter(bool hasParameter) const {
  return hasParameter && viewController() != nullptr;
}

bool GADOpener::takeUserClick(std::optional<uint64_t>& counted) {
  auto view = webView();
  // An opener without a view counts as touch 0. An unset counter never equals a count, so the
  // first call always takes the click and records it.
  const uint64_t touch = view ? view->touchCount() : 0;
  if (counted == touch) return false;
  counted = touch;
  return true;
}

// Reporting.

void GADOpener::didOpen() {
  // Pings happen at most once per touch count and never for a landing-page opener.
  if (servesLandingPage_ || !takeUserClick(countedTouch_)) return;
  if (auto slot = this->slot()) slot->pingClickURLs();
}

void GADOpener::didOpenInApp() {
  didOpen();
  if (auto d = delegate()) d->didOpenInApplication();
}

void GADOpener::didOpenExternalApp() {
  didOpen();
  if (auto d = delegate()) d->didLeaveApplication();
}

// Other applications.

void GADOpener::leaveApplicationFor(const std::string& url) {
  // The slot hears of the leave, and the flag is set, before the URL is opened; openURL is queued
  // on the main queue rather than called here.
  if (auto slot = this->slot()) slot->adWillLeaveApplication();
  didOpenAnotherApplication_ = true;
  if (auto slot = this->slot()) slot->willLeaveAppDueToClick();
  kw::DispatchQueue::main()->async([url] { kw::UIApplication::sharedApplication()->openURL(url); });
}

void GADOpener::openApp(const std::string& url) {
  if (url.empty() || !shouldLeaveApplication()) return;
  didOpenExternalApp();
  leaveApplicationFor(url);
}

void GADOpener::openAppCountingClick(const std::string& url) {
  if (url.empty() || !shouldLeaveApplication()) return;
  auto slot = this->slot();
  auto view = webView();
  // Compared before openApp runs, because openApp's didOpen records the touch in countedTouch_,
  // after which the two would always be equal.
  const bool newClick = countedTouch_ != (view ? view->touchCount() : 0);
  if (slot && newClick) slot->adWasClicked();
  // With a slot, the URL is rewritten through spamClickURLWithURL before it is opened.
  openApp(slot ? slot->spamClickURLWithURL(url) : url);
}

void GADOpener::openAppFromLibraryControl(const std::string& url) {
  if (url.empty()) return;
  // No touch guard and no click ping here: only the delegate hears of the leave.
  if (auto d = delegate()) d->didLeaveApplication();
  leaveApplicationFor(url);
}

void GADOpener::trackClickURL(const std::string& url) {
  if (url.empty()) return;
  auto view = webView();
  // trackedTouch_ is a counter of its own, so tracking takes one click per touch, independently of
  // opening and leaving.
  if (!view || !view->touched() || !takeUserClick(trackedTouch_)) return;
  auto slot = this->slot();
  GADClickTrackerCollection::sharedInstance()->trackURL(slot ? slot->spamClickURLWithURL(url)
                                                             : url);
}

// Store pages.

GADOpener::~GADOpener() {
  // Each page this opener kept goes back to the application's cache under its product ID.
  for (auto& [productID, page] : cachedStorePages_)
    GADApplication::sharedApplication().finishedUsingStoreProductViewController(std::move(page),
                                                                                productID);
}

std::shared_ptr<kw::SKStoreProductViewController> GADOpener::fetchInAppStoreForProductID(
    const std::string& productID) {
  // Lookup order: this opener's own cache, then the application's cache, then a new page that
  // starts loading the product with no completion.
  if (auto found = cachedStorePages_.find(productID); found != cachedStorePages_.end())
    return found->second;
  auto page = std::dynamic_pointer_cast<kw::SKStoreProductViewController>(
      GADApplication::sharedApplication().cachedStoreProductViewControllerForProductID(productID));
  if (!page) {
    page = std::make_shared<kw::SKStoreProductViewController>();
    page->loadProductWithParameters(
        kw::Dictionary{{kw::SKStoreProductParameterITunesItemIdentifier, productID}}, {});
  }
  // Kept here either way, so that it goes back to the application's cache with this opener.
  cachedStorePages_[productID] = page;
  return page;
}

void GADOpener::openInAppStore(const std::string& productID, const std::string& fallbackURL) {
  if (!shouldPerformOpenAction()) return;
  // Always a new page rather than a cached one, shown only after its product has loaded.
  auto page = std::make_shared<kw::SKStoreProductViewController>();
  page->setDelegate(weak_from_this());
  std::weak_ptr<GADOpener> weak = weak_from_this();
  page->loadProductWithParameters(
      kw::Dictionary{{kw::SKStoreProductParameterITunesItemIdentifier, productID}},
      [weak, page, fallbackURL](const kw::Status& loaded) {
        // The opener is held weakly and the page strongly, so the pending load keeps the page
        // alive but not the opener; if the opener is gone, the result is dropped.
        auto self = weak.lock();
        if (!self) return;
        if (!loaded.ok()) {
          // A failed load falls back to openApp, which applies its own empty-URL and touch checks.
          self->openApp(fallbackURL);
          return;
        }
        auto presenter = self->viewController();
        // A missing presenter, or one being dismissed, drops the page silently, with no open
        // reported.
        if (!presenter || presenter->isBeingDismissed()) return;
        presenter->presentViewController(page, true);
        self->didOpenInApp();
      });
}

void GADOpener::openInAppStoreWithProductID(const std::string& productID,
                                            const std::string& fallbackURL,
                                            bool shouldWaitForFetch) {
  if (!shouldPerformOpenAction()) return;
  if (shouldWaitForFetch) {
    openInAppStore(productID, fallbackURL);
    return;
  }
  // The page may still be loading; it is presented as it is, and didOpenInApp runs only when the
  // presentation completes.
  auto page = fetchInAppStoreForProductID(productID);
  page->setDelegate(weak_from_this());
  auto presenter = viewController();
  if (!presenter) return;
  std::weak_ptr<GADOpener> weak = weak_from_this();
  presenter->presentViewController(page, true, [weak] {
    if (auto self = weak.lock()) self->didOpenInApp();
  });
}

void GADOpener::dismissPresented() {
  auto presenter = viewController();
  if (!presenter) return;
  presenter->dismissViewControllerAnimated(true);
}

void GADOpener::productViewControllerDidFinish(kw::SKStoreProductViewController&) {
  dismissPresented();
}

// In-app purchase.

void GADOpener::openInAppPurchase(const std::string& productID, int64_t quantity,
                                  std::vector<std::string> reportingURLStringFormats) {
  if (!shouldPerformOpenAction()) return;
  auto purchase = std::make_shared<GADInAppPurchase>();
  purchase->setProductID(productID);
  purchase->setQuantity(quantity);
  purchase->setReportingURLStringFormats(std::move(reportingURLStringFormats));
  // The slot gets the purchase before the open is reported; an ad screen then gives up the screen.
  if (auto slot = this->slot()) slot->didReceiveInAppPurchase(purchase);
  didOpenInApp();
  if (auto screen = std::dynamic_pointer_cast<GADViewController>(viewController()))
    screen->relinquishScreen();
}

// In-app screens.

void GADOpener::openBrowserToURL(const std::string& url, int64_t supportedOrientations) {
  if (!shouldPerformOpenAction() || !checkStateWithParameter(!url.empty())) return;
  auto screens = GADInAppScreens::registered();
  if (!screens) return;
  // An empty referring URL is passed on as nullopt.
  presentInApp(
      screens->makeBrowser(url, referringURL_.empty() ? std::nullopt : std::optional(referringURL_),
                           supportedOrientations, slot_));
}

std::shared_ptr<GADViewController> GADOpener::overlayWithWebView(
    const std::shared_ptr<GADWebView>& webView, int64_t orientations, bool usingCustomClose) {
  return webAppScreen(webView, orientations, usingCustomClose, {});
}

std::shared_ptr<GADViewController> GADOpener::webAppScreen(
    const std::shared_ptr<GADWebView>& webView, int64_t orientations, bool usingCustomClose,
    const GADWebAppPage& page) {
  auto screens = GADInAppScreens::registered();
  // nullptr when no screen factory is registered; presentInApp then shows nothing.
  return screens ? screens->makeWebApp(webView, orientations, slot_, usingCustomClose, page)
                 : nullptr;
}

void GADOpener::presentInApp(const std::shared_ptr<GADViewController>& screen) {
  // The open is reported only when presentation succeeded.
  if (!screen || !screen->presentFromViewController(viewController())) return;
  didOpenInApp();
}

void GADOpener::openWebApp(const std::string& url, int64_t orientations, bool usingCustomClose) {
  if (!shouldPerformOpenAction() || !checkStateWithParameter(!url.empty())) return;
  presentInApp(webAppScreen(nullptr, orientations, usingCustomClose, GADWebAppPage{url, {}}));
}

void GADOpener::openWebAppWithHTML(const std::string& html, int64_t orientations,
                                   bool usingCustomClose) {
  if (!shouldPerformOpenAction() || !checkStateWithParameter(!html.empty())) return;
  presentInApp(webAppScreen(nullptr, orientations, usingCustomClose, GADWebAppPage{{}, html}));
}

void GADOpener::expandToWebAppWithSupportedOrientations(int64_t orientations,
                                                        bool usingCustomClose) {
  auto view = webView();
  if (!shouldPerformOpenAction() || !checkStateWithParameter(view != nullptr)) return;
  // A presenter that is already an ad screen is not given another overlay.
  if (std::dynamic_pointer_cast<GADViewController>(viewController())) return;
  presentInApp(overlayWithWebView(view, orientations, usingCustomClose));
}

void GADOpener::openWebAppWithSize(kw::CGSize, GADMRAIDOffset) {
  shouldPerformOpenAction();
}

// Composers.

GADOpener::ComposerURL GADOpener::parseComposerURL(const std::string& url, size_t schemeLength) {
  ComposerURL parts;
  const std::string rest = url.size() > schemeLength ? url.substr(schemeLength) : std::string();
  const size_t question = rest.find('?');
  const std::string address = rest.substr(0, question);
  // Text that fails to decode is kept as written.
  parts.address = kw::percentDecode(address).value_or(address);
  if (question == std::string::npos) return parts;
  // Parameters are read from the whole URL rather than from rest; the composers look them up by
  // lower-case keys.
  for (const auto& [key, value] :
       gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, true))
    parts.parameters[key] = value.stringValue();
  return parts;
}

std::vector<std::string> GADOpener::splitList(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty pieces are dropped: "a,,b," gives "a" and "b", and empty text gives no pieces. The loop
  // ends once start moves past the last character.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

void GADOpener::openEmailComposer(const std::string& url) {
  if (!shouldLeaveApplication() || !checkStateWithParameter(!url.empty())) return;
  const ComposerURL parts = parseComposerURL(url, std::string_view("mailto:").size());
  auto composer = std::make_shared<kw::MFMailComposeViewController>();
  composer->setMailComposeDelegate(weak_from_this());
  // The address always becomes the single To recipient, even when it is empty.
  composer->setToRecipients({parts.address});
  auto value = [&](const char* key) {
    auto found = parts.parameters.find(key);
    return found == parts.parameters.end() ? std::string() : found->second;
  };
  composer->setCcRecipients(splitList(value("cc"), ','));
  composer->setBccRecipients(splitList(value("bcc"), ','));
  composer->setSubject(value("subject"));
  composer->setMessageBody(value("body"), false);
  presentComposerController(composer);
  // The open is reported right after presentation is asked for, even when presentation is deferred
  // or does not happen.
  didOpenExternalApp();
}

void GADOpener::openSmsComposer(const std::string& url) {
  if (!shouldLeaveApplication() || !checkStateWithParameter(!url.empty()) ||
      !kw::MFMessageComposeViewController::canSendText()) {
    return;
  }
  const ComposerURL parts = parseComposerURL(url, std::string_view("sms:").size());
  auto composer = std::make_shared<kw::MFMessageComposeViewController>();
  composer->setMessageComposeDelegate(weak_from_this());
  // An sms: address may list several recipients, separated by commas.
  composer->setRecipients(splitList(parts.address, ','));
  if (auto body = parts.parameters.find("body"); body != parts.parameters.end())
    composer->setBody(body->second);
  presentComposerController(composer);
  didOpenExternalApp();
}

void GADOpener::presentComposerController(const std::shared_ptr<kw::UIViewController>& composer) {
  if (!composer) return;
  auto presenter = viewController();
  if (!presenter) return;
  if (auto screen = std::dynamic_pointer_cast<GADViewController>(presenter);
      screen && !screen->hasViewAppeared()) {
    // Waits while the screen is on its way; a screen relinquished meanwhile ends the wait.
    if (!screen->wasPresentedFromViewController()) return;
    std::weak_ptr<GADOpener> weak = weak_from_this();
    // Retries after kComposerRetrySeconds, holding the opener weakly and the composer strongly;
    // each retry runs every check again.
    kw::RunLoop::main().addTimerSeconds(kComposerRetrySeconds, false, [weak, composer] {
      if (auto self = weak.lock()) self->presentComposerController(composer);
    });
    return;
  }
  presenter->presentViewController(composer, true);
  auto application = kw::UIApplication::sharedApplication();
  if (application->isStatusBarHidden()) application->setStatusBarHidden(true);
}

void GADOpener::mailComposeControllerDidFinishWithResult(kw::MFMailComposeViewController&,
                                                         kw::MFMailComposeResult,
                                                         const kw::Status&) {
  // Whatever the result, the composer is dismissed from the current presenter.
  dismissPresented();
}

void GADOpener::messageComposeViewControllerDidFinishWithResult(kw::MFMessageComposeViewController&,
                                                                kw::MessageComposeResult) {
  dismissPresented();
}

// Calendar.

void GADOpener::sendCalendarEventCanceled() {
  if (auto view = webView())
    GADNotificationCenter::postJSNotification("onCalendarEventCanceled", std::nullopt, view);
}

void GADOpener::openCalendarWithDictionary(const std::map<std::string, std::string>& parameters) {
  // An event leaves the ad for the calendar: like leaving the application it needs a touch.
  if (!shouldLeaveApplication()) return;
  auto properties = calendarPropertiesFrom(parameters);
  // Missing keys, unparsable dates, an end before the start or no presenter each cancel; an end
  // equal to the start is accepted.
  if (!properties || !properties->startTime || !properties->endTime ||
      properties->endTime->secondsSince1970 < properties->startTime->secondsSince1970 ||
      !viewController()) {
    sendCalendarEventCanceled();
    return;
  }
  auto editor = std::make_shared<kw::EKEventEditViewController>();
  auto event = kw::EKEvent::eventWithEventStore(editor->eventStore());
  event->title = properties->eventDescription;
  event->notes = properties->summary;
  event->location = properties->location;
  event->startDate = properties->startTime;
  event->endDate = properties->endTime;
  editor->setEvent(event);
  editor->setEditViewDelegate(weak_from_this());
  std::weak_ptr<GADOpener> weak = weak_from_this();
  // Access is asked for only after the event is built. The callback holds the editor strongly and
  // the opener weakly, and a denial cancels.
  editor->eventStore()->requestAccessToEntityType(kw::EKEntityTypeEvent,
                                                  [weak, editor](bool granted, const kw::Status&) {
                                                    auto self = weak.lock();
                                                    if (!self) return;
                                                    if (!granted) {
                                                      self->sendCalendarEventCanceled();
                                                      return;
                                                    }
                                                    self->presentCalendarEditor(editor);
                                                  });
}

void GADOpener::presentCalendarEditor(
    const std::shared_ptr<kw::EKEventEditViewController>& editor) {
  auto presenter = viewController();
  // The presenter is looked up again, because access may be answered later, after the screen has
  // changed.
  if (!presenter || !presenter->canPresentViewController(editor)) {
    sendCalendarEventCanceled();
    return;
  }
  presenter->presentViewController(editor, true);
  didOpenExternalApp();
}

void GADOpener::eventEditViewControllerDidCompleteWithAction(kw::EKEventEditViewController&,
                                                             kw::EKEventEditViewAction action) {
  // Only a cancel is reported back; any other action just dismisses.
  if (action == kw::EKEventEditViewAction::Canceled) sendCalendarEventCanceled();
  dismissPresented();
}

// Publisher toolbar.

void GADOpener::openPublisherToolbar(const std::string& adUnitID, const std::string& adContent) {
  if (!shouldPerformOpenAction()) return;
  std::optional<std::string> unit;
  // Unit ID preference: the given one, then the slot's, otherwise none.
  if (!adUnitID.empty()) {
    unit = adUnitID;
  } else if (auto slot = this->slot(); slot && !slot->adUnitID().empty()) {
    unit = slot->adUnitID();
  }
  auto toolbar = GADPublisherToolbarController::initWithAdContent(adContent, unit);
  toolbar->setSlot(slot_);
  auto presenter = viewController();
  if (presenter && presenter->presentedViewController()) {
    // One screen at a time: the one shown goes first.
    std::weak_ptr<kw::UIViewController> weakPresenter = presenter;
    // The toolbar is captured strongly and the presenter weakly; if the presenter is gone by then,
    // the toolbar is passed a null presenter.
    presenter->dismissViewControllerAnimated(true, [toolbar, weakPresenter] {
      toolbar->presentFromViewController(weakPresenter.lock());
    });
    return;
  }
  toolbar->presentFromViewController(presenter);
}
