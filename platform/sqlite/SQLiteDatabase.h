// SQLite over the C library, with every failure as a value: a connection to one database
// file (SQLiteDatabase), its prepared statements (SQLiteStatement) and scoped transactions
// (SQLiteTransaction).
//
// Errors are kw::Error values in the domain "NSSQLiteErrorDomain" whose code is SQLite's
// primary result code (SQLITE_BUSY, SQLITE_CORRUPT, ...) and whose description is SQLite's
// message for the failure.
//
// Thread safety: a connection is opened in SQLite's serialized mode, so its calls may come
// from any thread, but a statement and the connection's "last" facts (changes(),
// lastInsertRowId()) belong to one thread at a time: callers keep each database on one
// thread or queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kw {

inline constexpr const char* kSQLiteErrorDomain = "NSSQLiteErrorDomain";

// One prepared statement. Values are bound by 1-based position and read by 0-based column,
// as in SQLite. Move-only; finalised when destroyed. It may outlive its database object: the
// connection closes once its last statement is finalised.
class SQLiteStatement {
 public:
  enum class Step { Row, Done };

  SQLiteStatement(SQLiteStatement&& other) noexcept;
  SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;
  ~SQLiteStatement();

  // Binding copies the value. A position out of range is an error (SQLITE_RANGE).
  Status bind(int position, int64_t value);
  Status bind(int position, double value);
  Status bind(int position, std::string_view text);
  Status bind(int position, const char* text) { return bind(position, std::string_view(text)); }
  Status bindBlob(int position, const Data& bytes);
  Status bindNull(int position);
  // Every bound value back to NULL.
  void clearBindings();

  // Runs the statement to its next row (Step::Row, read it with the column accessors) or to
  // its end (Step::Done). After Done or an error, reset() before stepping again.
  Result<Step> step();
  // Steps once and expects the end: for statements that return no rows (INSERT, UPDATE,
  // DELETE, CREATE). A row is an error (SQLITE_MISUSE); the statement is reset either way,
  // bindings kept, so it can run again.
  Status run();
  // Back to the start, bindings kept.
  void reset();

  int columnCount() const;
  bool columnIsNull(int column) const;
  int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  // Text and blobs are copied out; NULL reads as empty.
  std::string columnText(int column) const;
  Data columnBlob(int column) const;

  // The underlying handle, for what this class does not offer (benchmarks).
  sqlite3_stmt* handle() const { return statement_; }

 private:
  friend class SQLiteDatabase;
  SQLiteStatement(sqlite3* database, sqlite3_stmt* statement)
      : database_(database), statement_(statement) {}
  Status checkBind(int code) const;

  sqlite3* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// A connection to one database file. Move-only; closed when destroyed (after its last
// statement is finalised; an open transaction rolls back).
class SQLiteDatabase {
 public:
  enum class Access {
    ReadWriteCreate,  // the file is made when missing
    ReadWrite,        // the file must exist
    ReadOnly,         // every write fails with SQLITE_READONLY
  };
  enum class TransactionKind { Deferred, Immediate, Exclusive };

  // Opens the file at a host path. SQLite reads the file lazily: a file that is not a
  // database opens and fails at its first statement (SQLITE_NOTADB).
  static Result<SQLiteDatabase> open(const std::filesystem::path& path,
                                     Access access = Access::ReadWriteCreate);

  SQLiteDatabase(SQLiteDatabase&& other) noexcept;
  SQLiteDatabase& operator=(SQLiteDatabase&& other) noexcept;
  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;
  ~SQLiteDatabase();

  // Closes the connection now. Fails (SQLITE_BUSY) while statements of it are alive; the
  // connection then stays open and closes when the object is destroyed.
  Status close();
  bool isOpen() const { return database_ != nullptr; }

  // Prepares the first statement of `sql`; text after it is an error, so nothing is silently
  // skipped.
  Result<SQLiteStatement> prepare(std::string_view sql);
  // Runs every statement of `sql`, ignoring rows they return (schemas, pragmas that set).
  Status execute(std::string_view sql);

  // Transactions by hand, for changes held open across calls; SQLiteTransaction holds one
  // for a scope.
  Status begin(TransactionKind kind = TransactionKind::Deferred);
  Status commit();
  Status rollback();
  // True while a transaction is open (a failed commit may have rolled it back already).
  bool inTransaction() const;

  // Rows changed by the last INSERT, UPDATE or DELETE, and the row id of the last insert.
  int64_t changes() const;
  int64_t lastInsertRowId() const;

  // How long a statement waits for another connection's lock before failing with
  // SQLITE_BUSY; 0 fails at once.
  void setBusyTimeout(int milliseconds);

  // The pragmas the stores use.
  // PRAGMA quick_check: ok when the file's pages are sound, otherwise SQLITE_CORRUPT with the
  // first problem found (a damaged file can open and even read its schema).
  Status quickCheck();
  // PRAGMA journal_mode = <mode> ("delete", "wal", "memory", ...); the mode SQLite took.
  Result<std::string> setJournalMode(std::string_view mode);
  // PRAGMA user_version, the schema version a store keeps for itself.
  Result<int64_t> userVersion();
  Status setUserVersion(int64_t version);
  // Whether a table of this name exists.
  Result<bool> hasTable(std::string_view name);

  // The underlying handle, for what this class does not offer (benchmarks).
  sqlite3* handle() const { return database_; }

  // The error for a failed result code, with the connection's message when it has one.
  Error errorFor(int code) const;

 private:
  explicit SQLiteDatabase(sqlite3* database) : database_(database) {}
  Result<int64_t> integerPragma(std::string_view sql);

  sqlite3* database_ = nullptr;
};

// A transaction for one scope: rolled back when it ends without commit().
class SQLiteTransaction {
 public:
  static Result<SQLiteTransaction> begin(
      SQLiteDatabase& database,
      SQLiteDatabase::TransactionKind kind = SQLiteDatabase::TransactionKind::Immediate);

  SQLiteTransaction(SQLiteTransaction&& other) noexcept;
  SQLiteTransaction& operator=(SQLiteTransaction&&) = delete;
  SQLiteTransaction(const SQLiteTransaction&) = delete;
  SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;
  ~SQLiteTransaction();

  // Commits; on failure the transaction is rolled back when SQLite has not done so already.
  Status commit();

 private:
  explicit SQLiteTransaction(SQLiteDatabase& database) : database_(&database) {}
  SQLiteDatabase* database_;
};

}  // namespace kw
