// A slot's statistics record and its timings come from the user-defaults file, which may be
// damaged. Any property list stored as either must load (the record as empty when it has the
// wrong shape), take a new attempt, give both list texts and save, without undefined
// behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ads/core/stats/GADStatistics.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/PropertyList.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kw::useTemporaryDeviceRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Result<kw::Value> record =
      kw::readPropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record.ok()) return 0;
  // A record the defaults cannot carry (a text with control characters) is not stored, so
  // nothing of an earlier input may be left under the key.
  kw::UserDefaults::standard().removeObjectForKey("dadoza_stats_fuzz");
  kw::UserDefaults::standard().removeObjectForKey("dadoza_timing_fuzz");
  kw::UserDefaults::standard().setObject(record.value(), "dadoza_stats_fuzz");
  // The same bytes as the slot's stored timings, which load beside the record.
  kw::UserDefaults::standard().setObject(record.value(), "dadoza_timing_fuzz");
  {
    GADSlotStatistics statistics;
    statistics.setIdentifier("fuzz");
    const std::optional<kw::Value> stored = statistics.statistics()->objectForKey("adapter_exit");
    if (!record.value().isDictionary() && stored) __builtin_trap();  // damaged loads as empty
    (void)statistics.statistics()->addValue(INT64_MAX, "c");
    (void)statistics.statistics()->addValue(1, "c");
    statistics.startTimingAdapter();
    statistics.endTimingAdapterWithExitCode(-1);
    (void)statistics.adapterExitCodesParameter();
    (void)statistics.adapterDurationsParameter();
    (void)statistics.valueForParameter("c");
    statistics.statistics()->savePersistentStatistics();
  }  // saved again as it goes
  kw::UserDefaults::standard().removeObjectForKey("dadoza_stats_fuzz");
  kw::UserDefaults::standard().removeObjectForKey("dadoza_timing_fuzz");
  return 0;
}
