// gmsg URLs come from creatives, which write whatever they like. Any text must parse or be
// refused without a crash; a message always has a name, and the script telling a page of an
// event built from its parameters always calls the page's function.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ads/core/web/GADNotification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  (void)GADNotification::isNotificationURL(url);
  auto note = GADNotification::initWithNotificationURL(url);
  if (!note) return 0;
  if (note->name().empty()) __builtin_trap();
  (void)note->description();
  const std::string script = GADNotificationCenter::JSCommandForNotificationName(
      note->name(), note->parametersDictionary());
  if (!script.starts_with("DEZE_ReceiveMessage('") || !script.ends_with(");")) __builtin_trap();
  return 0;
}
