/*
 * Answers the general GMSG messages a creative sends by mapping each message name to a static
 * handler, passed to the GADGMSGHandler base at construction. Each handler reads string parameters
 * from the message's note, where a missing note reads as no parameters. It then acts through a
 * shared service: the click tracker, the log, the signal collector, the system sound, the device's
 * URL check or the web view's controller. Only canOpenURLs answers the page, by posting a JS
 * notification back to the sending web view.
 */
#include "ads/creative/GADDefaultGMSGHandler.h"

#include <string_view>
#include <vector>

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/signals/GADSignals.h"
#include "ads/core/util/GADMacros.h"
#include "ads/core/web/GADNotification.h"
#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADViewController.h"
#include "platform/audiosession/AudioServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

namespace {

std::optional<std::string> parameter(const GADGMSGArguments& arguments, std::string_view key) {
  // A message without a note has no parameters, so every lookup then gives nullopt.
  return arguments.note ? arguments.note->parameter(key) : std::nullopt;
}

// Splits at every comma and keeps empty pieces: "a,,b" gives "a", "" and "b", and "" gives one
// empty piece. When find returns npos, substr with that length takes the rest of the text.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

GADDefaultGMSGHandler::GADDefaultGMSGHandler() : GADGMSGHandler(actionSelectorDictionary()) {}

std::map<std::string, GADGMSGHandler::Action> GADDefaultGMSGHandler::actionSelectorDictionary() {
  // The table is built once; it is returned by value, so each handler gets its own copy of the
  // map.
  static const std::map<std::string, Action> table = {
      {"httpTrack", &didReceiveTrackHTTPNotification},
      {"log", &didReceiveLogNotification},
      {"touch", &didReceiveTouchNotification},
      {"vibrate", &didReceiveVibrateNotification},
      {"canOpenURLs", &didReceiveCanOpenURLsNotification},
      {"close", &didReceiveCloseNotification},
  };
  return table;
}

int64_t GADDefaultGMSGHandler::integerForKey(const std::string& key,
                                             const std::map<std::string, std::string>& dictionary,
                                             int64_t defaultValue) {
  auto found = dictionary.find(key);
  // Only a missing key gives defaultValue; a present key is always read through kw::Value,
  // whatever its text.
  if (found == dictionary.end()) return defaultValue;
  return kw::Value(found->second).integerValue(0);
}

void GADDefaultGMSGHandler::didReceiveTrackHTTPNotification(const GADGMSGArguments& arguments) {
  auto url = parameter(arguments, "u");
  // An absent or empty "u" sends no ping.
  if (!url || url->empty()) return;
  GADClickTrackerCollection::sharedInstance()->trackURL(*url);
}

void GADDefaultGMSGHandler::didReceiveLogNotification(const GADGMSGArguments& arguments) {
  kw::log(parameter(arguments, "string").value_or(""));
}

void GADDefaultGMSGHandler::didReceiveTouchNotification(const GADGMSGArguments& arguments) {
  // Stands in for a missing note, so the reference below always binds to a live map.
  const std::map<std::string, std::string> none;
  const auto& parameters = arguments.note ? arguments.note->parameters() : none;
  // A page may send any number; the collector takes 32 bits, as the platform's touch does.
  const auto x = static_cast<int32_t>(integerForKey("tx", parameters, -1));
  const auto y = static_cast<int32_t>(integerForKey("ty", parameters, -1));
  const auto duration = static_cast<int32_t>(integerForKey("td", parameters, -1));
  // The lambda takes x, y and duration by reference, which works because the call returns only
  // after the main thread has run it.
  GADRunSynchronouslyOnMainThread([&] { GADSignalsRecordTouch(x, y, duration); });
}

void GADDefaultGMSGHandler::didReceiveVibrateNotification(const GADGMSGArguments&) {
  kw::AudioServicesPlaySystemSound(kw::kSystemSoundID_Vibrate);
}

void GADDefaultGMSGHandler::didReceiveCanOpenURLsNotification(const GADGMSGArguments& arguments) {
  // A missing "urls" parameter becomes one empty URL to check, not an empty list.
  const auto urls = splitAtCommas(parameter(arguments, "urls").value_or(""));
  kw::Dictionary answer;
  for (const auto& [url, openable] : GADDevice::currentDevice().canOpenURLs(urls))
    answer[url] = openable;
  // The answer maps each URL checked to whether it can be opened, and goes only to the sending web
  // view.
  GADNotificationCenter::postJSNotification("openableURLs", answer, arguments.webView);
}

void GADDefaultGMSGHandler::didReceiveCloseNotification(const GADGMSGArguments& arguments) {
  // Close does nothing without a web view, or when the web view's controller is not a
  // GADViewController.
  if (!arguments.webView) return;
  auto controller =
      std::dynamic_pointer_cast<GADViewController>(arguments.webView->viewController());
  if (controller) controller->relinquishScreen();
}
