// Fuzz input as the URL of a creative's mail or text link: parsed as both, and its lists
// split as the composers and the purchase sub-action split them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ads/creative/GADOpener.h"
#include "ads/creative/GADOpenerGMSGHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const size_t scheme : {size_t{4}, size_t{7}}) {
    auto parts = GADOpener::parseComposerURL(input, scheme);
    GADOpener::splitList(parts.address, ',');
    for (const auto& [key, value] : parts.parameters) GADOpener::splitList(value, ',');
  }
  GADOpenerGMSGHandler::reportingFormatsFrom(input);
  return 0;
}
