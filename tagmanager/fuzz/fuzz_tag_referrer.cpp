// Query texts of pushed URLs reach the click-referrer parser, the cache and its file: any
// text must split into components without a crash, and filing it as a referrer must leave
// it readable by its conversion id.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/device/DeviceRoot.h"
#include "tagmanager/functions/TAGAdwordsClickReferrerListener.h"
#include "tagmanager/functions/TAGClickReferrerUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// A device root for the whole run, beside the fuzzer's executable (libFuzzer ends without
// running destructors, so it is made afresh at a fixed place rather than removed).
bool setUp() {
  std::filesystem::path root = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                               "fuzz-work" / "fuzz_tag_referrer-root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  kw::DeviceRoot::setPath(root);
  TAGLog::setLogger(nullptr);  // every malformed part is logged
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TAGClickReferrerUtil::parseComponentsFromQueryParameters(text);

  TAGClickReferrerUtil::addClickReferrer(text);
  const std::optional<std::string> conversionId =
      TAGClickReferrerUtil::extractComponent("conv", text);
  if (conversionId && !conversionId->empty()) {
    // The newest referrer of the id is the one just filed.
    if (TAGClickReferrerUtil::clickReferrerForConversionId(*conversionId, std::nullopt) != text) {
      __builtin_trap();
    }
  }
  TAGAdwordsClickReferrerListener listener;
  listener.changed(kw::dict({{"duz.url", "http://a.localhost/?" + text}}));
  // Keeps the cache (and the file's size) from growing over the whole run.
  TAGClickReferrerUtil::clearCache();
  return 0;
}
