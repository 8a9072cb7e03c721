// The Tweak Mode file may have been edited by hand into any shape, and the style files of a
// user font may carry any names. Whatever the file holds, every row the screens draw must be
// computed without a crash, writing one entry must leave every other key as it was, and the
// style mapping must give no face or twelve faces of the font's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/tweakmode/FontViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Every string found in `value`, at any depth: stand-ins for the faces of a font.
void collectStrings(const kw::Value& value, std::vector<std::string>& out) {
  if (const std::string* text = value.asString()) out.push_back(*text);
  if (const kw::Array* array = value.asArray()) {
    for (const kw::Value& element : *array) collectStrings(element, out);
  }
  if (const kw::Dictionary* dictionary = value.asDictionary()) {
    for (const auto& [key, element] : *dictionary) {
      out.push_back(key);
      collectStrings(element, out);
    }
  }
}

void checkRows(const kw::Dictionary& config, std::string_view configKey) {
  for (std::string_view key : tweakmode::styleKeys()) {
    tweakmode::valueDisplayIn(config, config, configKey, key, "Base");
  }
  tweakmode::valueDisplayIn(config, {}, configKey, tweakmode::kFontKey, "Default");
}

void checkWrite(const kw::Dictionary& config, std::string_view configKey) {
  kw::Dictionary edited = config;
  tweakmode::entryForWriting(edited, configKey).insert_or_assign("Regular", "");
  edited.erase(std::string(configKey));
  kw::Dictionary others = config;
  others.erase(std::string(configKey));
  if (edited != others) std::abort();
}

void checkMapping(const std::vector<std::string>& faces) {
  std::vector<std::string> names = FontViewController::styleNamesForFaces(faces);
  if (names.size() != (faces.empty() ? 0 : tweakmode::kStyleCount)) std::abort();
  for (const std::string& name : names) {
    if (std::find(faces.begin(), faces.end(), name) == faces.end()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Result<kw::Value> plist =
      kw::readPropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!plist.ok()) return 0;
  std::vector<std::string> strings;
  collectStrings(plist.value(), strings);
  checkMapping(strings);
  const kw::Dictionary* config = plist.value().asDictionary();
  if (!config) return 0;
  for (const auto& [key, value] : *config) {
    checkRows(*config, key);
    checkWrite(*config, key);
  }
  checkRows(*config, tweakmode::kBaseKey);
  checkWrite(*config, tweakmode::kKeyboardKey);
  return 0;
}
