// The beta server's answer is decoded as the web client does (JSON or a property list) and,
// when it is a dictionary, becomes an update. Any bytes must go through without a crash, and
// an update's URL, when it has one, must be a URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crashreporter/CLSBetaUpdate.h"
#include "crashreporter/CLSWebClient.h"
#include "platform/foundation/PropertyList.h"
#include "platform/text/URL.h"

namespace {

void offer(const kw::Value& body) {
  const kw::Dictionary* answer = body.asDictionary();
  if (!answer) return;
  CLSBetaUpdate update(*answer);
  if (update.url() && !kw::isValidURL(*update.url())) std::abort();
  (void)update.version();
  if (update.promptTitle().empty() || update.installLabel().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kw::Data bytes(data, data + size);
  offer(CLSWebClient::decodeJSON(bytes));
  auto plist = kw::readPropertyList(bytes);
  if (plist.ok()) offer(plist.value());
  return 0;
}
