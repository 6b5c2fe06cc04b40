// ferrowin-page-fixture: builds the stores a page test starts the app on, from one JSON description.
//
//   ferrowin-page-fixture FIXTURE.json
//
// The description holds `chatdb` and `queue` (paths of the Messages database and review.db to create),
// `chats` (conversations written to the Messages database), `items` (review items put straight into
// the queue, so a test controls exactly what is listed; `due` and `end` are their times) and `bulk` (a
// `count` of plain pending items, `spacing` seconds apart). Times are seconds relative to the moment the tool
// runs, so "due in four minutes" stays four minutes away whatever the date, or ISO 8601 text with an offset
// for one exact moment. It prints {"now": ISO} so a test knows the moment the times are relative to.
// Malformed descriptions end with a message on standard error and exit status 2; store failures with 1.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/generators/chatdb_builder.hpp"
#include "core/signal.hpp"
#include "stores/review_queue.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin::page_fixture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A description that cannot be built; reported with exit status 2.
struct BadDescription : std::runtime_error {
  using std::runtime_error::runtime_error;
};

util::Instant shifted(const util::Instant& now, const json& seconds) {
  if (seconds.is_string()) {
    if (auto exact = util::parse_iso(seconds.get<std::string>())) return *exact;
    throw BadDescription("a time given as text must be ISO 8601 with an offset: " +
                         seconds.get<std::string>());
  }
  if (!seconds.is_number())
    throw BadDescription("a time must be a number of seconds from now, or ISO 8601 text");
  return now + util::Micros(static_cast<std::int64_t>(seconds.get<double>() * 1e6));
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  if (!object[key].is_string()) throw BadDescription(std::string("'") + key + "' must be text");
  return object[key].get<std::string>();
}

std::string text(const json& object, const char* key, const std::string& fallback = "") {
  return optional_text(object, key).value_or(fallback);
}

std::optional<double> optional_number(const json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  if (!object[key].is_number()) throw BadDescription(std::string("'") + key + "' must be a number");
  return object[key].get<double>();
}

// Handles are shared between chats, as in a real database: one row per address.
class ChatWriter {
 public:
  ChatWriter(const fs::path& path, util::Instant now) : builder_(path), now_(now) {}

  void add_chat(const json& chat) {
    const std::string id = text(chat, "id");
    if (id.empty()) throw BadDescription("every chat needs an 'id'");
    std::vector<std::int64_t> members;
    for (const auto& member : chat.value("members", json::array()))
      members.push_back(handle(member.get<std::string>()));
    if (members.empty()) members.push_back(handle(id));
    const bool group = chat.value("group", false);
    const auto row = builder_.add_chat(id, optional_text(chat, "name"),
                                       group ? bench::GROUP_STYLE : bench::DIRECT_STYLE, members);
    for (const auto& message : chat.value("messages", json::array()))
      add_message(message, row, members.front());
  }

  void close() { builder_.close(); }

 private:
  std::int64_t handle(const std::string& address) {
    auto found = handles_.find(address);
    if (found != handles_.end()) return found->second;
    return handles_[address] = builder_.add_handle(address);
  }

  void add_message(const json& message, std::int64_t chat, std::int64_t first_member) {
    bench::MessageSpec wanted;
    wanted.guid = text(message, "guid");
    if (wanted.guid.empty()) throw BadDescription("every message needs a 'guid'");
    wanted.text = text(message, "text");
    wanted.is_from_me = message.value("from_me", false);
    const auto from = optional_text(message, "from");
    wanted.handle_id = from ? handle(*from) : first_member;
    wanted.date =
        bench::apple_nanos_of_unix_micros(shifted(now_, message.value("sent", json(-60))).unix_micros());
    wanted.chats = {chat};
    builder_.add_message(wanted);
  }

  bench::ChatDbBuilder builder_;
  util::Instant now_;
  std::map<std::string, std::int64_t> handles_;
};

core::Signal signal_of(const json& item, const util::Instant& now) {
  core::Signal signal;
  signal.source = text(item, "source", std::string(core::IMESSAGE));
  signal.guid = text(item, "guid");
  if (signal.guid.empty()) throw BadDescription("every item needs a 'guid'");
  signal.sent_at = shifted(now, item.value("sent", json(-3600)));
  signal.direction = item.value("from_me", false) ? core::Direction::Outbound : core::Direction::Inbound;
  signal.body = text(item, "body");
  signal.sender = optional_text(item, "sender");
  signal.thread_id = optional_text(item, "thread_raw");
  signal.thread_name = optional_text(item, "thread");
  signal.is_group = item.value("is_group", false);
  signal.summary = text(item, "summary");
  return signal;
}

