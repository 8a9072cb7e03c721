/*
 * Defines the general pasteboard's singleton; its make function answers a new, empty UIPasteboard.
 */
#include "platform/uikit/UIPasteboard.h"

namespace kw {

constinit Singleton<UIPasteboard> UIPasteboard::shared_({
    .make = [] { return std::make_shared<UIPasteboard>(); },
});

}  // namespace kw
