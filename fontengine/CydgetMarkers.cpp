#include "fontengine/CydgetMarkers.h"

#include <algorithm>
#include <cctype>

namespace fontengine {
namespace {

bool equalIgnoringCase(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool holdsKernwellBlock(std::string_view text) {
  auto start = std::search(text.begin(), text.end(), kCydgetStartMarker.begin(),
                           kCydgetStartMarker.end(), equalIgnoringCase);
  if (start == text.end()) return false;
  std::string_view rest = text.substr(start - text.begin() + kCydgetStartMarker.size());
  return rest.find(kCydgetEndMarker) != std::string_view::npos;
}

}  // namespace fontengine
