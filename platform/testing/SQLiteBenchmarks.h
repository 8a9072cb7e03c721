// The raw-SQLite baseline of the benchmarks of stores kept in SQLite: the store's table made in
// a fresh database file, then the same rows inserted through one prepared statement, with no
// layer between the benchmark and SQLite. Only the inserts and their transactions are timed.
// Header-only: only benchmark programs include it (they link SQLite through their store).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

namespace kw::testing {

struct RawSQLiteInserts {
  // A fresh folder for the database file, removed after each run.
  std::function<std::filesystem::path()> makeFolder;
  // The statements that make the table (and its indexes).
  std::vector<std::string> schema;
  // The insert, with parameters.
  std::string insert;
  int rows = 0;
  // Binds the parameters of row `row`; timed with the insert, as the store's own preparation
  // of a row is.
  std::function<void(sqlite3_stmt*, int row)> bind;
  // One transaction per row, as a store that commits each row; else one for all of them.
  bool transactionPerRow = true;
};

// Runs the inserts once per iteration of `state`.
inline void runRawSQLiteInserts(benchmark::State& state, const RawSQLiteInserts& baseline) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = baseline.makeFolder();
    sqlite3* db = nullptr;
    sqlite3_open((folder / "raw.sql").c_str(), &db);
    for (const std::string& statement : baseline.schema) {
      sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, baseline.insert.c_str(), -1, &insert, nullptr);
    state.ResumeTiming();
    if (!baseline.transactionPerRow) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int row = 0; row < baseline.rows; ++row) {
      if (baseline.transactionPerRow)
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      baseline.bind(insert, row);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      if (baseline.transactionPerRow) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (!baseline.transactionPerRow) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * baseline.rows);
}

}  // namespace kw::testing
