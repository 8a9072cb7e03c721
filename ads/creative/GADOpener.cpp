#include "ads/creative/GADOpener.h"

void GADOpener::openPublisherToolbar(const std::string&, const std::string&) {}
void GADOpener::openBrowserToURL(const std::string&, int64_t) {}
void GADOpener::openEmailComposer(const std::string&) {}
void GADOpener::openSmsComposer(const std::string&) {}
void GADOpener::openApp(const std::string&) {}
void GADOpener::openWebAppWithSize(kw::CGSize, GADMRAIDOffset) {}
void GADOpener::openCalendarWithDictionary(const std::map<std::string, std::string>&) {}
bool GADOpener::shouldPerformOpenAction() {
  return true;
}
