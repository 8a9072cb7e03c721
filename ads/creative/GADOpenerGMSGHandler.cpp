/*
 * Turns a creative's gmsg messages into calls on the shared opener. The constructor registers
 * "click", "open" and "fetchAppStore" with the base handler, and "open" picks a sub-action from a
 * static table by its "a" parameter. Each sub-action reads its parameters through the small static
 * parsers below and then calls one opener method. When a required parameter is missing, most
 * sub-actions do nothing, while the in-app store falls back to opening its fallback URL as an
 * application.
 */
#include "ads/creative/GADOpenerGMSGHandler.h"

#include <charconv>

#include "ads/core/public/GADInAppPurchase.h"
#include "ads/creative/GADOpener.h"

namespace {

// A message without a note yields nullopt for every key, so every parser below treats it as having
// no parameters at all.
std::optional<std::string> param(const GADGMSGArguments& arguments, std::string_view key) {
  return arguments.note ? arguments.note->parameter(key) : std::nullopt;
}

}  // namespace

GADOpenerGMSGHandler::GADOpenerGMSGHandler(std::shared_ptr<GADOpener> opener)
    : GADGMSGHandler(actionSelectorDictionary()), opener_(std::move(opener)) {}

std::map<std::string, GADGMSGHandler::Action> GADOpenerGMSGHandler::actionSelectorDictionary() {
  // The chain holds the handler while it handles a message.
  return {
      {"click", [this](const GADGMSGArguments& a) { didReceiveClickNotification(a); }},
      {"open", [this](const GADGMSGArguments& a) { didReceiveOpenNotification(a); }},
      {"fetchAppStore", [this](const GADGMSGArguments& a) { fetchInAppStore(a); }},
  };
}

const std::map<std::string, GADOpenerGMSGHandler::SubAction>&
GADOpenerGMSGHandler::subActionSelectorDictionary() {
  // The function-local static is built once, on the first call; "video" shares the browser action
  // and "call" shares the app action.
  static const std::map<std::string, SubAction> table = {
      {"in_app_store", &GADOpenerGMSGHandler::actionOpenInAppStore},
      {"in_app_purchase", &GADOpenerGMSGHandler::actionOpenInAppPurchase},
      {"browser", &GADOpenerGMSGHandler::actionOpenBrowser},
      {"video", &GADOpenerGMSGHandler::actionOpenBrowser},
      {"webapp", &GADOpenerGMSGHandler::actionOpenWebApp},
      {"expand", &GADOpenerGMSGHandler::actionExpand},
      {"call", &GADOpenerGMSGHandler::actionOpenApp},
      {"app", &GADOpenerGMSGHandler::actionOpenApp},
  };
  return table;
}

std::optional<std::string> GADOpenerGMSGHandler::URLFromParams(const GADGMSGArguments& arguments) {
  auto url = param(arguments, "u");
  // An empty "u" counts as absent, so "u=" opens nothing, and for the in-app store it leaves an
  // empty fallback.
  if (!url || url->empty()) return std::nullopt;
  return url;
}

int64_t GADOpenerGMSGHandler::orientationFromParams(const GADGMSGArguments& arguments) {
  auto orientation = param(arguments, "o");
  // A nullopt compares unequal to any string, so a missing "o" falls through to 1, as does any
  // value but "p" or "l".
  if (orientation == "p") return 2;
  if (orientation == "l") return 3;
  return 1;
}

bool GADOpenerGMSGHandler::shouldUseCustomClose(const GADGMSGArguments& arguments) {
  return param(arguments, "custom_close") == "1";
}

std::vector<std::string> GADOpenerGMSGHandler::reportingFormatsFrom(const std::string& text) {
  std::vector<std::string> formats;
  size_t start = 0;
  constexpr const char* kWhiteSpace = " \t\n\r\v\f";
  // Each pass skips a run of white space and then takes the word up to the next one. For " a
  // b\n": start 1, end 2 pushes "a"; start 4, end 5 pushes "b"; the next search from 5 finds only
  // white space and ends the loop.
  while ((start = text.find_first_not_of(kWhiteSpace, start)) != std::string::npos) {
    size_t end = text.find_first_of(kWhiteSpace, start);
    if (end == std::string::npos) end = text.size();
    formats.push_back(text.substr(start, end - start));
    start = end;
  }
  return formats;
}

