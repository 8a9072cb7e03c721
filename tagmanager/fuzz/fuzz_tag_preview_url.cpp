// Preview URLs come from outside the application: any text is recognised or refused without
// harm, and a recognised start gives a request path of "/r?" and the URL's query, naming the
// query's leading identifier.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/support/TAGLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    TAGLog::setLogger(nullptr);
    return true;
  }();
  (void)quiet;
  const std::string url(reinterpret_cast<const char*>(data), size);
  TAGPreviewManager preview;
  const bool recognised = preview.generatePreviewDataForUrl(url);
  if (!recognised) {
    if (preview.previewMode() != 0 || preview.ctfeUrlPath()) __builtin_trap();
    return 0;
  }
  // Only a start can be recognised by a fresh manager: nothing is previewed to exit from.
  if (preview.previewMode() != 1) __builtin_trap();
  const std::optional<std::string> path = preview.ctfeUrlPath();
  if (!path || !path->starts_with("/r?")) __builtin_trap();
  if (preview.containerId() != TAGPreviewManager::containerIdForQuery(path->substr(3))) {
    __builtin_trap();
  }
  if (!preview.isPreviewingContainer(*preview.containerId())) __builtin_trap();
  // The exit URL of that container ends the preview.
  const std::string exitUrl =
      "tagmanager.c.app://preview/p?id=" + *preview.containerId() + "&duz_preview=";
  if (preview.generatePreviewDataForUrl(exitUrl) && preview.previewMode() != 0) __builtin_trap();
  return 0;
}
