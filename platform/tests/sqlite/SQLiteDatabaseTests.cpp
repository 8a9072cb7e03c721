/*
 * Tests the SQLite wrapper against real database files in a per-test folder. Each test opens
 * `SQLiteDatabase` connections and prepares `SQLiteStatement`s, then binds, runs or steps them and
 * reads columns back. Failures are checked as `Status` values carrying an SQLite result code and
 * message. A connection refuses to close while any of its statements is alive, so statements are
 * kept in inner scopes that end before `close()`. Transactions run either through the scoped
 * `SQLiteTransaction` or by hand with `begin`/`commit`/`rollback`.
 */
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

namespace fs = std::filesystem;
using kw::Data;
using kw::Result;
using kw::SQLiteDatabase;
using kw::SQLiteStatement;
using kw::SQLiteTransaction;
using kw::Status;
using Step = SQLiteStatement::Step;

// Fixture whose helpers use `EXPECT` rather than `ASSERT` so they can return a value; `root()`
// from the base supplies the folder every path is built under.
class SQLiteDatabaseTest : public kw::testing::DeviceRootTest {
 protected:
  fs::path file(const char* name = "store.sql") const { return root() / name; }

  // Opens with create permission unless told otherwise, so the first open in a test makes the
  // file.
  SQLiteDatabase openOrFail(const fs::path& path, SQLiteDatabase::Access access =
                                                      SQLiteDatabase::Access::ReadWriteCreate) {
    Result<SQLiteDatabase> opened = SQLiteDatabase::open(path, access);
    EXPECT_TRUE(opened.ok()) << opened.error().description();
    return std::move(opened).value();
  }

  SQLiteStatement prepareOrFail(SQLiteDatabase& database, const char* sql) {
    Result<SQLiteStatement> prepared = database.prepare(sql);
    EXPECT_TRUE(prepared.ok()) << sql << ": " << prepared.error().description();
    return std::move(prepared).value();
  }

  // Needs a table named `t` in the database; steps the one-row `COUNT(*)` result and reads its
  // only column.
  int64_t count(SQLiteDatabase& database) {
    SQLiteStatement select = prepareOrFail(database, "SELECT COUNT(*) FROM t");
    Result<Step> step = select.step();
    EXPECT_TRUE(step.ok() && step.value() == Step::Row);
    return select.columnInt64(0);
  }
};

// `ASSERT_FALSE` returns only from this helper, so the test goes on after a wrong success. With
// the default empty fragment the message check passes for any message.
void expectError(const Status& status, int code, const std::string& fragment = "") {
  ASSERT_FALSE(status.ok()) << "expected SQLite error " << code;
  EXPECT_EQ(status.error().domain, kw::kSQLiteErrorDomain);
  EXPECT_EQ(status.error().code, code) << status.error().description();
  EXPECT_NE(status.error().localizedDescription().find(fragment), std::string::npos)
      << status.error().description();
}

