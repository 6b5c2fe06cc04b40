/*
 * Turns a chat export into Signals by walking its JSON twice. read_telegram finds the file through
 * export_file, and a Survey walk records the layout, the user's id and each chat's fields, which
 * are then settled into a Layout and a vector of Chat. An Emitter walk over the same file takes
 * one message object at a time, finds its chat by array position and hands a Signal to the sink.
 * The vector must therefore keep the positions of the file's own list, and the Survey must finish
 * before the Emitter is built.
 */
#include "sources/exports/telegram.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "sources/exports/json_walk.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {

namespace {

using nlohmann::json;

constexpr std::string_view PLATFORM = "Telegram";
constexpr std::string_view RESULT_FILE = "result.json";
constexpr std::string_view DEFAULT_CHAT_NAME = "Saved messages";

constexpr std::array<std::string_view, 4> GROUP_TYPES{"private_group", "public_group", "private_supergroup",
                                                      "public_supergroup"};
// Tested apart from the type "service", so a message with one of these actions is dropped whatever
// its type says.
constexpr std::array<std::string_view, 7> SKIPPED_ACTIONS{
    "phone_call",       "pin_message",        "create_group",         "invite_members",
    "edit_group_photo", "join_group_by_link", "migrate_to_supergroup"};

// Seconds from the Unix epoch to the first and last second that ISO 8601 text can show.
constexpr std::int64_t FIRST_SECOND = -62135596800;
constexpr std::int64_t LAST_SECOND = 253402300799;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Python-style truth, so that a null, empty or zero time falls back to the other member.
bool truthy(const json* v) {
  if (v == nullptr || v->is_null()) return false;
  // Any non-empty string is true, so the text "0" counts as a time while the number 0 does not.
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_boolean()) return v->get<bool>();
  return !v->empty();
}

std::optional<util::Instant> from_seconds(std::int64_t seconds) {
  // The range must be checked before the multiplication: inside it the largest product is about
  // 2.5e17, which fits 64 bits, while an unchecked value could overflow.
  if (seconds < FIRST_SECOND || seconds > LAST_SECOND) return std::nullopt;
  return util::Instant::from_unix_micros(seconds * 1000000);
}

// What the first walk learns: the user's id, where the chats are, and each chat's name, id and type.
struct ChatFields {
  std::optional<json> name;
  std::optional<json> id;
  std::optional<json> type;
};

struct Chat {
  std::string id;
  std::string name;
  bool group = false;
};

// The name is settled first because a chat without an id borrows it. With neither, both become
// "Saved messages".
Chat chat_from(const ChatFields& f) {
  Chat chat;
  auto name = util::text_or_number(f.name ? &*f.name : nullptr);
  chat.name = name && !name->empty() ? *name : std::string(DEFAULT_CHAT_NAME);
  chat.id = util::text_or_number(f.id ? &*f.id : nullptr).value_or(chat.name);
  chat.group = f.type && f.type->is_string() && one_of(GROUP_TYPES, f.type->get_ref<const std::string&>());
  return chat;
}

bool is_chat_field(const JsonStep& step) {
  return step.is("name") || step.is("id") || step.is("type");
}

void store_field(std::vector<ChatFields>& chats, std::size_t index, const std::string& field, json&& value) {
  // Fields arrive one by one, so the vector grows on demand: index 2 arriving first makes three
  // entries and leaves 0 and 1 blank, which keeps entry i for the file's chat i. The reference is
  // taken only after the resize, which may move the entries.
  if (chats.size() <= index) chats.resize(index + 1);
  ChatFields& f = chats[index];
  (field == "name" ? f.name : field == "id" ? f.id : f.type) = std::move(value);
}

// Walks the whole file once without keeping messages: it proves the file well-formed before anything
// is given out, and settles what the messages need to be read (the user's id may come after them).
class Survey final : public JsonWalk {
 public:
  bool top_is_object = false;
  bool has_chats_list = false;
  bool has_list = false;
  bool has_messages = false;
  std::optional<json> user_id;
  std::vector<ChatFields> chats_list;
  std::vector<ChatFields> list;
  ChatFields single;

 protected:
  std::size_t max_depth() const override { return 4; }

  // Sets the layout flags even on paths it declines. take() sorts the accepted values by path
  // length and position alone, so accepting another path here means changing take() as well.
  bool wants(const JsonPath& p, JsonKind kind) override {
    switch (p.size()) {
      case 0:
        top_is_object = kind == JsonKind::Object;
        return false;
      case 1:
        if (p[0].is("list") && kind == JsonKind::Array) has_list = true;
        if (p[0].is("messages")) has_messages = true;
        return is_chat_field(p[0]);
      case 2:
        if (p[0].is("chats") && p[1].is("list") && kind == JsonKind::Array) has_chats_list = true;
        return p[0].is("personal_information") && p[1].is("user_id");
      case 3:
        return p[0].is("list") && p[1].is_index && is_chat_field(p[2]);
      default:
        return p[0].is("chats") && p[1].is("list") && p[2].is_index && is_chat_field(p[3]);
    }
  }

