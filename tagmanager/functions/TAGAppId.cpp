/*
 * Reads the application's identity from the main bundle's information dictionary. infoText turns a
 * missing or non-string entry into empty text, and textOrDefault turns empty text into the default
 * value. Each macro therefore returns either non-empty text or the default value.
 */
#include "tagmanager/functions/TAGAppId.h"

#include <string>

#include "platform/device/MainBundle.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// The non-empty text under `key`, or "".
std::string infoText(const kw::Dictionary& info, std::string_view key) {
  auto found = info.find(key);
  if (found == info.end()) return {};
  // A present entry that is not text, such as a number, counts as empty, the same as a missing
  // one.
  const std::string* text = found->second.asString();
  return text ? *text : std::string();
}

TAGPValuePtr textOrDefault(const std::string& text) {
  return text.empty() ? TAGTypes::defaultValue()
                      : TAGFunctionCallImplementation::valueOf(kw::Value(text));
}

}  // namespace

kw::Result<TAGPValuePtr> TAGAppId::evaluate(const Arguments&) {
  return textOrDefault(infoText(kw::MainBundle::infoDictionary(), "CFBundleIdentifier"));
}

// Each call fetches the dictionary anew. TAGAppName::evaluate takes it once and reads both of its
// keys from that one dictionary.
kw::Dictionary TAGAppName::infoDictionary() {
  return kw::MainBundle::infoDictionary();
}

kw::Result<TAGPValuePtr> TAGAppName::evaluate(const Arguments&) {
  const kw::Dictionary info = infoDictionary();
  std::string name = infoText(info, "CFBundleName");
  // A present but empty name also falls through to the identifier.
  if (name.empty()) name = infoText(info, "CFBundleIdentifier");
  if (name.empty()) {
    TAGLog::error("Application name cannot be retrieved.");
    return TAGTypes::defaultValue();
  }
  return valueOf(kw::Value(name));
}

kw::Dictionary TAGAppVersion::infoDictionary() {
  return kw::MainBundle::infoDictionary();
}

kw::Result<TAGPValuePtr> TAGAppVersion::evaluate(const Arguments&) {
  return textOrDefault(infoText(infoDictionary(), "CFBundleShortVersionString"));
}