void GADOpenerGMSGHandler::didReceiveClickNotification(const GADGMSGArguments& arguments) {
  if (auto url = URLFromParams(arguments)) opener_->trackClickURL(*url);
}

void GADOpenerGMSGHandler::didReceiveOpenNotification(const GADGMSGArguments& arguments) {
  const auto& table = subActionSelectorDictionary();
  auto action = param(arguments, "a");
  // A missing "a", or one not in the table, runs actionOpenApp, so a bare "open" with a "u" opens
  // an application.
  auto found = action ? table.find(*action) : table.end();
  (this->*(found == table.end() ? &GADOpenerGMSGHandler::actionOpenApp : found->second))(arguments);
}

void GADOpenerGMSGHandler::fetchInAppStore(const GADGMSGArguments& arguments) {
  auto productID = param(arguments, "product_id");
  // The returned page is discarded here; the opener keeps it in its map of pages fetched ahead.
  if (productID && GADOpener::isInAppStoreSupported())
    opener_->fetchInAppStoreForProductID(*productID);
}

void GADOpenerGMSGHandler::actionOpenInAppStore(const GADGMSGArguments& arguments) {
  const std::string fallback = URLFromParams(arguments).value_or("");
  auto productID = param(arguments, "product_id");
  auto wait = param(arguments, "wait_for_fetch");
  // A missing "wait_for_fetch" means wait; any given value other than exactly "true", such as "1",
  // means don't.
  const bool shouldWait = !wait || *wait == "true";
  if (!GADOpener::isInAppStoreSupported() || !productID) {
    opener_->openApp(fallback);
    return;
  }
  opener_->openInAppStoreWithProductID(*productID, fallback, shouldWait);
}

void GADOpenerGMSGHandler::actionOpenInAppPurchase(const GADGMSGArguments& arguments) {
  auto productID = param(arguments, "product_id");
  if (!productID) return;
  const std::string quantityText = param(arguments, "quantity").value_or("");
  int64_t quantity = 0;
  // On empty, non-numeric or out-of-range text from_chars leaves quantity at 0, and it reads only
  // a leading number ("3x" gives 3); its result is ignored, so quantityIsValid alone decides.
  std::from_chars(quantityText.data(), quantityText.data() + quantityText.size(), quantity);
  if (!GADInAppPurchase::quantityIsValid(quantity)) return;
  opener_->openInAppPurchase(*productID, quantity,
                             reportingFormatsFrom(param(arguments, "report_urls").value_or("")));
}

void GADOpenerGMSGHandler::actionOpenBrowser(const GADGMSGArguments& arguments) {
  if (auto url = URLFromParams(arguments))
    opener_->openBrowserToURL(*url, orientationFromParams(arguments));
}

void GADOpenerGMSGHandler::actionOpenWebApp(const GADGMSGArguments& arguments) {
  const int64_t orientation = orientationFromParams(arguments);
  const bool customClose = shouldUseCustomClose(arguments);
  // A usable "u" wins over "html"; with neither given, nothing opens.
  if (auto url = URLFromParams(arguments)) {
    opener_->openWebApp(*url, orientation, customClose);
    return;
  }
  if (auto html = param(arguments, "html"))
    opener_->openWebAppWithHTML(*html, orientation, customClose);
}

void GADOpenerGMSGHandler::actionExpand(const GADGMSGArguments& arguments) {
  // Expand needs no URL, so it always reaches the opener.
  opener_->expandToWebAppWithSupportedOrientations(orientationFromParams(arguments),
                                                   shouldUseCustomClose(arguments));
}

void GADOpenerGMSGHandler::actionOpenApp(const GADGMSGArguments& arguments) {
  if (auto url = URLFromParams(arguments)) opener_->openAppCountingClick(*url);
}
