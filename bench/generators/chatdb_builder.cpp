#include "bench/generators/chatdb_builder.hpp"

#include <sqlite3.h>

namespace ferrowin::bench {

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC, scaled to microseconds; the LL suffix keeps the
// product in 64 bits.
constexpr std::int64_t APPLE_EPOCH_MICROS = 978307200LL * 1000000;

// The tables as Messages lays them out, with the columns the reader uses and a realistic share of the
// others; the indexes are the ones the reader's queries lean on in a real file.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
  service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
  state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,
  account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT,
  group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER, engram_id TEXT,
  server_change_token TEXT, ck_sync_state INTEGER DEFAULT 0, original_group_id TEXT,
  last_read_message_timestamp INTEGER DEFAULT 0, cloudkit_record_id TEXT, last_addressed_sim_id TEXT,
  is_blackholed INTEGER DEFAULT 0, syndication_date INTEGER DEFAULT 0, syndication_type INTEGER DEFAULT 0);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
  replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,
  attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,
  account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,
  is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0,
  is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0,
  is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0,
  is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0,
  is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0,
  is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT,
  was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0,
  is_played INTEGER DEFAULT 0, date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0,
  group_title TEXT, group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0,
  share_direction INTEGER DEFAULT 0, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0,
  message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0,
  associated_message_guid TEXT DEFAULT NULL, associated_message_type INTEGER DEFAULT 0,
  balloon_bundle_id TEXT DEFAULT NULL, payload_data BLOB, expressive_send_style_id TEXT DEFAULT NULL,
  associated_message_range_location INTEGER DEFAULT 0, associated_message_range_length INTEGER DEFAULT 0,
  time_expressive_send_played INTEGER DEFAULT 0, message_summary_info BLOB DEFAULT NULL,
  ck_sync_state INTEGER DEFAULT 0, ck_record_id TEXT DEFAULT NULL, ck_record_change_tag TEXT DEFAULT NULL,
  destination_caller_id TEXT DEFAULT NULL, is_corrupt INTEGER DEFAULT 0, reply_to_guid TEXT DEFAULT NULL,
  sort_id INTEGER DEFAULT 0, is_spam INTEGER DEFAULT 0, has_unseen_mention INTEGER DEFAULT 0,
  thread_originator_guid TEXT DEFAULT NULL, thread_originator_part TEXT DEFAULT NULL,
  date_retracted INTEGER DEFAULT 0, date_edited INTEGER DEFAULT 0, part_count INTEGER DEFAULT 0);
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));
CREATE INDEX message_idx_date ON message(date);
CREATE INDEX message_idx_handle ON message(handle_id, date);
CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, is_finished);
CREATE INDEX message_idx_associated_message2 ON message(associated_message_guid) WHERE associated_message_guid IS NOT NULL;
CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);
CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join(chat_id, message_date, message_id);
CREATE INDEX chat_idx_chat_identifier ON chat(chat_identifier);
CREATE INDEX chat_idx_chat_identifier_service_name ON chat(chat_identifier, service_name);
CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id);
INSERT INTO _SqliteDatabaseProperties (key, value) VALUES ('_ClientVersion', '17001');
)sql";

// Some parameters fill several columns. ?5 is both the read and the delivered time, and ?6 sets
// is_from_me and is_sent while 1 - ?6 sets is_read, so a sent message has is_sent 1 and is_read 0,
// and a received one the reverse.
constexpr std::string_view INSERT_MESSAGE = R"sql(
INSERT INTO message (guid, text, attributedBody, date, date_read, date_delivered, is_from_me, handle_id,
  associated_message_type, associated_message_guid, service, account, is_sent, is_delivered, is_finished,
  is_read, cache_has_attachments, cache_roomnames, part_count, version)
VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?6, 1, 1, 1 - ?6, ?12, ?13, 1, 10)
)sql";

// A group "chat1" on iMessage gives "iMessage;+;chat1"; any other style gets ";-;". chat.guid is
// unique, so adding the same service, kind and identifier twice makes the insert fail.
std::string chat_guid(const std::string& service, int style, const std::string& identifier) {
  return service + (style == GROUP_STYLE ? ";+;" : ";-;") + identifier;
}

}  // namespace

// One second after the 2001 epoch, 978307201000000, leaves 1000000 microseconds and gives
// 1000000000. Times before 2001 come out negative, and the 64-bit result reaches about 292 years
// either side of 2001.
std::int64_t apple_nanos_of_unix_micros(std::int64_t unix_micros) {
  return (unix_micros - APPLE_EPOCH_MICROS) * 1000;
}

ChatDbBuilder::ChatDbBuilder(const std::filesystem::path& path)
    : db_(util::Db::open(path.string(), util::Db::Mode::ReadWriteCreate)) {
  // SQLite cannot switch to WAL inside a transaction, so this runs before anything calls
  // begin_if_needed().
  db_->exec("PRAGMA journal_mode = WAL");
  // Checkpoints happen only when asked for, so a test can leave rows in the log on purpose.
  db_->exec("PRAGMA wal_autocheckpoint = 0");
  // SQLite then does not wait for the disk, which is faster but can leave a damaged file after a
  // power cut; this data can be generated again.
  db_->exec("PRAGMA synchronous = OFF");
  // A negative size counts in KiB, so this allows 64 MiB of page cache.
  db_->exec("PRAGMA cache_size = -65536");
  // The tables must exist before the prepares below, because SQLite resolves table names when it
  // compiles a statement. Plain CREATE TABLE fails if the file already has them.
  db_->exec(SCHEMA);
  insert_handle_.emplace(
      db_->prepare("INSERT INTO handle (id, country, service, uncanonicalized_id, person_centric_id) VALUES "
                   "(?1, 'us', ?2, ?1, NULL)"));
  insert_chat_.emplace(db_->prepare(
      "INSERT INTO chat (guid, style, state, account_id, chat_identifier, service_name, room_name, "
      "account_login, display_name, group_id) VALUES (?1, ?2, 3, 'E:', ?3, ?4, ?5, 'E:', ?6, ?7)"));
  // OR IGNORE with the unique pair in the table lets a handle listed twice for a chat pass as a
  // single link.
  link_handle_.emplace(
      db_->prepare("INSERT OR IGNORE INTO chat_handle_join (chat_id, handle_id) VALUES (?1, ?2)"));
  insert_message_.emplace(db_->prepare(INSERT_MESSAGE));
  link_message_.emplace(db_->prepare(
      "INSERT OR IGNORE INTO chat_message_join (chat_id, message_id, message_date) VALUES (?1, ?2, ?3)"));
}

