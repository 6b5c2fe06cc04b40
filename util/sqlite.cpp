/*
 * Wraps SQLite's C calls in objects that own their handles and turn failed result codes into
 * SqliteError. Db::open yields a connection, which prepares statements; a statement has its
 * parameters bound, is stepped row by row, and has its columns read before the next step. A
 * Statement only borrows the connection pointer, for its error messages, so the Db must stay open
 * while statements are in use. Transaction drives its Db through exec and rolls back unless commit
 * succeeded.
 */
#include "util/sqlite.hpp"

#include <sqlite3.h>

#include <cctype>

namespace ferrowin::util {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// The message is the connection's latest error, so call this before another SQLite call on the
// connection replaces it; `rc` supplies the text only when there is no connection.
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view doing) {
  throw SqliteError(std::string(doing), db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed, so `sql` needs no terminating null; only its first statement is
  // compiled.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, "preparing query");
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

// SQLite refuses to bind to a statement that has been stepped and not reset, so call reset()
// before binding new values.
Statement& Statement::bind(int index, std::nullptr_t) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) fail(db_, rc, "binding");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) fail(db_, rc, "binding");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) fail(db_, rc, "binding");
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLite stores NULL for a null pointer, and an empty view may have one; empty text is not absence.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's text may go
  // away right after the call.
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc, "binding");
  return *this;
}

Statement& Statement::bind(int index, Blob blob) {
  // Gives an empty blob a non-null address to pass, since a null pointer would store NULL instead
  // of zero bytes.
  static constexpr std::uint8_t NO_BYTES = 0;
  const void* data = blob.bytes.data() != nullptr ? static_cast<const void*>(blob.bytes.data()) : &NO_BYTES;
  int rc = sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc, "binding");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run so the statement can be used again; the connection still holds the error
  // that fail() reads.
  sqlite3_reset(stmt_);
  fail(db_, rc, "running query");
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset(bool clear_bindings) {
  sqlite3_reset(stmt_);
  if (clear_bindings) sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

int Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    if (const char* col = sqlite3_column_name(stmt_, i); col != nullptr && name == col) return i;
  }
  return -1;
}

// Ask this before reading the value: the reported type is undefined once a getter has converted
// the column, which is why the _or_null getters check first.
bool Statement::is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
std::int64_t Statement::int64(int col) const {
  return sqlite3_column_int64(stmt_, col);
}
double Statement::real(int col) const {
  return sqlite3_column_double(stmt_, col);
}

std::string Statement::text(int col) const {
  // The text is fetched before its size because the fetch may convert the value, and the size must
  // be that of the converted text.
  const auto* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Statement::text_view(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::string> Statement::text_or_null(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Statement::int64_or_null(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<double> Statement::real_or_null(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

// A zero-length blob and NULL both come back as an empty span; is_null() tells them apart.
std::span<const std::uint8_t> Statement::blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  if (p == nullptr) return {};
  return {static_cast<const std::uint8_t*>(p), n};
}

namespace {

// A file URI with every byte that could end the path or start a query escaped.
std::string immutable_uri(const std::string& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Bytes are taken as unsigned so that those above 0x7F stay valid for isalnum and as HEX
  // indexes. For example '?' is 0x3F, giving HEX[3] and HEX[15], so "%3F".
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0xF];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

Db Db::open(const std::string& path, Mode mode) {
  int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
  switch (mode) {
    case Mode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::ReadOnly:
    case Mode::Immutable:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  const std::string name = mode == Mode::Immutable ? immutable_uri(path) : path;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which owns the message and must be closed;
    // hence the copy first.
    std::string reason = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    throw SqliteError("opening " + path, reason, rc);
  }
  sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
  // Later errors carry extended codes, so compare only the low byte with a primary code: 517 &
  // 0xFF is 5, SQLITE_BUSY.
  sqlite3_extended_result_codes(raw, 1);
  return Db(raw);
}

Db::Db(Db&& other) noexcept : db_(other.db_) {
  other.db_ = nullptr;
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  sqlite3_close_v2(db_);
}

void Db::exec(std::string_view sql) {
  // sqlite3_exec needs null-terminated text, which a view does not promise.
  std::string owned(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string reason = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqliteError("running statement", reason, rc);
  }
}

std::int64_t Db::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
int Db::changes() const {
  return sqlite3_changes(db_);
}

std::vector<std::string> Db::columns(std::string_view table) {
  auto stmt = prepare("SELECT name FROM pragma_table_info(?)");
  stmt.bind(1, table);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

bool Db::has_column(std::string_view table, std::string_view column) {
  for (const auto& name : columns(table)) {
    if (name == column) return true;
  }
  return false;
}

bool Db::has_table(std::string_view table) {
  auto stmt = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  stmt.bind(1, table);
  return stmt.step();
}

Transaction::Transaction(Db& db) : db_(db) {
  // Takes the write lock at once rather than at the first write. If this throws, the destructor
  // never runs, so no ROLLBACK is sent.
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (const SqliteError&) {  // nothing more can be done while unwinding
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeds, so a commit that throws still leads to a rollback in the
  // destructor.
  done_ = true;
}

}  // namespace ferrowin::util