TEST_F(SQLiteDatabaseTest, TypedValuesRoundTripThroughAFile) {
  {
    // The inner scopes below end the statement before the connection's `close()`, which fails with
    // `SQLITE_BUSY` while a statement is still alive.
    SQLiteDatabase database = openOrFail(file());
    ASSERT_TRUE(database.execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB)").ok());
    {
      SQLiteStatement insert = prepareOrFail(database, "INSERT INTO t VALUES (?, ?, ?, ?)");
      // The length is given so that the NUL stays in: the six bytes are `a`, NUL, `b`, a blank and
      // the two bytes of é.
      const std::string withNul("a\0b \xC3\xA9", 6);
      // The most negative 64-bit value checks that integers are stored without narrowing.
      ASSERT_TRUE(insert.bind(1, int64_t{INT64_MIN}).ok());
      ASSERT_TRUE(insert.bind(2, 1767225600.25).ok());
      ASSERT_TRUE(insert.bind(3, std::string_view(withNul)).ok());
      ASSERT_TRUE(insert.bindBlob(4, Data{0, 1, 255}).ok());
      ASSERT_TRUE(insert.run().ok());
      EXPECT_EQ(database.changes(), 1);
      // The first row of a new table gets rowid 1, and the second run below gets 2.
      EXPECT_EQ(database.lastInsertRowId(), 1);
      // The statement runs again with new values; an empty blob stays a blob, not NULL.
      ASSERT_TRUE(insert.bind(1, int64_t{7}).ok());
      ASSERT_TRUE(insert.bindNull(2).ok());
      ASSERT_TRUE(insert.bind(3, "").ok());
      ASSERT_TRUE(insert.bindBlob(4, Data{}).ok());
      ASSERT_TRUE(insert.run().ok());
      EXPECT_EQ(database.lastInsertRowId(), 2);
    }
    ASSERT_TRUE(database.close().ok());
  }
  // Reopening read-only shows that the rows reached the file and were not only cached in the
  // closed connection.
  SQLiteDatabase database = openOrFail(file(), SQLiteDatabase::Access::ReadOnly);
  SQLiteStatement select =
      prepareOrFail(database, "SELECT i, r, s, b, typeof(b) FROM t ORDER BY rowid");
  ASSERT_EQ(select.columnCount(), 5);
  Result<Step> step = select.step();
  ASSERT_TRUE(step.ok() && step.value() == Step::Row);
  EXPECT_EQ(select.columnInt64(0), INT64_MIN);
  EXPECT_DOUBLE_EQ(select.columnDouble(1), 1767225600.25);
  EXPECT_EQ(select.columnText(2), std::string("a\0b \xC3\xA9", 6));
  EXPECT_EQ(select.columnBlob(3), (Data{0, 1, 255}));
  step = select.step();
  ASSERT_TRUE(step.ok() && step.value() == Step::Row);
  EXPECT_EQ(select.columnInt64(0), 7);
  EXPECT_TRUE(select.columnIsNull(1));
  EXPECT_FALSE(select.columnIsNull(2));
  EXPECT_EQ(select.columnText(4), "blob");
  EXPECT_TRUE(select.columnBlob(3).empty());
  step = select.step();
  ASSERT_TRUE(step.ok());
  // Two rows were inserted, so the third step finds no row.
  EXPECT_EQ(step.value(), Step::Done);
  // Reset starts over with the same statement.
  select.reset();
  step = select.step();
  ASSERT_TRUE(step.ok() && step.value() == Step::Row);
  EXPECT_EQ(select.columnInt64(0), INT64_MIN);
}

TEST_F(SQLiteDatabaseTest, StatementFailuresComeBackAsErrors) {
  SQLiteDatabase database = openOrFail(file());
  ASSERT_TRUE(database.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)").ok());

  expectError(database.prepare("SELEC * FROM t").status(), SQLITE_ERROR, "syntax error");
  expectError(database.prepare("SELECT * FROM missing").status(), SQLITE_ERROR, "no such table");
  // `prepare` takes exactly one statement; a second one after the semicolon is misuse, not a
  // syntax error.
  expectError(database.prepare("SELECT 1; SELECT 2").status(), SQLITE_MISUSE);
  expectError(database.prepare("").status(), SQLITE_MISUSE);
  expectError(database.execute("CREATE TABLE t (x)"), SQLITE_ERROR, "already exists");

  SQLiteStatement insert = prepareOrFail(database, "INSERT INTO t (id, name) VALUES (?, ?)");
  // Parameters are numbered from 1, so with two placeholders both 0 and 3 are out of range.
  expectError(insert.bind(3, int64_t{1}), SQLITE_RANGE);
  expectError(insert.bind(0, "x"), SQLITE_RANGE);
  ASSERT_TRUE(insert.bind(1, int64_t{1}).ok());
  // Only the id is bound, so `name` is NULL and the `NOT NULL` column rejects the row.
  expectError(insert.run(), SQLITE_CONSTRAINT, "NOT NULL");
  // Bindings outlive a failed run: id 1 is still bound, and only the name is added.
  ASSERT_TRUE(insert.bind(2, "first").ok());
  ASSERT_TRUE(insert.run().ok());
  // The same key again: the failure is reported and the statement is ready for the next run.
  expectError(insert.run(), SQLITE_CONSTRAINT, "UNIQUE");
  // Rebinding only the id keeps `"first"` as the name, so the second row is (2, "first").
  ASSERT_TRUE(insert.bind(1, int64_t{2}).ok());
  ASSERT_TRUE(insert.run().ok());
  EXPECT_EQ(count(database), 2);

  // A statement that returns rows is not something to run for its effect.
  SQLiteStatement select = prepareOrFail(database, "SELECT id FROM t");
  // `run` is for statements without results; one that yields a row is reported as misuse.
  expectError(select.run(), SQLITE_MISUSE);
}

