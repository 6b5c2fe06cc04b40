/*
 * Turns one scripted cast and its message list into the stores and settings of a demo folder.
 * write_chat_db and write_whatsapp receive the same messages and split them by the app of the
 * conversation each belongs to, found through its index in the script. write_contacts works from
 * the people alone. Record ids come from message_guid, a pure function of a counter, so the order
 * in which rows are written decides their ids. config_text writes nothing: it only returns
 * settings naming files under the folder, so callers must use those same names.
 */
#include "tools/demo/writers.hpp"

#include <chrono>
#include <cstdio>
#include <map>

#include "bench/generators/chatdb_builder.hpp"
#include "bench/generators/phrases.hpp"
#include "bench/generators/typedstream_writer.hpp"
#include "util/files.hpp"
#include "util/sqlite.hpp"

namespace fs = std::filesystem;

namespace ferrowin::demo {

namespace {

// Message guids look like the ones Messages makes (upper-case UUIDs) and are the same on every run,
// so a demo folder made twice holds the same messages.
std::string message_guid(std::uint64_t n) {
  // Adding a constant, xoring with a right shift and multiplying by an odd number can each be
  // undone in 64 bits, so different inputs never give the same output.
  auto mix = [](std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  };
  // Each n takes its own pair of inputs, 1 and 2 for n = 0, then 3 and 4 for n = 1, so no half is
  // shared between two guids.
  const std::uint64_t a = mix(n * 2 + 1);
  const std::uint64_t b = mix(n * 2 + 2);
  // 32 hex digits, 4 hyphens and the closing zero need 37 bytes. The five groups use up a and b
  // fully: 32, 16 and 16 bits of a, then 16 and 48 bits of b.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buf;
}

std::string full_name(const Person& p) {
  if (p.last.empty()) return p.first;
  return p.first + " " + p.last;
}

// The row ids needed to address a message, kept so that the message loop need not look up people
// or members again.
struct Chat {
  std::int64_t id = 0;
  std::int64_t other = 0;  // the other party's handle in a one-to-one chat
  std::int64_t first = 0;  // the first member's handle
  bool group = false;
};

// Handles and chats of the Messages conversations, by conversation index.
std::map<std::size_t, Chat> add_chats(bench::ChatDbBuilder& db, const Script& script,
                                      std::map<std::string, std::int64_t>& handles) {
  std::map<std::size_t, Chat> chats;
  for (std::size_t c = 0; c < script.conversations.size(); ++c) {
    const Conversation& conv = script.conversations[c];
    if (conv.app != App::Messages) continue;
    std::vector<std::int64_t> members;
    for (const auto& key : conv.members) {
      // Handles are shared across conversations: a person met a second time keeps the row made the
      // first time, so the database holds one handle per person key.
      auto [it, fresh] = handles.try_emplace(key, 0);
      if (fresh) it->second = db.add_handle(script.person(key).handle, "SMS");
      members.push_back(it->second);
    }
    Chat chat;
    // A name alone makes a group. A conversation without one is stored as one-to-one, addressed by
    // its first member, so every Messages conversation needs at least one member.
    chat.group = !conv.name.empty();
    chat.first = members.front();
    if (chat.group) {
      // The index is spread out to give each group its own identifier: conversation 0 ends in
      // 820000 and conversation 2, 15838 higher, in 835838.
      chat.id = db.add_chat("chat" + std::to_string(640218307155820000LL + static_cast<long long>(c) * 7919),
                            conv.name, bench::GROUP_STYLE, members);
    } else {
      chat.other = members.front();
      chat.id = db.add_chat(script.person(conv.members.front()).handle, std::nullopt, bench::DIRECT_STYLE,
                            members, "SMS");
    }
    // Keys are positions in the script, with gaps where other apps' conversations stand;
    // write_chat_db skips a message when it hits such a gap.
    chats.emplace(c, chat);
  }
  return chats;
}

}  // namespace

int write_chat_db(const fs::path& path, const Script& script, const std::vector<Message>& messages) {
  bench::ChatDbBuilder db(path);
  std::map<std::string, std::int64_t> handles;
  // Must run before the message loop, which needs both the chat ids and the filled handle map.
  const auto chats = add_chats(db, script, handles);
  // Counts rows, tapbacks included, whereas `written` counts messages only. A message with a
  // reaction may take guid 4 and its tapback 5, leaving 6 for the next message.
  std::uint64_t serial = 0;
  int written = 0;
  for (const Message& m : messages) {
    const auto chat = chats.find(m.conversation);
    if (chat == chats.end()) continue;
    const bool mine = m.from == ME;
    // U+FFFC, the object replacement character, as the entire text marks a picture.
    const bool picture = m.text == "\xEF\xBF\xBC";
    bench::MessageSpec message;
    message.guid = message_guid(serial++);
    // Recent macOS keeps most bodies only in the rich-text blob; a third of them is enough to show it.
    if (picture) {
      message.text = m.text;
      message.attributed_body = bench::typedstream_body("", 1);
      message.has_attachments = true;
    } else if (written % 3 == 1) {
      // Reached when `written` is 1, 4, 7 and so on, leaving the plain text unset. Pictures
      // advance the count too, but take the branch above even when their turn falls here.
      message.attributed_body = bench::typedstream_body(m.text);
    } else {
      message.text = m.text;
      message.attributed_body = bench::typedstream_body(m.text);
    }
    message.date = bench::apple_nanos_of_unix_micros(m.sent_at.unix_micros());
    message.is_from_me = mine;
    // A received message points at its sender. One's own points at the other party in a one-to-one
    // chat and at no handle (0) in a group. A sender who is in no Messages conversation makes at()
    // throw.
    message.handle_id = mine ? (chat->second.group ? 0 : chat->second.other) : handles.at(m.from);
    message.chats = {chat->second.id};
    message.service = chat->second.group ? "iMessage" : "SMS";
    db.add_message(message);
    ++written;
    if (m.reaction != 0) {
      // The other side reacts a few seconds later; Messages stores the reaction as its own row.
      bench::MessageSpec tapback = message;
      tapback.guid = message_guid(serial++);
      tapback.text = bench::tapback_text(m.reaction, m.text);
      tapback.attributed_body = bench::typedstream_body(*tapback.text);
      tapback.associated_message_type = m.reaction;
      tapback.date = bench::apple_nanos_of_unix_micros((m.sent_at + std::chrono::seconds(20)).unix_micros());
      tapback.is_from_me = !mine;
      // Somebody must react to the user's own message: in a group that is the first member, in a
      // one-to-one chat the same handle as `other`. A reaction by the user follows the rule for
      // own messages.
      tapback.handle_id = mine ? chat->second.first : (chat->second.group ? 0 : chat->second.other);
      tapback.has_attachments = false;
      db.add_message(tapback);
    }
  }
  db.close();
  return written;
}

namespace {

// "3/14/26, 9:05 PM - ", the stamp Android's export writes with a US date setting.
std::string whatsapp_stamp(const util::Instant& at) {
  const auto wall = at.local();
  const auto day = std::chrono::floor<date::days>(wall);
  const date::year_month_day ymd{day};
  // Seconds are dropped, not rounded: 21:05:48 becomes 21:05.
  const date::hh_mm_ss tod{std::chrono::floor<std::chrono::minutes>(wall - day)};
  const int hour = static_cast<int>(tod.hours().count());
  // Midnight and noon both show as 12, told apart by AM and PM: hour 0 gives 12 AM, 12 gives 12 PM
  // and 15 gives 3 PM.
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u/%u/%02d, %d:%02d %s - ", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()) % 100, twelve,
                static_cast<int>(tod.minutes().count()), hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace

// Goes through the whole message list once per conversation, keeping its order. A conversation
// without messages still gets a file, but an empty one, since the notices take their time from the
// first message.
int write_whatsapp(const fs::path& folder, const Script& script, const std::vector<Message>& messages) {
  int written = 0;
  for (std::size_t c = 0; c < script.conversations.size(); ++c) {
    const Conversation& conv = script.conversations[c];
    if (conv.app != App::WhatsApp) continue;
    std::string text;
    bool opened = false;
    for (const Message& m : messages) {
      if (m.conversation != c) continue;
      if (!opened) {
        // The notices come first, stamped a little before the first message, as when a chat begins.
        for (const auto& notice : conv.preamble)
          text += whatsapp_stamp(m.sent_at - std::chrono::minutes(3)) + notice + "\n";
        opened = true;
      }
      const std::string sender = m.from == ME ? script.my_name : full_name(script.person(m.from));
      text += whatsapp_stamp(m.sent_at) + sender + ": " + m.text + "\n";
      ++written;
    }
    const std::string title = conv.name.empty() ? full_name(script.person(conv.members.front())) : conv.name;
    util::write_file_atomic(folder / ("WhatsApp Chat with " + title + ".txt"), text);
  }
  return written;
}

namespace {

// ZOWNER in the two lower tables holds the Z_PK of a row in ZABCDRECORD. No foreign key enforces
// this, so a record must be inserted before its number or address.
constexpr const char* CONTACTS_SCHEMA = R"sql(
CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFIRSTNAME VARCHAR,
  ZLASTNAME VARCHAR, ZORGANIZATION VARCHAR, ZNICKNAME VARCHAR, ZUNIQUEID VARCHAR);
CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER,
  ZORDERINGINDEX INTEGER, ZLABEL VARCHAR, ZFULLNUMBER VARCHAR);
CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER,
  ZORDERINGINDEX INTEGER, ZLABEL VARCHAR, ZADDRESS VARCHAR);
CREATE INDEX ZABCDPHONENUMBER_ZOWNER_INDEX ON ZABCDPHONENUMBER (ZOWNER);
CREATE INDEX ZABCDEMAILADDRESS_ZOWNER_INDEX ON ZABCDEMAILADDRESS (ZOWNER);
)sql";

