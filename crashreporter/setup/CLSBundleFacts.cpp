/*
 * Reads the main bundle's identifier and its Info dictionary text entries, substituting fixed
 * defaults when a text is empty or absent.
 */
#include "crashreporter/setup/CLSBundleFacts.h"

#include "platform/device/MainBundle.h"

namespace {

std::string infoText(std::string_view key) {
  const kw::Dictionary info = kw::MainBundle::infoDictionary();
  const auto found = info.find(key);
  // A value that is not text counts as missing, so the caller's default applies.
  const std::string* text = found != info.end() ? found->second.asString() : nullptr;
  return text ? *text : "";
}

}  // namespace

std::string CLSApplicationBundleIdentifier() {
  std::string identifier = kw::MainBundle::bundleIdentifier();
  for (char& c : identifier) {
    if (c == '/') c = '_';
  }
  return identifier;
}

std::string CLSApplicationBundleVersion() {
  std::string version = infoText("CFBundleVersion");
  return version.empty() ? "0" : version;
}

std::string CLSApplicationShortBundleVersion() {
  std::string version = infoText("CFBundleShortVersionString");
  return version.empty() ? "0.0" : version;
}

std::string CLSApplicationName() {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    std::string name = infoText(key);
    if (!name.empty()) return name;
  }
  // With neither name present, the bundle version stands in, itself "0" when absent.
  return CLSApplicationBundleVersion();
}