  void take(const JsonPath& p, json&& value) override {
    if (p.size() == 1) {
      store_field_single(p[0].key, std::move(value));
    } else if (p.size() == 2) {
      user_id = std::move(value);
    } else if (p.size() == 3) {
      store_field(list, p[1].index, p[2].key, std::move(value));
    } else {
      store_field(chats_list, p[2].index, p[3].key, std::move(value));
    }
  }

 private:
  void store_field_single(const std::string& field, json&& value) {
    (field == "name" ? single.name : field == "id" ? single.id : single.type) = std::move(value);
  }
};

// Where a chat sits: an element of chats.list, an element of a top-level list, or the top-level
// object itself.
enum class Layout { ChatsList, List, Single };

// Walks the file a second time, building one message at a time and giving it out.
class Emitter final : public JsonWalk {
 public:
  // The zone, the sink and the user name are borrowed, so their owners must outlive the walk.
  Emitter(Layout layout, std::vector<Chat> chats, std::optional<std::string> user_id,
          std::optional<std::string_view> user_name, const util::Zone& zone, const SignalSink& sink)
      : layout_(layout),
        chats_(std::move(chats)),
        user_id_(std::move(user_id)),
        user_name_(user_name),
        zone_(zone),
        sink_(sink) {}

 protected:
  std::size_t max_depth() const override {
    // Steps from the top down to one message, such as list / 3 / messages / 7 for List; these must
    // agree with the path sizes in wants().
    return layout_ == Layout::ChatsList ? 5 : layout_ == Layout::List ? 4 : 2;
  }

  bool wants(const JsonPath& p, JsonKind kind) override {
    if (kind != JsonKind::Object) return false;
    switch (layout_) {
      case Layout::ChatsList:
        return p.size() == 5 && p[0].is("chats") && p[1].is("list") && p[2].is_index && p[3].is("messages") &&
               p[4].is_index;
      case Layout::List:
        return p.size() == 4 && p[0].is("list") && p[1].is_index && p[2].is("messages") && p[3].is_index;
      case Layout::Single:
        return p.size() == 2 && p[0].is("messages") && p[1].is_index;
    }
    return false;
  }

  void take(const JsonPath& p, json&& message) override {
    const std::size_t index = layout_ == Layout::ChatsList ? p[2].index
                              : layout_ == Layout::List    ? p[1].index
                                                           : 0;
    // The vector ends at the last chat that had a name, id or type, so messages of a later chat
    // have no entry and fall back to this default one.
    static const Chat unnamed = chat_from(ChatFields{});
    handle(index < chats_.size() ? chats_[index] : unnamed, message);
  }

 private:
  void handle(const Chat& chat, const json& m) const;

  Layout layout_;
  std::vector<Chat> chats_;
  std::optional<std::string> user_id_;
  std::optional<std::string_view> user_name_;
  const util::Zone& zone_;
  const SignalSink& sink_;
};

void Emitter::handle(const Chat& chat, const json& m) const {
  const auto type = util::text_or_number(util::member(m, "type"));
  const auto action = util::text_or_number(util::member(m, "action"));
  if (type == "service" || (action && one_of(SKIPPED_ACTIONS, *action))) return;
  const json* text = util::member(m, "text");
  // The trimmed body is a view into this string, which must live until the Signal has its own
  // copy.
  const std::string flat = text != nullptr ? flatten_telegram_text(*text) : std::string();
  // Past 64 KiB the rest of a message is dropped, cut on a whole character, as for the other exports.
  const std::string_view body = util::trim(util::utf8_prefix(flat, core::MAX_BODY_BYTES));
  const auto id = util::text_or_number(util::member(m, "id"));
  if (body.empty() || !id) return;  // without an id a message could not be told apart from the next
  const json* when = util::member(m, "date_unixtime");
  // Decided on truth alone, before parsing: "date" is consulted when date_unixtime is missing,
  // null, empty or zero, not when it fails to parse.
  if (!truthy(when)) when = util::member(m, "date");
  const auto sent_at = when != nullptr ? telegram_time(*when, zone_) : std::nullopt;
  if (!sent_at) return;
  const auto from = util::text_or_number(util::member(m, "from"));
  // Without the test on user_id_, an absent from_id would equal an absent user id and the message
  // would count as the user's own.
  const bool outbound = (user_id_ && util::text_or_number(util::member(m, "from_id")) == user_id_) ||
                        (user_name_ && from == *user_name_);

  core::Signal s;
  s.source = std::string(core::TELEGRAM);
  // The chat's id is part of the guid because two chats may number their messages alike: message 5
  // of chat 77 becomes "tg:77:5".
  s.guid = "tg:" + chat.id + ":" + *id;
  s.sent_at = *sent_at;
  s.direction = outbound ? core::Direction::Outbound : core::Direction::Inbound;
  s.body = std::string(body);
  if (!outbound && from && !from->empty()) s.sender = from;
  s.thread_id = chat.id;
  s.thread_name = chat.name;
  s.is_group = chat.group;
  sink_(std::move(s));
}

