#include "sources/exports/meta.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "sources/exports/json_walk.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {

namespace {

using nlohmann::json;

// Self-recognition looks at this many conversations at most: enough to see who is in all of them.
constexpr std::size_t SELF_SCAN_FILES = 60;
// The longest message kept, in bytes, as for the other exports.
constexpr std::size_t MAX_META_MESSAGE_BYTES = core::MAX_BODY_BYTES;

constexpr std::array<std::string_view, 19> SYSTEM_TEXTS{
    "liked a message",
    "reacted ",
    "sent an attachment",
    "shared a post",
    "sent a photo",
    "sent a video",
    "started a video chat",
    "missed a call",
    "you are now connected",
    "changed the theme",
    "unsent a message",
    "wave to",
    "waved at",
    "started a call",
    "the video chat ended",
    "you called",
    "said hi to",
    "set your nickname",
    "named the group",
};

std::string_view platform_name(std::string_view source) {
  return source == core::INSTAGRAM ? "Instagram" : source == core::MESSENGER ? "Messenger" : source;
}

// A member as repaired text; empty when it is missing or not text.
std::string repaired_text(const json& object, std::string_view name) {
  const auto text = util::member_text(object, name);
  return text ? repair_meta_text(*text) : std::string();
}

// What a conversation file says about itself: its participants and title, read in one walk that
// passes its messages by, so a conversation of any length costs one message of memory. Absent when
// the file cannot be read or is not one JSON object.
class Header final : public JsonWalk {
 public:
  bool object = false;
  json doc = json::object();  // the participants and title, as the file has them

 protected:
  std::size_t max_depth() const override { return 1; }
  bool wants(const JsonPath& p, JsonKind kind) override {
    if (p.empty()) {
      object = kind == JsonKind::Object;
      return false;
    }
    return p[0].is("participants") || p[0].is("title");
  }
  void take(const JsonPath& p, json&& value) override { doc[p[0].key] = std::move(value); }
};

// Gives each object of the file's `messages` array to `each`, one at a time.
class Messages final : public JsonWalk {
 public:
  explicit Messages(std::function<void(const json&)> each) : each_(std::move(each)) {}

 protected:
  std::size_t max_depth() const override { return 2; }
  bool wants(const JsonPath& p, JsonKind kind) override {
    return p.size() == 2 && p[0].is("messages") && p[1].is_index && kind == JsonKind::Object;
  }
  void take(const JsonPath&, json&& value) override { each_(value); }

 private:
  std::function<void(const json&)> each_;
};

std::optional<Header> load(const fs::path& file) {
  Header header;
  try {
    if (!header.walk(file) || !header.object) return std::nullopt;
  } catch (const OpenError&) {
    return std::nullopt;
  }
  return header;
}

// Walks the messages of a file already proved well-formed; a file that changed since stops quietly.
void each_message(const fs::path& file, const std::function<void(const json&)>& each) {
  Messages walk(each);
  try {
    walk.walk(file);
  } catch (const OpenError&) {
  }
}

const json& array_member(const json& object, std::string_view name) {
  static const json empty = json::array();
  const json* array = util::member_array(object, name);
  return array != nullptr ? *array : empty;
}

// The sender names of one conversation, each once, in order of first appearance.
std::vector<std::string> distinct_senders(const fs::path& file) {
  std::vector<std::string> names;
  each_message(file, [&](const json& m) {
    std::string name = repaired_text(m, "sender_name");
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  });
  return names;
}

// The user is whoever sends in most of the first conversations, provided that is at least two of them
// and at least half of those looked at; a tie goes to the name met first.
std::optional<std::string> recognise_user(const std::vector<fs::path>& files) {
  const std::size_t taken = std::min(files.size(), SELF_SCAN_FILES);
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (std::size_t i = 0; i < taken; ++i) {
    if (!load(files[i])) continue;
    for (auto& name : distinct_senders(files[i])) {
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
      if (it == counts.end()) {
        counts.emplace_back(std::move(name), 1);
      } else {
        ++it->second;
      }
    }
  }
  const std::pair<std::string, std::size_t>* best = nullptr;
  for (const auto& c : counts) {
    if (best == nullptr || c.second > best->second) best = &c;
  }
  if (best == nullptr || best->second < 2 || best->second * 2 < taken) return std::nullopt;
  return best->first;
}

// Milliseconds since the epoch of a message; absent when missing, zero or not a whole number.
std::optional<std::int64_t> timestamp_ms(const json& m) {
  const json* it = util::member(m, "timestamp_ms");
  if (it == nullptr || !it->is_number()) return std::nullopt;
  std::int64_t ms = 0;
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::abs(v) > 2.5e14) return std::nullopt;
    ms = static_cast<std::int64_t>(v);
  } else if (it->is_number_unsigned() && it->get<std::uint64_t>() > 250000000000000ULL) {
    return std::nullopt;
  } else {
    ms = it->get<std::int64_t>();
  }
  // Beyond about year 9900 either way an instant cannot be shown as ISO 8601 text.
  if (ms == 0 || ms > 250000000000000LL || ms < -62000000000000LL) return std::nullopt;
  return ms;
}

