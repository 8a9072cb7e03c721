// Hit URLs come from containers, where anything may be written. Any text handed to the hit
// dispatcher must either be dropped or reach the hit store unchanged as an http(s) URL with a
// host; nothing else is ever stored, so nothing else can reach the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceRoot.h"
#include "platform/runloop/Clock.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/support/TAGLog.h"

namespace {

std::shared_ptr<kw::ManualClock> gClock;

// A device root for the whole run, beside the fuzzer's executable (libFuzzer ends without
// running destructors, so it is made afresh at a fixed place rather than removed).
void setUp() {
  std::filesystem::path root = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                               "fuzz-work" / "fuzz_tag_hit_url-root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  kw::DeviceRoot::setPath(root);
  TAGLog::setLogger(nullptr);  // every refused URL is logged
  // Time moves only by hand: every input finds a token, and no timer sends anything.
  gClock = std::make_shared<kw::ManualClock>();
  kw::Clock::install(gClock);
  TAGDispatcher::instance()->setDispatchInterval(0);
}

// Independent of the dispatcher's own check: the scheme, case-blind, and a host.
bool isHttpUrl(std::string_view text) {
  std::optional<kw::URLParts> parts = kw::parseURL(text);
  if (!parts || !parts->host || parts->host->empty()) return false;
  const std::string scheme = kw::ascii::lowercased(parts->scheme);
  return scheme == "http" || scheme == "https";
}

std::vector<TAGHit> storedHits(TAGDataProvider& store) {
  std::vector<TAGHit> found;
  store.fetchHitsWithLimit(0, [&](std::optional<std::vector<TAGHit>> hits) {
    if (hits) found = std::move(*hits);
  });
  TAGDispatchUtil::background([] {}, true);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto dispatcher = TAGDispatcher::instance();
  gClock->advanceSeconds(2.0);  // one token
  dispatcher->sendHitToUrl(text);
  const std::vector<TAGHit> hits = storedHits(*dispatcher->store());
  if (hits.size() > 1) std::abort();
  if (hits.size() == 1) {
    if (hits[0].dispatchURL != text || !isHttpUrl(hits[0].dispatchURL)) std::abort();
    dispatcher->store()->deleteHits(hits);
  } else if (isHttpUrl(text)) {
    std::abort();  // a good URL with a token was lost
  }
  return 0;
}