// A file given directly may have any name ending in ".json", matched by case. A missing or
// unreadable location is neither file nor directory here and gives nothing.
std::optional<fs::path> export_file(const fs::path& location) {
  std::error_code ec;
  const auto status = fs::status(location, ec);
  if (fs::is_regular_file(status)) {
    return location.extension() == ".json" ? std::optional<fs::path>(location) : std::nullopt;
  }
  if (!fs::is_directory(status)) return std::nullopt;
  const fs::path direct = location / RESULT_FILE;
  // Tried before the deep search, so a nested result.json cannot win over the one at the top.
  if (fs::is_regular_file(direct, ec)) return direct;
  auto found = files_under(
      location, [](const fs::path& p) { return p.filename() == RESULT_FILE; }, PLATFORM);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

std::string flatten_telegram_text(const json& text) {
  if (text.is_string()) return text.get<std::string>();
  std::string out;
  if (!text.is_array()) return out;
  // Parts are joined with nothing between them: "Hi ", an object whose text is "Sam", and "!" give
  // "Hi Sam!". Parts without string text are skipped.
  for (const auto& part : text) {
    if (part.is_string()) {
      out += part.get_ref<const std::string&>();
    } else if (const json* inner = util::member(part, "text"); inner != nullptr && inner->is_string()) {
      out += inner->get_ref<const std::string&>();
    }
  }
  return out;
}

std::optional<util::Instant> telegram_time(const json& value, const util::Zone& zone) {
  if (value.is_number_integer()) {
    // Read as signed, a huge unsigned value would wrap: 18446744073709551615 would turn into -1
    // and pass the range check as the second before 1970.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(LAST_SECOND)) {
      return std::nullopt;
    }
    return from_seconds(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    const double seconds = value.get<double>();
    // NaN compares false with both bounds, so it needs the finiteness test to be refused.
    if (!std::isfinite(seconds) || seconds < static_cast<double>(FIRST_SECOND) ||
        seconds > static_cast<double>(LAST_SECOND)) {
      return std::nullopt;
    }
    return util::Instant::from_unix_seconds(seconds);
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // all_of is true for empty text, hence the first test. Digits alone are never tried as a date:
  // "20240102" is a second in August 1970. A leading minus sends the text to the ISO parser.
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Digits too many for 64 bits end here as unusable.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return from_seconds(seconds);
  }
  auto parsed = util::parse_iso_in(text, zone);
  if (!parsed) return std::nullopt;
  return parsed->as_utc();
}

void read_telegram(const fs::path& location, const std::optional<std::string>& user_name,
                   const SignalSink& sink) {
  const auto file = export_file(location);
  if (!file) return;
  Survey survey;
  bool well_formed = false;
  try {
    well_formed = survey.walk(*file);
  } catch (const OpenError& e) {
    // Only a failure to open in this first walk is reported to the caller.
    throw unreadable(PLATFORM, *file, e.reason());
  }
  if (!well_formed || !survey.top_is_object) return;

  Layout layout = Layout::Single;
  std::vector<Chat> chats;
  // chats.list wins when both lists are present, and either wins over top-level messages, which
  // are then not read.
  if (survey.has_chats_list || survey.has_list) {
    layout = survey.has_chats_list ? Layout::ChatsList : Layout::List;
    for (const auto& fields : survey.has_chats_list ? survey.chats_list : survey.list)
      chats.push_back(chat_from(fields));
  } else if (survey.has_messages) {
    chats.push_back(chat_from(survey.single));
  } else {
    return;
  }
  auto user_id = util::text_or_number(survey.user_id ? &*survey.user_id : nullptr);
  // Brings the id to the form it is compared in with from_id: 123 becomes "user123", while
  // "user123" stays as it is.
  if (user_id && !user_id->starts_with("user")) user_id = "user" + *user_id;

  const util::Zone zone = util::Zone::machine();
  Emitter emitter(layout, std::move(chats), std::move(user_id), given_name(user_name), zone, sink);
  try {
    emitter.walk(*file);
  } catch (const OpenError&) {
    // Gone between the two readings: what it held was never given out, so there is nothing to undo.
  }
}

}  // namespace ferrowin::sources::exports
