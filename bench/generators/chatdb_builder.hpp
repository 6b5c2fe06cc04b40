#pragma once

// Writes Messages databases with the real table layout (message, handle, chat, chat_message_join,
// chat_handle_join, their column names and indexes), in write-ahead-log mode like the real file.
// Tests, benchmarks and the demo build their chat.db files with it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/generators/typedstream_writer.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::bench {

// `chat.style` values.
inline constexpr int GROUP_STYLE = 43;
inline constexpr int DIRECT_STYLE = 45;

// Raw `date` value (nanoseconds since 2001-01-01T00:00:00Z) of a Unix time in microseconds.
std::int64_t apple_nanos_of_unix_micros(std::int64_t unix_micros);

// One row of `message`.
struct MessageSpec {
  std::string guid;
  std::optional<std::string> text;
  std::optional<Bytes> attributed_body;
  std::optional<std::int64_t> date;  // raw, nanoseconds since 2001 (or seconds, as older files hold)
  bool is_from_me = false;
  std::int64_t handle_id = 0;       // a handle row id, 0 for none
  int associated_message_type = 0;  // non-zero for tapbacks and other reactions
  std::vector<std::int64_t> chats;  // chat row ids the message is linked to (0, 1 or more)
  std::string service = "iMessage";
  bool has_attachments = false;
};

// A new database file being filled. Writes are gathered in one transaction until commit(), close()
// or destruction, so large files build quickly; every method throws util::SqliteError on failure.
class ChatDbBuilder {
 public:
  // Creates the file (which must not hold a database yet) with the full schema in WAL mode.
  explicit ChatDbBuilder(const std::filesystem::path& path);
  ~ChatDbBuilder();
  ChatDbBuilder(const ChatDbBuilder&) = delete;
  ChatDbBuilder& operator=(const ChatDbBuilder&) = delete;

  // Adds a person's phone number or address; returns its row id.
  std::int64_t add_handle(const std::string& id, const std::string& service = "iMessage");
  // Adds a conversation with its participants; an absent or empty display name is stored as "".
  std::int64_t add_chat(const std::string& identifier,
                        const std::optional<std::string>& display_name = std::nullopt,
                        int style = DIRECT_STYLE, const std::vector<std::int64_t>& handles = {},
                        const std::string& service = "iMessage");
  // Adds a message and links it to its chats; returns its row id.
  std::int64_t add_message(const MessageSpec& message);

  // Commits what has been added; it then sits in the "-wal" file until a checkpoint.
  void commit();
  // Commits and copies the log into the main file.
  void checkpoint();
  // Commits and closes. With `keep_wal`, closes without a checkpoint, so committed rows stay only in
  // the "-wal" file beside the database, as in a copy taken while Messages is running.
  void close(bool keep_wal = false);

  // The open connection, for changes no method covers (odd values, dropped columns).
  util::Db& db() { return *db_; }

 private:
  void begin_if_needed();
  std::optional<util::Db> db_;
  std::optional<util::Statement> insert_handle_;
  std::optional<util::Statement> insert_chat_;
  std::optional<util::Statement> link_handle_;
  std::optional<util::Statement> insert_message_;
  std::optional<util::Statement> link_message_;
  bool in_transaction_ = false;
  std::int64_t chat_count_ = 0;
  std::unordered_map<std::int64_t, std::string> group_rooms_;
};

}  // namespace ferrowin::bench
