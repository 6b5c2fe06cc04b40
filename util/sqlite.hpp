#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ferrowin::util {

// A failure reported by SQLite; the message is SQLite's own (`reason`), prefixed with what was being done.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& doing, const std::string& reason, int code)
      : std::runtime_error(doing + ": " + reason), doing_(doing), reason_(reason), code_(code) {}
  int code() const { return code_; }
  // What was being done when SQLite failed.
  const std::string& doing() const { return doing_; }
  // SQLite's own words, without what was being done.
  const std::string& reason() const { return reason_; }

 private:
  std::string doing_;
  std::string reason_;
  int code_;
};

struct Blob {
  std::span<const std::uint8_t> bytes;
};

// One prepared statement. Binding indexes start at 1, column indexes at 0.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);  // throws SqliteError
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, Blob blob);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds every argument in order, starting at index 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 1;
    (bind(index++, args), ...);
    return *this;
  }

  // Runs the statement to its next row; false when it is done. Throws SqliteError on failure.
  bool step();
  // Runs the statement to completion, ignoring rows.
  void run();
  // Makes the statement ready to run again; bindings are kept unless cleared.
  void reset(bool clear_bindings = false);

  int column_count() const;
  // The column's index by name (as the query names it), or -1.
  int column_index(std::string_view name) const;
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  // The column's text without copying it, valid until the next step or reset; empty for null.
  std::string_view text_view(int col) const;
  std::optional<std::string> text_or_null(int col) const;
  std::optional<std::int64_t> int64_or_null(int col) const;
  std::optional<double> real_or_null(int col) const;
  // The column's bytes, valid until the next step or reset.
  std::span<const std::uint8_t> blob(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// An open SQLite connection, closed on destruction. Every connection waits up to five seconds for a
// lock held by another connection before failing.
class Db {
 public:
  // Immutable reads a file in place, read-only, without taking locks or reading its write-ahead log:
  // cheap, but only for a quick look at a file another program may be writing.
  enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly, Immutable };

  // Opens (and with ReadWriteCreate creates) a database file; throws SqliteError.
  static Db open(const std::string& path, Mode mode = Mode::ReadWriteCreate);

  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs one or more statements without results; throws SqliteError.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  std::int64_t last_insert_rowid() const;
  int changes() const;
  // Whether a table has a column of that name (false when the table does not exist).
  bool has_column(std::string_view table, std::string_view column);
  bool has_table(std::string_view table);
  std::vector<std::string> columns(std::string_view table);
  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace ferrowin::util
