#include "ads/creative/GADWebAppGMSGHandler.h"

#include "ads/creative/GADWebAppViewController.h"

namespace {

std::shared_ptr<GADWebAppViewController> webAppControllerOf(const GADGMSGArguments& arguments) {
  if (!arguments.webView || !arguments.note) return nullptr;
  return std::dynamic_pointer_cast<GADWebAppViewController>(arguments.webView->viewController());
}

}  // namespace

GADWebAppGMSGHandler::GADWebAppGMSGHandler() : GADGMSGHandler(actionSelectorDictionary()) {}

std::map<std::string, GADGMSGHandler::Action> GADWebAppGMSGHandler::actionSelectorDictionary() {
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
  controller->setUseCustomClose(arguments.note->parameter("custom_close") == "1");
}

void GADWebAppGMSGHandler::updateInterstitialPropertiesWithArguments(
    const GADGMSGArguments& arguments) {
  auto controller = webAppControllerOf(arguments);
  if (!controller) return;
  auto transparent = arguments.note->parameter("transparentBackground");
  if (!transparent || controller->view()->superview()) return;
  controller->setTransparentInterstitial(*transparent == "1");
}
