#include "platform/sqlite/SQLiteDatabase.h"

#include <sqlite3.h>

#include <utility>

namespace kw {

namespace {

Error makeError(int code, const char* message) {
  const int primary = code & 0xff;
  return Error::make(kSQLiteErrorDomain, primary,
                     message && *message ? message : sqlite3_errstr(primary));
}

Error statementError(sqlite3* database, int code) {
  return makeError(code, database ? sqlite3_errmsg(database) : nullptr);
}

}  // namespace

// --- SQLiteStatement -----------------------------------------------------------------------

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    database_ = std::exchange(other.database_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

SQLiteStatement::~SQLiteStatement() {
  sqlite3_finalize(statement_);
}

Status SQLiteStatement::checkBind(int code) const {
  if (code == SQLITE_OK) return Status();
  return statementError(database_, code);
}

Status SQLiteStatement::bind(int position, int64_t value) {
  return checkBind(sqlite3_bind_int64(statement_, position, value));
}

Status SQLiteStatement::bind(int position, double value) {
  return checkBind(sqlite3_bind_double(statement_, position, value));
}

Status SQLiteStatement::bind(int position, std::string_view text) {
  return checkBind(sqlite3_bind_text64(statement_, position, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status SQLiteStatement::bindBlob(int position, const Data& bytes) {
  // An empty blob is still a blob, not NULL: SQLite needs a non-null pointer for that.
  static const uint8_t kEmpty = 0;
  return checkBind(sqlite3_bind_blob64(statement_, position, bytes.empty() ? &kEmpty : bytes.data(),
                                       bytes.size(), SQLITE_TRANSIENT));
}

Status SQLiteStatement::bindNull(int position) {
  return checkBind(sqlite3_bind_null(statement_, position));
}

void SQLiteStatement::clearBindings() {
  sqlite3_clear_bindings(statement_);
}

Result<SQLiteStatement::Step> SQLiteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return Step::Row;
  if (code == SQLITE_DONE) return Step::Done;
  return statementError(database_, code);
}

Status SQLiteStatement::run() {
  const int code = sqlite3_step(statement_);
  Status outcome;
  if (code == SQLITE_ROW) {
    outcome = makeError(SQLITE_MISUSE, "the statement returned a row where none was expected");
  } else if (code != SQLITE_DONE) {
    outcome = statementError(database_, code);
  }
  sqlite3_reset(statement_);
  return outcome;
}

void SQLiteStatement::reset() {
  // The result repeats the last step's failure, which that step already reported.
  sqlite3_reset(statement_);
}

int SQLiteStatement::columnCount() const {
  return sqlite3_column_count(statement_);
}

bool SQLiteStatement::columnIsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t SQLiteStatement::columnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double SQLiteStatement::columnDouble(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string SQLiteStatement::columnText(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

Data SQLiteStatement::columnBlob(int column) const {
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
  if (!bytes) return {};
  return Data(bytes, bytes + sqlite3_column_bytes(statement_, column));
}

// --- SQLiteDatabase ------------------------------------------------------------------------

Result<SQLiteDatabase> SQLiteDatabase::open(const std::filesystem::path& path, Access access) {
  int flags = SQLITE_OPEN_FULLMUTEX;
  switch (access) {
    case Access::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Access::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Access::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  SQLiteDatabase database(handle);  // closes a handle that failed to open, too
  if (code != SQLITE_OK) return database.errorFor(code);
  return database;
}

SQLiteDatabase::SQLiteDatabase(SQLiteDatabase&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

SQLiteDatabase& SQLiteDatabase::operator=(SQLiteDatabase&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(database_);
    database_ = std::exchange(other.database_, nullptr);
  }
  return *this;
}

SQLiteDatabase::~SQLiteDatabase() {
  sqlite3_close_v2(database_);
}

Status SQLiteDatabase::close() {
  if (!database_) return Status();
  const int code = sqlite3_close(database_);
  if (code != SQLITE_OK) return errorFor(code);
  database_ = nullptr;
  return Status();
}

Error SQLiteDatabase::errorFor(int code) const {
  return statementError(database_, code);
}

Result<SQLiteStatement> SQLiteDatabase::prepare(std::string_view sql) {
  if (!database_) return makeError(SQLITE_MISUSE, "the database is closed");
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int code =
      sqlite3_prepare_v3(database_, sql.data(), static_cast<int>(sql.size()), 0, &statement, &tail);
  SQLiteStatement prepared(database_, statement);
  if (code != SQLITE_OK) return errorFor(code);
  if (!statement) return makeError(SQLITE_MISUSE, "no statement in the text");
  const std::string_view rest = sql.substr(static_cast<size_t>(tail - sql.data()));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return makeError(SQLITE_MISUSE, "more than one statement in the text");
  }
  return prepared;
}

Status SQLiteDatabase::execute(std::string_view sql) {
  if (!database_) return makeError(SQLITE_MISUSE, "the database is closed");
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return Status();
  Error error = makeError(code, message);
  sqlite3_free(message);
  return error;
}

Status SQLiteDatabase::begin(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Deferred:
      return execute("BEGIN DEFERRED");
    case TransactionKind::Immediate:
      return execute("BEGIN IMMEDIATE");
    case TransactionKind::Exclusive:
      return execute("BEGIN EXCLUSIVE");
  }
  return makeError(SQLITE_MISUSE, "unknown transaction kind");
}

Status SQLiteDatabase::commit() {
  return execute("COMMIT");
}

Status SQLiteDatabase::rollback() {
  return execute("ROLLBACK");
}

bool SQLiteDatabase::inTransaction() const {
  return database_ && !sqlite3_get_autocommit(database_);
}

int64_t SQLiteDatabase::changes() const {
  return database_ ? sqlite3_changes64(database_) : 0;
}

int64_t SQLiteDatabase::lastInsertRowId() const {
  return database_ ? sqlite3_last_insert_rowid(database_) : 0;
}

void SQLiteDatabase::setBusyTimeout(int milliseconds) {
  if (database_) sqlite3_busy_timeout(database_, milliseconds);
}

Status SQLiteDatabase::quickCheck() {
  Result<SQLiteStatement> check = prepare("PRAGMA quick_check");
  KW_RETURN_IF_ERROR(check);
  Result<SQLiteStatement::Step> step = check.value().step();
  KW_RETURN_IF_ERROR(step);
  if (step.value() != SQLiteStatement::Step::Row) {
    return makeError(SQLITE_CORRUPT, "the quick check gave no answer");
  }
  const std::string answer = check.value().columnText(0);
  if (answer != "ok") return makeError(SQLITE_CORRUPT, answer.c_str());
  return Status();
}

Result<std::string> SQLiteDatabase::setJournalMode(std::string_view mode) {
  for (char c : mode) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return makeError(SQLITE_MISUSE, "not a journal mode");
    }
  }
  Result<SQLiteStatement> pragma = prepare("PRAGMA journal_mode = " + std::string(mode));
  KW_RETURN_IF_ERROR(pragma);
  Result<SQLiteStatement::Step> step = pragma.value().step();
  KW_RETURN_IF_ERROR(step);
  if (step.value() != SQLiteStatement::Step::Row) return std::string();
  return pragma.value().columnText(0);
}

Result<int64_t> SQLiteDatabase::integerPragma(std::string_view sql) {
  Result<SQLiteStatement> pragma = prepare(sql);
  KW_RETURN_IF_ERROR(pragma);
  Result<SQLiteStatement::Step> step = pragma.value().step();
  KW_RETURN_IF_ERROR(step);
  return step.value() == SQLiteStatement::Step::Row ? pragma.value().columnInt64(0) : 0;
}

Result<int64_t> SQLiteDatabase::userVersion() {
  return integerPragma("PRAGMA user_version");
}

Status SQLiteDatabase::setUserVersion(int64_t version) {
  if (version < INT32_MIN || version > INT32_MAX) {
    return makeError(SQLITE_RANGE, "the user version is a 32-bit number");
  }
  return execute("PRAGMA user_version = " + std::to_string(version));
}

Result<bool> SQLiteDatabase::hasTable(std::string_view name) {
  Result<SQLiteStatement> find =
      prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?");
  KW_RETURN_IF_ERROR(find);
  KW_RETURN_IF_ERROR(find.value().bind(1, name));
  Result<SQLiteStatement::Step> step = find.value().step();
  KW_RETURN_IF_ERROR(step);
  return step.value() == SQLiteStatement::Step::Row;
}

// --- SQLiteTransaction ---------------------------------------------------------------------

Result<SQLiteTransaction> SQLiteTransaction::begin(SQLiteDatabase& database,
                                                   SQLiteDatabase::TransactionKind kind) {
  KW_RETURN_IF_ERROR(database.begin(kind));
  return SQLiteTransaction(database);
}

SQLiteTransaction::SQLiteTransaction(SQLiteTransaction&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

SQLiteTransaction::~SQLiteTransaction() {
  // Nothing to report to: a failed rollback leaves the transaction to the connection's close.
  if (database_ && database_->inTransaction()) database_->rollback().ignore();
}

Status SQLiteTransaction::commit() {
  if (!database_) return makeError(SQLITE_MISUSE, "the transaction is over");
  SQLiteDatabase* database = std::exchange(database_, nullptr);
  Status committed = database->commit();
  if (!committed.ok() && database->inTransaction()) database->rollback().ignore();
  return committed;
}

}  // namespace kw