ChatDbBuilder::~ChatDbBuilder() {
  try {
    // After an explicit close() this returns at once. An exception leaving a destructor would end
    // the program, hence the catch.
    close();
  } catch (const util::SqliteError&) {  // a destructor cannot report; commit() and close() can
  }
}

// Without an open transaction SQLite would commit each insert on its own, which is far slower. The
// flag is set only after BEGIN has succeeded.
void ChatDbBuilder::begin_if_needed() {
  if (!in_transaction_) {
    db_->exec("BEGIN");
    in_transaction_ = true;
  }
}

std::int64_t ChatDbBuilder::add_handle(const std::string& id, const std::string& service) {
  begin_if_needed();
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so each reuse
  // starts with a reset.
  insert_handle_->reset(true);
  insert_handle_->bind_all(id, service).run();
  return db_->last_insert_rowid();
}

std::int64_t ChatDbBuilder::add_chat(const std::string& identifier,
                                     const std::optional<std::string>& display_name, int style,
                                     const std::vector<std::int64_t>& handles, const std::string& service) {
  begin_if_needed();
  ++chat_count_;
  std::optional<std::string> room;
  if (style == GROUP_STYLE) room = identifier;
  // The counter was raised just above, so the first chat gets "0C7B100001-GROUP". Direct chats get
  // such an id too.
  std::string group_id = "0C7B" + std::to_string(100000 + chat_count_) + "-GROUP";
  insert_chat_->reset(true);
  insert_chat_->bind_all(chat_guid(service, style, identifier), style, identifier, service, room,
                         display_name.value_or(""), group_id);
  insert_chat_->run();
  // Read before the links are inserted, since each of those inserts changes last_insert_rowid().
  std::int64_t chat = db_->last_insert_rowid();
  if (room) group_rooms_.emplace(chat, *room);
  for (auto handle : handles) {
    link_handle_->reset(true);
    link_handle_->bind_all(chat, handle).run();
  }
  return chat;
}

std::int64_t ChatDbBuilder::add_message(const MessageSpec& m) {
  begin_if_needed();
  auto& ins = *insert_message_;
  ins.reset(true);
  ins.bind(1, m.guid).bind(2, m.text);
  if (m.attributed_body) {
    ins.bind(3, util::Blob{*m.attributed_body});
  } else {
    ins.bind(3, nullptr);
  }
  std::optional<std::string> associated;
  // The target guid is built from the message's own, so "A" gives "p:0/A-target"; MessageSpec has
  // no field to name the message reacted to.
  if (m.associated_message_type != 0) associated = "p:0/" + m.guid + "-target";
  // Messages caches the room name of a group conversation on each of its messages.
  std::optional<std::string> rooms;
  // Only the first chat decides the cached room name, so the order of m.chats matters for a
  // message linked to both a group and a direct chat.
  if (!m.chats.empty()) {
    if (auto group = group_rooms_.find(m.chats.front()); group != group_rooms_.end()) rooms = group->second;
  }
  // A message without a date keeps that absence in date, but its read and delivered times, and
  // message_date in the link, become 0.
  ins.bind(4, m.date).bind(5, m.date.value_or(0)).bind(6, m.is_from_me).bind(7, m.handle_id);
  ins.bind(8, m.associated_message_type).bind(9, associated).bind(10, m.service).bind(11, "E:");
  ins.bind(12, m.has_attachments).bind(13, rooms);
  ins.run();
  std::int64_t rowid = db_->last_insert_rowid();
  for (auto chat : m.chats) {
    link_message_->reset(true);
    link_message_->bind_all(chat, rowid, m.date.value_or(0)).run();
  }
  return rowid;
}

void ChatDbBuilder::commit() {
  if (in_transaction_) {
    // Cleared before COMMIT runs, so if that throws, the close() in the destructor does not try it
    // again; SQLite rolls back an open transaction when the connection closes.
    in_transaction_ = false;
    db_->exec("COMMIT");
  }
}

void ChatDbBuilder::checkpoint() {
  // SQLite cannot checkpoint while this connection holds a write transaction, so pending rows are
  // committed first. TRUNCATE also cuts the log file to zero bytes.
  commit();
  db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void ChatDbBuilder::close(bool keep_wal) {
  if (!db_) return;
  commit();
  // Closing the last connection normally checkpoints and deletes the log. This setting turns that
  // off and has to be made while the connection is still open.
  if (keep_wal) sqlite3_db_config(db_->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The statements go before db_, because SQLite cannot finish closing a connection that still has
  // unfinalized statements.
  insert_handle_.reset();
  insert_chat_.reset();
  link_handle_.reset();
  insert_message_.reset();
  link_message_.reset();
  db_.reset();
}

}  // namespace ferrowin::bench
