/*
 * Dispatches a gmsg URL by parsing it into a notification and calling the action registered under
 * its name.
 */
#include "ads/core/web/GADGMSGHandler.h"

bool GADGMSGHandler::handleRequest(const kw::URLRequest& request,
                                   const std::shared_ptr<GADWebView>& webView) {
  if (!GADNotification::isNotificationURL(request.url)) return false;
  GADGMSGArguments arguments{webView, GADNotification::initWithNotificationURL(request.url)};
  if (!arguments.note) return false;
  auto found = actionSelectors_.find(arguments.note->name());
  // An entry with an empty action counts as unknown.
  if (found == actionSelectors_.end() || !found->second) return false;
  found->second(arguments);
  return true;
}
