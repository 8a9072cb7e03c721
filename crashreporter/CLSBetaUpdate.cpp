/*
 * Builds an update from the server's answer and loads the prompt texts from the "Durodezazar"
 * strings table, falling back to the English defaults.
 */
#include "crashreporter/CLSBetaUpdate.h"

#include "crashreporter/setup/CLSApplicationFacts.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Format.h"
#include "platform/text/URL.h"

namespace {

std::string text(const char* key, const char* fallback) {
  return kw::MainBundle::localizedString(key, fallback, "Durodezazar");
}

}  // namespace

CLSBetaUpdate::CLSBetaUpdate(const kw::Dictionary& dictionary) {
  if (auto url = dictionary.find("url"); url != dictionary.end()) {
    // Kept only when it is a string that passes URL validation; otherwise the URL stays empty, so
    // the controller shows no alert.
    if (const std::string* value = url->second.asString(); value && kw::isValidURL(*value)) {
      url_ = *value;
    }
  }
  if (auto version = dictionary.find("version_string"); version != dictionary.end()) {
    if (const std::string* value = version->second.asString()) version_ = *value;
  }
  promptTitle_ = text("DurodezazarDistributionPromptTitle", "New Build Available");
  // The %@ in the localized template is replaced with the application name.
  promptMessage_ = kw::format(
      text("DurodezazarDistributionPromptMessage", "A new version of %@ is available for testing."),
      CLSApplicationName());
  cancelLabel_ = text("DurodezazarDistributionPromptCancelTitle", "Cancel");
  installLabel_ = text("DurodezazarDistributionPromptInstallTitle", "Install");
}
