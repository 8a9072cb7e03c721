// The device-root outbox of the mail and message composers: every message the user sends is
// written there as one property list, numbered in the order sent ("<n>.plist"), under
// "/var/mobile/Library/Mail/Outbox" (mail) or "/var/mobile/Library/SMS/Outbox" (messages).
//
// Thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

inline constexpr const char* kMFMailOutboxPath = "/var/mobile/Library/Mail/Outbox";
inline constexpr const char* kMFMessageOutboxPath = "/var/mobile/Library/SMS/Outbox";

// Writes `message` as the next file of `outbox`.
Status MFOutboxAppend(std::string_view outbox, const Dictionary& message);
// The messages of `outbox` in the order sent.
std::vector<Dictionary> MFOutboxMessages(std::string_view outbox);

}  // namespace kw
