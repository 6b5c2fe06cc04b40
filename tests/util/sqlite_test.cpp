/*
 * Runs the SQLite wrapper against real database files placed under a Sandbox path. A Db prepares
 * statements, whose parameters are bound from 1 and whose columns are read from 0 after step()
 * returns true; a statement is reset before it is used again. A Transaction undoes its work when
 * it goes out of scope without commit(). Failures reach the caller as SqliteError, and the tests
 * cover bad SQL, broken files, constraint violations and writes through a read-only connection.
 */
#include "util/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace ferrowin::util {
namespace {

using testing::Sandbox;

// The table name is joined into the SQL because SQLite cannot bind identifiers, so pass only fixed
// names. The check is EXPECT, not ASSERT, since ASSERT can't be used in a function that returns a
// value.
std::int64_t count_rows(Db& db, const std::string& table) {
  auto st = db.prepare("SELECT count(*) FROM " + table);
  EXPECT_TRUE(st.step());
  return st.int64(0);
}

TEST(Sqlite, CreatesFileAndRoundTripsEveryType) {
  Sandbox box;
  const auto path = box.path("store.db").string();
  {
    // The inner scope closes this connection before the file is opened again, so the values below
    // are read back through a fresh connection.
    Db db = Db::open(path);
    db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT, b BLOB, oi INTEGER, os TEXT)");
    const std::array<std::uint8_t, 4> bytes{0x00, 0xFF, 0x10, 0x00};
    // Values go to the placeholders from left to right. 1 << 40 does not fit in 32 bits, and the
    // text's length of 7 is given explicitly (caf 3, é 2, NUL 1, x 1) because a plain literal
    // would stop at the NUL. Both nullptr and the empty optional are stored as NULL.
    db.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind_all(std::int64_t{1} << 40, 2.5, std::string("caf\xC3\xA9\0x", 7), nullptr, Blob{bytes},
                  std::optional<std::int64_t>(-7), std::optional<std::string>())
        .run();
    EXPECT_EQ(db.last_insert_rowid(), 1);
    EXPECT_EQ(db.changes(), 1);
  }
  Db db = Db::open(path, Db::Mode::ReadOnly);
  auto st = db.prepare("SELECT i, r, s, n, b, oi, os FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.int64(0), std::int64_t{1} << 40);
  EXPECT_EQ(st.real(1), 2.5);
  EXPECT_EQ(st.text(2), std::string("caf\xC3\xA9\0x", 7));  // an embedded NUL survives
  EXPECT_TRUE(st.is_null(3));
  EXPECT_EQ(st.text_or_null(3), std::nullopt);
  auto blob = st.blob(4);
  // The zero bytes at both ends must survive, which a blob handled as a C string would lose.
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()),
            (std::vector<std::uint8_t>{0x00, 0xFF, 0x10, 0x00}));
  EXPECT_EQ(st.int64_or_null(5), -7);
  EXPECT_EQ(st.text_or_null(6), std::nullopt);
  // The column was declared TEXT, yet asking for a real still gives nullopt: NULL is reported
  // whatever type is requested.
  EXPECT_EQ(st.real_or_null(6), std::nullopt);
  EXPECT_EQ(st.column_count(), 7);
  EXPECT_EQ(st.column_index("oi"), 5);
  EXPECT_EQ(st.column_index("missing"), -1);
  EXPECT_FALSE(st.step());
}

TEST(Sqlite, EmptyValuesAreNotNull) {
  Sandbox box;
  Db db = Db::open(box.path("e.db").string());
  // Without a declared type the column converts nothing, so typeof() below shows exactly how each
  // value was bound.
  db.exec("CREATE TABLE t (v)");
  auto insert = db.prepare("INSERT INTO t VALUES (?)");
  // A default string_view has a null data pointer, and SQLite binds a null text pointer as NULL,
  // so the wrapper must keep this case as empty text.
  insert.bind(1, std::string_view{}).run();
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  insert.reset();
  insert.bind(1, std::string()).run();
  insert.reset();
  insert.bind(1, Blob{}).run();
  insert.reset();
  insert.bind(1, std::optional<std::string>("")).run();
  // Ordering by rowid returns the rows in insertion order, which the expected list of types relies
  // on.
  auto st = db.prepare("SELECT typeof(v), length(v) FROM t ORDER BY rowid");
  std::vector<std::string> types;
  while (st.step()) {
    types.push_back(st.text(0));
    EXPECT_EQ(st.int64(1), 0);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"text", "text", "blob", "text"}));
}