stores::AddOptions options_of(const json& item, const util::Instant& now) {
  stores::AddOptions options;
  if (item.contains("due") && !item["due"].is_null()) options.due_at = shifted(now, item["due"]);
  if (item.contains("end") && !item["end"].is_null()) options.end_at = shifted(now, item["end"]);
  for (const auto& key : item.value("intents", json::array({"ask"})))
    options.intent_keys.push_back(key.get<std::string>());
  options.plan_score = optional_number(item, "plan_score").value_or(0.0);
  options.score = optional_number(item, "score");
  options.time_known = item.value("time_known", options.due_at.has_value());
  options.all_day = item.value("all_day", false);
  options.why = text(item, "why");
  options.date_kind = text(item, "date_kind", options.due_at ? "absolute" : "");
  options.certainty = optional_number(item, "certainty");
  options.title = text(item, "title");
  options.link = text(item, "link");
  return options;
}

// Items go in one at a time, then take their status and `scheduled` record, as decisions would.
void add_items(stores::Queue& queue, const json& items, const util::Instant& now) {
  for (const auto& item : items) {
    const core::Signal signal = signal_of(item, now);
    if (!queue.add(signal, options_of(item, now)))
      throw BadDescription("item '" + signal.guid + "' is listed twice");
    const std::string status = text(item, "status", std::string(core::PENDING));
    if (status != core::PENDING && !queue.decide(signal.source, signal.guid, status))
      throw BadDescription("item '" + signal.guid + "' could not take status " + status);
    if (item.contains("scheduled")) {
      for (const auto& [where, record] : item["scheduled"].items())
        queue.mark_scheduled(signal.source, signal.guid, where, nlohmann::ordered_json(record));
    }
  }
}

// Many plain pending items from a dozen people, in one commit: the first due in ten minutes, each next
// one `spacing` seconds later (ten minutes unless given, so two thousand cover the coming two weeks).
void add_bulk(stores::Queue& queue, const json& bulk, const util::Instant& now) {
  const int count = bulk.value("count", 0);
  const std::int64_t spacing = bulk.value("spacing", std::int64_t{600});
  std::vector<core::Signal> signals;
  std::vector<stores::Queue::NewItem> items;
  signals.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string person = "Person " + std::to_string(i % 12);
    json item{{"guid", "bulk-" + n},
              {"body", "Can you send the notes for part " + n + " before the meeting?"},
              {"sender", "+1555020" + std::to_string(1000 + i % 12)},
              {"thread", person},
              {"thread_raw", "+1555020" + std::to_string(1000 + i % 12)},
              {"sent", -3600 - i},
              {"due", 600 + static_cast<std::int64_t>(i) * spacing}};
    signals.push_back(signal_of(item, now));
    items.push_back({&signals.back(), options_of(item, now)});
  }
  if (queue.add_all(items) != items.size()) throw BadDescription("bulk items collided with listed ones");
}

json read_description(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw BadDescription("cannot read " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  json wanted = json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (!wanted.is_object()) throw BadDescription(path.string() + " is not a JSON object");
  return wanted;
}

int build(const fs::path& description_path) {
  const json wanted = read_description(description_path);
  const util::Instant now = util::now_utc();
  const std::string chatdb = text(wanted, "chatdb");
  const std::string queue_path = text(wanted, "queue");
  if (chatdb.empty() || queue_path.empty()) throw BadDescription("'chatdb' and 'queue' are required");
  ChatWriter chats(chatdb, now);
  for (const auto& chat : wanted.value("chats", json::array())) chats.add_chat(chat);
  chats.close();
  stores::Queue queue(queue_path);
  add_items(queue, wanted.value("items", json::array()), now);
  add_bulk(queue, wanted.value("bulk", json::object()), now);
  std::cout << json{{"now", now.iso()}}.dump() << '\n';
  return 0;
}

}  // namespace
}  // namespace ferrowin::page_fixture

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ferrowin-page-fixture FIXTURE.json\n";
    return 2;
  }
  try {
    return ferrowin::page_fixture::build(argv[1]);
  } catch (const ferrowin::page_fixture::BadDescription& error) {
    std::cerr << "ferrowin-page-fixture: " << error.what() << '\n';
    return 2;
  } catch (const nlohmann::json::exception& error) {
    std::cerr << "ferrowin-page-fixture: malformed description: " << error.what() << '\n';
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "ferrowin-page-fixture: " << error.what() << '\n';
    return 1;
  }
}
