#include "platform/uikit/UIPasteboard.h"

namespace kw {

std::shared_ptr<UIPasteboard> UIPasteboard::generalPasteboard() {
  static auto pasteboard = std::make_shared<UIPasteboard>();
  return pasteboard;
}

}  // namespace kw