struct Conversation {
  std::string source;
  std::string prefix;  // the first two letters of the source key
  std::string folder;
  std::optional<std::string> name;
  bool group = false;
};

void emit_message(const Conversation& c, const json& m, const std::optional<std::string>& user,
                  const SignalSink& sink) {
  {
    const std::string content = repaired_text(m, "content");
    // Past the cap the rest of a message is dropped, cut on a whole character.
    const std::string_view body = util::trim(util::utf8_prefix(content, MAX_META_MESSAGE_BYTES));
    const auto ms = timestamp_ms(m);
    if (body.empty() || !ms || is_meta_system_text(body)) return;
    std::string sender = repaired_text(m, "sender_name");
    const bool outbound = user && sender == *user;
    core::Signal s;
    s.source = c.source;
    s.guid =
        c.prefix + ":" + c.folder + ":" + std::to_string(*ms) + ":" + std::to_string(core::body_hash(body));
    s.sent_at = util::Instant::from_unix_micros(*ms * 1000);
    s.direction = outbound ? core::Direction::Outbound : core::Direction::Inbound;
    s.body = std::string(body);
    if (!outbound && !sender.empty()) s.sender = std::move(sender);
    s.thread_id = c.folder;
    s.thread_name = c.name;
    s.is_group = c.group;
    sink(std::move(s));
  }
}

void read_conversation(const fs::path& file, std::string_view source, const std::optional<std::string>& user,
                       const SignalSink& sink) {
  auto header = load(file);
  if (!header) return;
  const json* doc = &header->doc;
  Conversation c;
  c.source = std::string(source);
  c.prefix = std::string(source.substr(0, 2));
  c.folder = file.parent_path().filename().string();
  const json& participants = array_member(*doc, "participants");
  c.group = participants.size() > 2;
  std::string title = repaired_text(*doc, "title");
  if (!title.empty()) {
    c.name = std::move(title);
  } else if (!participants.empty() && participants[0].is_object()) {
    if (std::string first = repaired_text(participants[0], "name"); !first.empty()) c.name = std::move(first);
  }
  each_message(file, [&](const json& m) { emit_message(c, m, user, sink); });
}

bool is_conversation_file(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.size() >= 13 && name.starts_with("message_") && name.ends_with(".json");
}

}  // namespace

std::string repair_meta_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  bool changed = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = util::next_code_point(text, pos);
    if (cp > 0xFF) return std::string(text);
    if (cp >= 0x80) changed = true;
    bytes.push_back(static_cast<char>(cp));
  }
  if (!changed || !util::is_valid_utf8(bytes)) return std::string(text);
  return bytes;
}

bool is_meta_system_text(std::string_view body) {
  const std::string lower = util::ascii_lower(body);
  for (auto text : SYSTEM_TEXTS) {
    if (lower.starts_with(text) || lower.ends_with(text)) return true;
  }
  return false;
}

void read_meta(const fs::path& location, std::string_view source, const std::optional<std::string>& user_name,
               const SignalSink& sink) {
  std::error_code ec;
  if (!fs::is_directory(location, ec)) return;
  const auto files = files_under(location, is_conversation_file, platform_name(source));
  std::optional<std::string> user;
  if (auto given = given_name(user_name)) {
    user = std::string(*given);
  } else {
    user = recognise_user(files);
  }
  for (const auto& file : files) read_conversation(file, source, user, sink);
}

void read_instagram(const fs::path& location, const std::optional<std::string>& user_name,
                    const SignalSink& sink) {
  read_meta(location, core::INSTAGRAM, user_name, sink);
}

void read_messenger(const fs::path& location, const std::optional<std::string>& user_name,
                    const SignalSink& sink) {
  read_meta(location, core::MESSENGER, user_name, sink);
}

}  // namespace ferrowin::sources::exports