// "+14155550142" as Contacts shows it: "+1 (415) 555-0142".
std::string display_number(const std::string& e164) {
  // Twelve characters are "+1" and ten more, cut here as 415, 555 and 0142. Numbers of another
  // length or country pass through unchanged.
  if (e164.size() != 12 || e164.rfind("+1", 0) != 0) return e164;
  return "+1 (" + e164.substr(2, 3) + ") " + e164.substr(5, 3) + "-" + e164.substr(8);
}

// Lets a missing name or organisation be stored as NULL instead of an empty string.
std::optional<std::string> present(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

int write_contacts(const fs::path& path, const Script& script) {
  util::create_private_folders(path.parent_path());
  util::Db db = util::Db::open(path.string());
  // SQLite cannot switch to WAL inside a transaction, so this comes before the one below.
  db.exec("PRAGMA journal_mode = WAL");
  db.exec(CONTACTS_SCHEMA);
  util::Transaction tx(db);
  int written = 0;
  for (const Person& p : script.people) {
    if (!p.in_contacts) continue;
    // The id counts contacts, not people, from 1000 up: skipping someone who is not a contact
    // leaves no gap.
    db.prepare(
          "INSERT INTO ZABCDRECORD (Z_ENT, Z_OPT, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION, ZUNIQUEID) "
          "VALUES (22, 1, ?, ?, ?, ?)")
        .bind_all(present(p.first), present(p.last), present(p.organisation),
                  message_guid(1000 + written) + ":ABPerson")
        .run();
    // Read at once, because the next insert replaces this value with its own row id.
    const std::int64_t owner = db.last_insert_rowid();
    if (p.handle.find('@') != std::string::npos) {
      db.prepare(
            "INSERT INTO ZABCDEMAILADDRESS (Z_ENT, Z_OPT, ZOWNER, ZORDERINGINDEX, ZLABEL, ZADDRESS) "
            "VALUES (17, 1, ?, 0, '_$!<Work>!$_', ?)")
          .bind_all(owner, p.handle)
          .run();
    } else {
      // The number is stored in its display form, while write_chat_db keeps the handle as the
      // script has it, so matching the two takes more than comparing text.
      db.prepare(
            "INSERT INTO ZABCDPHONENUMBER (Z_ENT, Z_OPT, ZOWNER, ZORDERINGINDEX, ZLABEL, ZFULLNUMBER) "
            "VALUES (20, 1, ?, 0, '_$!<Mobile>!$_', ?)")
          .bind_all(owner, display_number(p.handle))
          .run();
    }
    ++written;
  }
  tx.commit();
  return written;
}

std::string toml_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string config_text(const fs::path& dir, const std::string& my_name) {
  // Paths are escaped as well, so a quote or backslash in a folder name cannot end the TOML string
  // early.
  auto path = [&dir](const char* name) { return toml_string((dir / name).string()); };
  return "# Ferrowin demo settings, made by ferrowin-demo-data: every file the app reads or writes for the\n"
         "# demo lives in this folder.\n"
         "[source]\n"
         "db_path = " +
         path("chat.db") +
         "\n"
         "state_path = " +
         path("state.db") +
         "\n"
         "queue_path = " +
         path("review.db") +
         "\n"
         "learn_path = " +
         path("learned.db") +
         "\n"
         "accounts_path = " +
         path("accounts.json") +
         "\n"
         "whatsapp_export = " +
         path("whatsapp") +
         "\n"
         "display_name = " +
         toml_string(my_name) +
         "\n"
         "\n"
         "[scope]\n"
         "# Shows the promises and asks that name no day, too.\n"
         "include_undated = true\n"
         "\n"
         "[decide]\n"
         "on_device_model = false\n";
}

}  // namespace ferrowin::demo