TEST(Sqlite, StatementIsReusableAfterAFailedStep) {
  Sandbox box;
  Db db = Db::open(box.path("u.db").string());
  db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)");
  auto insert = db.prepare("INSERT INTO t VALUES (?)");
  insert.bind(1, "a").run();
  // A reset without an argument keeps the bound value, so the next run inserts "a" again.
  insert.reset();
  try {
    insert.run();  // same binding: a duplicate key
    FAIL() << "duplicate key accepted";
  } catch (const SqliteError& e) {
    // This is SQLite's extended code, more specific than plain SQLITE_CONSTRAINT, though the
    // message still speaks of a UNIQUE constraint.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
  }
  insert.reset(true);
  insert.bind(1, "b").run();
  // Only "a" and "b" are stored; the refused duplicate left no row.
  EXPECT_EQ(count_rows(db, "t"), 2);
}

TEST(Sqlite, SchemaQueries) {
  Sandbox box;
  Db db = Db::open(box.path("s.db").string());
  db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); CREATE VIEW v AS SELECT 1 AS x");
  EXPECT_TRUE(db.has_table("items"));
  // A view is not reported as a table, although SQLite lists both in its schema.
  EXPECT_FALSE(db.has_table("v"));
  EXPECT_FALSE(db.has_table("nothing"));
  EXPECT_TRUE(db.has_column("items", "name"));
  EXPECT_FALSE(db.has_column("items", "age"));
  // Asking about a column of a table that doesn't exist answers false instead of throwing.
  EXPECT_FALSE(db.has_column("nothing", "name"));
  EXPECT_EQ(db.columns("items"), (std::vector<std::string>{"id", "name"}));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Sandbox box;
  Db db = Db::open(box.path("t.db").string());
  db.exec("CREATE TABLE t (v INTEGER)");
  {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(count_rows(db, "t"), 0);
  try {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (2)");
    // This throws because the table is missing, so commit() is skipped and unwinding destroys tx,
    // which takes row 2 back as well.
    db.exec("INSERT INTO nowhere VALUES (3)");
    tx.commit();
  } catch (const SqliteError&) {
  }
  EXPECT_EQ(count_rows(db, "t"), 0);
  {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (4)");
    tx.commit();
  }
  EXPECT_EQ(count_rows(db, "t"), 1);
  // SQLite rejects a BEGIN inside an open transaction, so this would throw if an earlier one had
  // been left open.
  Transaction again(db);  // no transaction is left open by the ones above
  again.commit();
}

TEST(Sqlite, WriterWaitsForAnotherConnectionsLock) {
  Sandbox box;
  const auto path = box.path("busy.db").string();
  // The temporary connection closes at the end of this statement, before the two competing
  // connections open.
  Db(Db::open(path)).exec("CREATE TABLE t (who TEXT)");

  std::promise<void> locked;
  std::thread holder([&] {
    Db db = Db::open(path);
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES ('holder')");
    // Signalled only after the INSERT, when the write lock is held; any earlier and the main
    // thread might write first without meeting a lock.
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tx.commit();
  });
  locked.get_future().wait();
  Db other = Db::open(path);
  // The holder keeps its lock for about 300 ms more, so this passes only if the connection waits
  // for it instead of failing at once as busy.
  EXPECT_NO_THROW(other.exec("INSERT INTO t VALUES ('waiter')"));
  // Joining comes before the count and before the locals that the thread captured by reference go
  // away.
  holder.join();
  EXPECT_EQ(count_rows(other, "t"), 2);
}

TEST(Sqlite, BadFilesGiveErrorsNotCrashes) {
  Sandbox box;
  // SQLite may not read the header until the first query, so the blocks below cover open and query
  // together and accept the error from either.
  const auto garbage = box.write("garbage.db", std::string(4096, 'x') + "not a database at all");
  EXPECT_THROW(
      {
        Db db = Db::open(garbage.string());
        db.exec("SELECT * FROM sqlite_master");
      },
      SqliteError);
  EXPECT_THROW(
      {
        Db db = Db::open(garbage.string());
        db.prepare("SELECT name FROM sqlite_master").step();
      },
      SqliteError);
  // Read-only mode does not create a missing file, and the next line shows that missing parent
  // folders are not created either.
  EXPECT_THROW(Db::open(box.path("missing.db").string(), Db::Mode::ReadOnly), SqliteError);
  EXPECT_THROW(Db::open(box.path("no/such/folder/x.db").string()), SqliteError);

  Db db = Db::open(box.path("ok.db").string());
  EXPECT_THROW(db.prepare("SELEKT 1"), SqliteError);
  EXPECT_THROW(db.exec("CREATE TABLE"), SqliteError);
  db.exec("CREATE TABLE t (v)");
  // The table already exists, so the refused insert is down to the read-only mode and not to a
  // missing table.
  Db reader = Db::open(box.path("ok.db").string(), Db::Mode::ReadOnly);
  EXPECT_THROW(reader.exec("INSERT INTO t VALUES (1)"), SqliteError);
}

}  // namespace
}  // namespace ferrowin::util
