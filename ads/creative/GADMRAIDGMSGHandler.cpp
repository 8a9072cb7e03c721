#include "ads/creative/GADMRAIDGMSGHandler.h"

#include "ads/creative/GADOpener.h"

GADMRAIDGMSGHandler::GADMRAIDGMSGHandler(std::shared_ptr<GADOpener> opener)
    : GADGMSGHandler(actionSelectorDictionary()), opener_(std::move(opener)) {}

std::map<std::string, GADGMSGHandler::Action> GADMRAIDGMSGHandler::actionSelectorDictionary() {
  // The handler outlives no message: the chain holds it while it handles one.
  return {{"mraid", [this](const GADGMSGArguments& a) { didReceiveMRAIDNotification(a); }}};
}

const std::map<std::string, GADMRAIDGMSGHandler::SubAction>&
GADMRAIDGMSGHandler::subActionSelectorDictionary() {
  static const std::map<std::string, SubAction> table = {
      {"resize", &GADMRAIDGMSGHandler::actionResize},
      {"storePicture", &GADMRAIDGMSGHandler::actionStorePicture},
      {"createCalendarEvent", &GADMRAIDGMSGHandler::actionCreateCalendarEvent},
  };
  return table;
}

void GADMRAIDGMSGHandler::didReceiveMRAIDNotification(const GADGMSGArguments& arguments) {
  auto action = arguments.note ? arguments.note->parameter("a") : std::nullopt;
  if (!action) return;
  const auto& table = subActionSelectorDictionary();
  auto found = table.find(*action);
  if (found != table.end()) (this->*found->second)(arguments);
}

void GADMRAIDGMSGHandler::actionResize(const GADGMSGArguments&) {}
void GADMRAIDGMSGHandler::actionStorePicture(const GADGMSGArguments&) {}
void GADMRAIDGMSGHandler::actionCreateCalendarEvent(const GADGMSGArguments& arguments) {
  if (arguments.note) opener_->openCalendarWithDictionary(arguments.note->parameters());
}
