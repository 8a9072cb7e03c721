/*
 * Handles a creative's active-view messages. "visibilityChanged" sets the web view's visibility
 * from the "isVisible" parameter and then tells the view's observer, if it has one.
 * "untrackActiveViewUnit" marks that the unload ping arrived. The constructor maps each message
 * name to its function.
 */
#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"

namespace {

void visibilityChanged(const GADGMSGArguments& arguments) {
  if (!arguments.webView) return;
  const auto& parameters =
      arguments.note ? arguments.note->parameters() : std::map<std::string, std::string>{};
  auto isVisible = parameters.find("isVisible");
  // Only the exact value "1" counts as visible; a missing note, a missing parameter or any other
  // value makes the view not visible.
  arguments.webView->setActiveViewVisibility(isVisible != parameters.end() &&
                                             isVisible->second == "1");
  if (auto observer = arguments.webView->activeViewObserver())
    observer->webViewDidChangeActiveViewVisibility(*arguments.webView);
}

void untrackActiveViewUnit(const GADGMSGArguments& arguments) {
  if (arguments.webView) arguments.webView->setActiveViewUnloadPingReceived(true);
}

}  // namespace

GADActiveViewGMSGHandler::GADActiveViewGMSGHandler()
    : GADGMSGHandler({{"visibilityChanged", &visibilityChanged},
                      {"untrackActiveViewUnit", &untrackActiveViewUnit}}) {}