TEST_F(SQLiteDatabaseTest, TransactionsCommitOrRollBack) {
  SQLiteDatabase database = openOrFail(file());
  ASSERT_TRUE(database.execute("CREATE TABLE t (x)").ok());
  {
    // The transaction object ends its transaction when it goes out of scope; without `commit()`
    // the insert is undone.
    Result<SQLiteTransaction> transaction = SQLiteTransaction::begin(database);
    ASSERT_TRUE(transaction.ok());
    EXPECT_TRUE(database.inTransaction());
    ASSERT_TRUE(database.execute("INSERT INTO t VALUES (1)").ok());
    // A transaction is not nested.
    expectError(database.begin(), SQLITE_ERROR, "within a transaction");
  }  // ends without commit: rolled back
  EXPECT_FALSE(database.inTransaction());
  EXPECT_EQ(count(database), 0);
  {
    Result<SQLiteTransaction> transaction = SQLiteTransaction::begin(database);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(database.execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(transaction.value().commit().ok());
    // After a commit the object has nothing left to end, so a second commit is misuse rather than
    // an SQLite error.
    expectError(transaction.value().commit(), SQLITE_MISUSE);
  }
  // The connection-level commit goes to SQLite, which reports that no transaction is open.
  expectError(database.commit(), SQLITE_ERROR, "no transaction");
  // By hand, held across calls as a store holds its unsaved changes.
  ASSERT_TRUE(database.begin(SQLiteDatabase::TransactionKind::Immediate).ok());
  ASSERT_TRUE(database.execute("INSERT INTO t VALUES (3)").ok());
  ASSERT_TRUE(database.rollback().ok());
  ASSERT_TRUE(database.close().ok());

  SQLiteDatabase reopened = openOrFail(file());
  // Of the three inserts only the committed value 2 survives, so the count is 1.
  EXPECT_EQ(count(reopened), 1);
}

TEST_F(SQLiteDatabaseTest, FilesThatCannotBeOpenedOrWritten) {
  // Missing file without create, and a file in a missing folder.
  expectError(SQLiteDatabase::open(file(), SQLiteDatabase::Access::ReadWrite).status(),
              SQLITE_CANTOPEN);
  expectError(SQLiteDatabase::open(root() / "no" / "such.sql").status(), SQLITE_CANTOPEN);
  // Neither failed open created the file as a side effect.
  EXPECT_FALSE(fs::exists(file()));
  // A folder where the file should be.
  fs::create_directory(file("folder.sql"));
  expectError(SQLiteDatabase::open(file("folder.sql")).status(), SQLITE_CANTOPEN);

  {
    SQLiteDatabase database = openOrFail(file());
    // Unlike `prepare`, `execute` runs several statements separated by semicolons. The connection
    // closes when the block ends.
    ASSERT_TRUE(database.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1);").ok());
  }
  // Read-only: reads work, every write fails and changes nothing (also for root, unlike
  // file permissions).
  SQLiteDatabase readOnly = openOrFail(file(), SQLiteDatabase::Access::ReadOnly);
  EXPECT_EQ(count(readOnly), 1);
  expectError(readOnly.execute("INSERT INTO t VALUES (2)"), SQLITE_READONLY);
  SQLiteStatement insert = prepareOrFail(readOnly, "INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert.bind(1, int64_t{3}).ok());
  expectError(insert.run(), SQLITE_READONLY);
  // Setting the user version writes to the file and is refused like any other write.
  expectError(readOnly.setUserVersion(4), SQLITE_READONLY);
  EXPECT_EQ(count(readOnly), 1);
}

TEST_F(SQLiteDatabaseTest, DamagedFilesAreReported) {
  // Not a database at all: it opens (SQLite reads lazily) and fails at the first statement.
  {
    std::ofstream out(file("text.sql"), std::ios::binary);
    // Eight kilobytes of `x` with no database header.
    out << std::string(8192, 'x');
  }
  SQLiteDatabase text = openOrFail(file("text.sql"));
  expectError(text.execute("CREATE TABLE IF NOT EXISTS t (x)"), SQLITE_NOTADB);
  expectError(text.quickCheck(), SQLITE_NOTADB);

  // A sound header and schema over damaged pages: only the check finds it.
  {
    SQLiteDatabase database = openOrFail(file());
    // The index adds pages, so that 2000 rows fill the file well beyond the damaged range.
    ASSERT_TRUE(database.execute("CREATE TABLE t (x TEXT); CREATE INDEX t_x ON t(x);").ok());
    ASSERT_TRUE(database.begin().ok());
    SQLiteStatement insert = prepareOrFail(database, "INSERT INTO t VALUES (?)");
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(insert.bind(1, "row " + std::to_string(i) + std::string(100, 'r')).ok());
      ASSERT_TRUE(insert.run().ok());
    }
    ASSERT_TRUE(database.commit().ok());
    EXPECT_TRUE(database.quickCheck().ok());
  }
  const auto size = fs::file_size(file());
  // More than 16 pages of 4096 bytes means that `size / 2 + 8 * 4096` is below `size`, so the
  // garbage overwrites existing pages rather than making the file longer. For example, 65537 bytes
  // puts the write at 32768 and ends it at 65536.
  ASSERT_GT(size, 16u * 4096u);
  {
    std::fstream damage(file(), std::ios::binary | std::ios::in | std::ios::out);
    // Writing from the middle leaves the start of the file, with its header and schema, as it was.
    damage.seekp(static_cast<std::streamoff>(size / 2));
    const std::string garbage(8 * 4096, '\xA5');
    damage.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  SQLiteDatabase damaged = openOrFail(file());
  // The schema still reads fine, so ordinary opening and lookups do not see the damage.
  EXPECT_TRUE(damaged.hasTable("t").ok());
  expectError(damaged.quickCheck(), SQLITE_CORRUPT);
}

TEST_F(SQLiteDatabaseTest, ALockHeldElsewhereIsBusy) {
  SQLiteDatabase writer = openOrFail(file());
  ASSERT_TRUE(writer.execute("CREATE TABLE t (x)").ok());
  SQLiteDatabase other = openOrFail(file());
  // With no busy timeout a lock held by the other connection fails at once instead of waiting.
  other.setBusyTimeout(0);

  ASSERT_TRUE(writer.begin(SQLiteDatabase::TransactionKind::Immediate).ok());
  ASSERT_TRUE(writer.execute("INSERT INTO t VALUES (1)").ok());
  // The writer's immediate transaction holds the write lock, so both an explicit begin and an
  // implied write transaction are refused.
  expectError(other.begin(SQLiteDatabase::TransactionKind::Immediate), SQLITE_BUSY);
  expectError(other.execute("INSERT INTO t VALUES (2)"), SQLITE_BUSY);
  EXPECT_FALSE(other.inTransaction());
  // Readers still see the last committed state.
  EXPECT_EQ(count(other), 0);

  // The writer cannot commit while a reader holds the file mid-read.
  SQLiteStatement reading = prepareOrFail(other, "SELECT x FROM t");
  ASSERT_TRUE(writer.commit().ok());
  ASSERT_TRUE(writer.begin(SQLiteDatabase::TransactionKind::Immediate).ok());
  ASSERT_TRUE(writer.execute("INSERT INTO t VALUES (3)").ok());
  // The first step of the select starts a read and holds the file until the statement is reset.
  Result<Step> step = reading.step();
  ASSERT_TRUE(step.ok());
  writer.setBusyTimeout(0);
  // With the journal mode left as opened, a commit waits for readers to finish, and with no
  // timeout it reports busy.
  expectError(writer.commit(), SQLITE_BUSY);
  EXPECT_TRUE(writer.inTransaction()) << "a busy commit keeps the changes for another try";
  // Resetting the reader ends its read, so the retried commit goes through and rows 1 and 3 both
  // become visible.
  reading.reset();
  ASSERT_TRUE(writer.commit().ok());
  EXPECT_EQ(count(other), 2);
}

TEST_F(SQLiteDatabaseTest, PragmasAndSchemaQuestions) {
  SQLiteDatabase database = openOrFail(file());
  Result<int64_t> version = database.userVersion();
  ASSERT_TRUE(version.ok());
  // A new database file starts with user version 0.
  EXPECT_EQ(version.value(), 0);
  ASSERT_TRUE(database.setUserVersion(3).ok());
  EXPECT_EQ(database.userVersion().value(), 3);
  // `1 << 40` is beyond the 32-bit range of the user version and is refused before anything is
  // written.
  expectError(database.setUserVersion(int64_t{1} << 40), SQLITE_RANGE);

  // The mode SQLite reports after the change is returned, so a caller can see whether it took
  // effect.
  Result<std::string> mode = database.setJournalMode("wal");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode.value(), "wal");
  // A mode containing more than a plain name is refused as misuse and never reaches SQLite.
  expectError(database.setJournalMode("wal; DROP TABLE t").status(), SQLITE_MISUSE);

  EXPECT_FALSE(database.hasTable("GAIHit").value());
  ASSERT_TRUE(database.execute("CREATE TABLE GAIHit (x)").ok());
  EXPECT_TRUE(database.hasTable("GAIHit").value());
  // The quoted text is looked up as one literal table name, which does not exist; it is never
  // joined into the SQL.
  EXPECT_FALSE(database.hasTable("GAIHit' OR '1'='1").value());
  EXPECT_TRUE(database.quickCheck().ok());
}

TEST_F(SQLiteDatabaseTest, CloseWaitsForStatementsAndReportsIt) {
  SQLiteDatabase database = openOrFail(file());
  {
    SQLiteStatement alive = prepareOrFail(database, "SELECT 1");
    // A live statement keeps the connection open; close reports busy and changes nothing.
    expectError(database.close(), SQLITE_BUSY);
    EXPECT_TRUE(database.isOpen());
  }
  ASSERT_TRUE(database.close().ok());
  EXPECT_FALSE(database.isOpen());
  // Closing an already closed connection succeeds and does nothing.
  EXPECT_TRUE(database.close().ok());
  expectError(database.prepare("SELECT 1").status(), SQLITE_MISUSE);
  expectError(database.execute("SELECT 1"), SQLITE_MISUSE);

  // A moved connection keeps working under its new owner.
  SQLiteDatabase first = openOrFail(file());
  // Ownership of the connection moves; the moved-from object reports itself closed.
  SQLiteDatabase second = std::move(first);
  EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): moved-from is closed
  EXPECT_TRUE(second.execute("CREATE TABLE t (x)").ok());
}

}  // namespace
