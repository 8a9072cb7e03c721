// Storing 10,000 hits through the hit store (each added and saved, as the dispatcher does)
// beside raw SQLite inserts with the same table, journal, synchronous setting and one
// transaction per hit.
//
// Both sides make the same file calls per hit (four flushes among them), so both work in
// memory, where the ratio is the store's own work over SQLite's rather than the disk's.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "analytics/GAI.h"
#include "analytics/GAIDataStore.h"
#include "platform/device/DeviceRoot.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/MemoryFolder.h"
#include "platform/testing/SQLiteBenchmarks.h"

namespace {

constexpr int kHits = 10000;

kw::Dictionary parameters(int i) {
  return kw::dict({{"&t", "screenview"},
                   {"&cd", "Swap Mode - Chinese " + std::to_string(i)},
                   {"&tid", "UA-48213906-3"},
                   {"&cid", "35009a79-1a05-49d7-b876-2b884d0f825b"},
                   {"&v", "1"},
                   {"&_u", ".etnooK9L"}});
}

void BM_StoreHitsThroughTheHitStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = kw::testing::makeMemoryFolder("kw-bench");
    kw::DeviceRoot::setPath(root);
    auto store = GAIDataStore::dataStore(GAI::thread());
    store->setMaxHitCount(0);    // measure storing, not trimming
    store->hitCount().ignore();  // opens the files
    state.ResumeTiming();
    // On the analytics thread, as the dispatcher stores hits.
    GAI::thread().runLoop().performAndWait([&] {
      for (int i = 0; i < kHits; ++i) {
        store->addHit(kw::dict({{"parameters", parameters(i)}}));
        store->save().ignore();
      }
    });
    state.PauseTiming();
    store.reset();
    GAI::thread().runLoop().performAndWait([] {});
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(BM_StoreHitsThroughTheHitStore)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RawSQLiteInserts(benchmark::State& state) {
  kw::testing::runRawSQLiteInserts(
      state, {.makeFolder = [] { return kw::testing::makeMemoryFolder("kw-bench"); },
              .schema = {"CREATE TABLE GAIHit (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp "
                         "REAL, parameters BLOB); CREATE INDEX GAIHit_timestamp ON "
                         "GAIHit(timestamp);"},
              .insert = "INSERT INTO GAIHit (timestamp, parameters) VALUES (?, ?)",
              .rows = kHits,
              .bind =
                  [](sqlite3_stmt* insert, int i) {
                    const std::string json = kw::writeJson(kw::Value(parameters(i))).value();
                    sqlite3_bind_double(insert, 1, 1767225600.0 + i);
                    sqlite3_bind_blob(insert, 2, json.data(), static_cast<int>(json.size()),
                                      SQLITE_TRANSIENT);
                  }});
}
BENCHMARK(BM_RawSQLiteInserts)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_StoreHitsThroughTheHitStore/iterations:2", "BM_RawSQLiteInserts/iterations:2",
        "10,000 hits: hit store / raw SQLite inserts", 2}});
  return 0;
}
