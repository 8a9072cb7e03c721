// Storing 10,000 hits through the hit store (each its own transaction with the store's limits
// applied, from the caller's thread through "TAGThread", as the dispatcher stores them) beside
// raw SQLite inserts of the same rows into the same table, one transaction per hit.
//
// Both sides make the same flushes per hit, so both work in memory, where the ratio is the
// store's own work over SQLite's rather than the disk's.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/device/DeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/MemoryFolder.h"
#include "platform/testing/SQLiteBenchmarks.h"
#include "tagmanager/hits/TAGDataProvider.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGModel.h"

namespace {

constexpr int kHits = 10000;

std::string hitUrl(int i) {
  return "https://pixel.dadoza.localhost/collect?tid=DUZ-TEST1&ev=screen_view&seq=" +
         std::to_string(i) + "&ord=8231907345";
}

std::filesystem::path freshRoot() {
  return kw::testing::makeMemoryFolder("kw-bench");
}

void BM_StoreHitsThroughTheDataProvider(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = freshRoot();
    kw::DeviceRoot::setPath(root);
    auto provider = TAGDataProvider::make();
    provider->isOpen();  // waits for the store to open
    state.ResumeTiming();
    for (int i = 0; i < kHits; ++i) provider->addHitWithURLString(hitUrl(i));
    provider->onExit();  // waits until every hit is on disk
    state.PauseTiming();
    provider.reset();
    TAGDispatchUtil::background([] {}, true);
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(BM_StoreHitsThroughTheDataProvider)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RawSQLiteInserts(benchmark::State& state) {
  kw::testing::runRawSQLiteInserts(
      state, {.makeFolder = freshRoot,
              .schema = TAGModel::schemaWithDescription(TAGModel::modelDescription()),
              .insert = "INSERT INTO TAGHit (dispatchURL, timestamp) VALUES (?, ?)",
              .rows = kHits,
              .bind = [](sqlite3_stmt* insert, int i) {
                const std::string url = hitUrl(i);
                sqlite3_bind_text(insert, 1, url.data(), static_cast<int>(url.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, 2, 1767225600.0 + i);
              }});
}
BENCHMARK(BM_RawSQLiteInserts)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_StoreHitsThroughTheDataProvider/iterations:2", "BM_RawSQLiteInserts/iterations:2",
        "tag manager, 10,000 hits: data provider / raw SQLite inserts", 2.0}});
  return 0;
}
