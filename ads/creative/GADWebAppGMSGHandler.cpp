/*
 * Routes two creative messages by name to static handlers. Each handler finds the full-screen
 * controller behind the sending web view and sets one flag on it through GADWebAppGMSGTarget.
 */
#include "ads/creative/GADWebAppGMSGHandler.h"

#include "ads/core/web/GADWebView.h"

namespace {

std::shared_ptr<GADWebAppGMSGTarget> webAppControllerOf(const GADGMSGArguments& arguments) {
  // With no web view or no note, or a controller that is not a GADWebAppGMSGTarget, the message is
  // dropped.
  if (!arguments.webView || !arguments.note) return nullptr;
  return std::dynamic_pointer_cast<GADWebAppGMSGTarget>(arguments.webView->viewController());
}

}  // namespace

GADWebAppGMSGHandler::GADWebAppGMSGHandler() : GADGMSGHandler(actionSelectorDictionary()) {}

std::map<std::string, GADGMSGHandler::Action> GADWebAppGMSGHandler::actionSelectorDictionary() {
  // The table is built once; each call returns a copy.
  static const std::map<std::string, Action> table = {
      {"customClose", &configureCustomCloseButtonWithArguments},
      {"setInterstitialProperties", &updateInterstitialPropertiesWithArguments},
  };
  return table;
}

void GADWebAppGMSGHandler::configureCustomCloseButtonWithArguments(
    const GADGMSGArguments& arguments) {
  auto controller = webAppControllerOf(arguments);
  if (!controller) return;
  // An absent parameter, or any value but "1", turns custom close off.
  controller->setUseCustomClose(arguments.note->parameter("custom_close") == "1");
}

void GADWebAppGMSGHandler::updateInterstitialPropertiesWithArguments(
    const GADGMSGArguments& arguments) {
  auto controller = webAppControllerOf(arguments);
  if (!controller) return;
  auto transparent = arguments.note->parameter("transparentBackground");
  // An absent parameter leaves the setting as it is. Once the view is in a superview, the
  // background can no longer change.
  if (!transparent || controller->isViewInSuperview()) return;
  controller->setTransparentInterstitial(*transparent == "1");
}
