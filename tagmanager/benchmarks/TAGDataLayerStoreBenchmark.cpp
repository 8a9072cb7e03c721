// Saving 1,000 flattened data-layer entries with a lifetime through the store (archiving on
// the calling thread, then one operation on the store's queue: open, expire, make room,
// insert in one transaction, close) beside raw SQLite inserts of the same rows, already
// archived, in one transaction on an open connection. Runs of the two are interleaved.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/SQLiteBenchmarks.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"

namespace {

constexpr int kEntries = 1000;
constexpr uint64_t kLifetime = 2 * 60 * 60 * 1000;

std::vector<TAGKeyValue> entries() {
  std::vector<TAGKeyValue> keyValues;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "user.profile" + std::to_string(i % 10) + ".field" + std::to_string(i);
    if (i % 2 == 0) {
      keyValues.emplace_back(key, kw::Value("value number " + std::to_string(i)));
    } else {
      keyValues.emplace_back(key, kw::Value(int64_t{i} * 7919));
    }
  }
  return keyValues;
}

std::filesystem::path freshRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kw-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

void BM_SaveThroughTheStore(benchmark::State& state) {
  const std::vector<TAGKeyValue> keyValues = entries();
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = freshRoot();
    kw::DeviceRoot::setPath(root);
    std::filesystem::create_directories(kw::DeviceRoot::map(kw::libraryDirectory()).value());
    auto store = TAGDataLayerPersistentStoreImpl::init();
    store->saveKeyValues({{"warm", kw::Value(1)}}, kLifetime);  // the file and its table
    store->operationQueue()->sync([] {});
    state.ResumeTiming();
    store->saveKeyValues(keyValues, kLifetime);
    store->operationQueue()->sync([] {});
    state.PauseTiming();
    store.reset();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SaveThroughTheStore)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RawSQLiteInserts(benchmark::State& state) {
  struct Row {
    std::string key;
    kw::Data value;
  };
  std::vector<Row> rows;
  for (const TAGKeyValue& keyValue : entries()) {
    rows.push_back(
        {keyValue.key(), TAGDataLayerPersistentStoreImpl::serialize(keyValue.value()).value()});
  }
  kw::testing::runRawSQLiteInserts(
      state,
      {.makeFolder = freshRoot,
       .schema = {"CREATE TABLE datalayer ('ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                  "'key' STRING NOT NULL, 'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);"},
       .insert = "INSERT INTO datalayer (key, value, expires) VALUES (?, ?, ?)",
       .rows = kEntries,
       .bind =
           [&rows](sqlite3_stmt* insert, int i) {
             const Row& row = rows[static_cast<size_t>(i)];
             sqlite3_bind_blob(insert, 1, row.key.data(), static_cast<int>(row.key.size()),
                               SQLITE_STATIC);
             sqlite3_bind_blob(insert, 2, row.value.data(), static_cast<int>(row.value.size()),
                               SQLITE_STATIC);
             sqlite3_bind_int64(insert, 3, 1767225600000 + static_cast<int64_t>(kLifetime));
           },
       .transactionPerRow = false});
}
BENCHMARK(BM_RawSQLiteInserts)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Both paths wait on the disk's syncs, whose speed drifts with other work on the machine:
  // their runs are interleaved so that both meet the same drift (flags given later win).
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  kw::testing::runBenchmarksWithRatios(
      count, args.data(),
      {{"BM_SaveThroughTheStore/iterations:10", "BM_RawSQLiteInserts/iterations:10",
        "1,000 data-layer entries: store save / raw SQLite inserts", 2.0}});
  return 0;
}
