#include "fontengine/CydgetMarkers.h"

#include "platform/text/Ascii.h"

namespace fontengine {

bool holdsKernwellBlock(std::string_view text) {
  const size_t start = kw::ascii::findIgnoringCase(text, kCydgetStartMarker);
  if (start == std::string_view::npos) return false;
  std::string_view rest = text.substr(start + kCydgetStartMarker.size());
  return rest.find(kCydgetEndMarker) != std::string_view::npos;
}

}  // namespace fontengine
