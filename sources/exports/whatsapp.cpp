#include "sources/exports/whatsapp.hpp"

#include <array>
#include <charconv>
#include <set>

#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {

namespace {

constexpr std::string_view PLATFORM = "WhatsApp";
// The date order is settled by the first lines of a file; a long chat says nothing new further down.
constexpr int ORDER_SCAN_LINES = 400;
constexpr std::string_view CHAT_WITH = "WhatsApp Chat with ";

// Digits are ASCII on purpose: with Unicode properties on, \d would also take digits of other scripts
// that the stamp arithmetic does not read.
const util::Regex& line_pattern() {
  static const util::Regex pattern(
      R"(\A\[?([0-9]{1,4}[/.\-][0-9]{1,2}[/.\-][0-9]{2,4}),?\s+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)"
      R"(\s*([aApP]\.?[mM]\.?)?\]?(?:\s*-\s*|\s+)([^:]{1,60}?):\s)");
  return pattern;
}

constexpr std::array<std::string_view, 17> SYSTEM_TEXTS{
    "messages and calls are end-to-end encrypted",
    "<media omitted>",
    "image omitted",
    "video omitted",
    "audio omitted",
    "sticker omitted",
    "gif omitted",
    "document omitted",
    "this message was deleted",
    "you deleted this message",
    "missed voice call",
    "missed video call",
    "changed the subject",
    "changed this group's icon",
    "added you",
    "joined using this group's invite link",
    "created group",
};

// The line as the matcher reads it: valid UTF-8, with the narrow and ordinary no-break spaces and the
// direction marks that iOS puts around stamps and notices turned into plain spaces.
std::string_view prepare_line(std::string_view raw, std::string& scratch) {
  if (!util::is_valid_utf8(raw)) {
    scratch = util::to_valid_utf8(raw);
  } else if (raw.find('\xC2') == std::string_view::npos && raw.find('\xE2') == std::string_view::npos) {
    return raw;
  } else {
    scratch.assign(raw);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < scratch.size();) {
    const auto b0 = static_cast<unsigned char>(scratch[i]);
    const auto b1 = i + 1 < scratch.size() ? static_cast<unsigned char>(scratch[i + 1]) : 0U;
    const auto b2 = i + 2 < scratch.size() ? static_cast<unsigned char>(scratch[i + 2]) : 0U;
    if (b0 == 0xC2 && b1 == 0xA0) {  // U+00A0
      scratch[out++] = ' ';
      i += 2;
    } else if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0xAF || b2 == 0x8E || b2 == 0x8F)) {  // U+202F, U+200E, U+200F
      scratch[out++] = ' ';
      i += 3;
    } else {
      scratch[out++] = scratch[i++];
    }
  }
  scratch.resize(out);
  return scratch;
}

// The three numbers of a date; absent unless it is exactly three runs of digits.
std::optional<std::array<int, 3>> date_numbers(std::string_view date) {
  std::array<int, 3> n{};
  std::size_t pos = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0) {
      if (pos >= date.size() || (date[pos] != '/' && date[pos] != '.' && date[pos] != '-')) return std::nullopt;
      ++pos;
    }
    auto [end, ec] = std::from_chars(date.data() + pos, date.data() + date.size(), n[k]);
    if (ec != std::errc{} || end == date.data() + pos) return std::nullopt;
    pos = static_cast<std::size_t>(end - date.data());
  }
  if (pos != date.size()) return std::nullopt;
  return n;
}

int number(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

std::optional<WhatsAppLine> match_whatsapp_line(std::string_view line) {
  // Nearly every continuation line fails here, before the pattern engine is asked.
  if (line.empty() || (line[0] != '[' && (line[0] < '0' || line[0] > '9'))) return std::nullopt;
  auto m = line_pattern().find(line);
  if (!m) return std::nullopt;
  return WhatsAppLine{m->str(1), m->str(2), m->str(3), m->str(4), m->str(5), m->str(6), line.substr(m->end())};
}

std::optional<util::Instant> whatsapp_stamp(const WhatsAppLine& line, DateOrder order, const util::Zone& zone) {
  auto numbers = date_numbers(line.date);
  if (!numbers) return std::nullopt;
  auto [a, b, c] = *numbers;
  int year = 0;
  int month = 0;
  int day = 0;
  if (a > 31) {
    year = a, month = b, day = c;
  } else if (order == DateOrder::DayFirst) {
    day = a, month = b, year = c;
  } else {
    month = a, day = b, year = c;
  }
  if (year < 100) year += 2000;
  int hour = number(line.hour);
  const int minute = number(line.minute);
  const int second = line.second.empty() ? 0 : number(line.second);
  if (!line.meridiem.empty()) {
    const bool pm = line.meridiem[0] == 'p' || line.meridiem[0] == 'P';
    if (pm && hour != 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (year < 1 || year > 9999 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto wall = util::LocalMicros(date::local_days{ymd}.time_since_epoch() + std::chrono::hours(hour) +
                                      std::chrono::minutes(minute) + std::chrono::seconds(second));
  return zone.at_local(wall).as_utc();
}

bool is_whatsapp_system_text(std::string_view body) {
  const std::string lower = util::ascii_lower(body);
  for (auto text : SYSTEM_TEXTS) {
    if (lower.find(text) != std::string::npos) return true;
  }
  return lower.ends_with("left");
}

namespace {

// One chat file, read in up to three passes so that memory never holds more than a line: the date
// order from its first lines, whether it is a group (which its last line may decide), then its messages.
class ChatFile {
 public:
  ChatFile(const fs::path& path, std::optional<std::string_view> user, const util::Zone& zone)
      : path_(path), user_(user ? std::optional<std::string>(util::ascii_lower(util::trim(*user))) : std::nullopt),
        zone_(zone) {
    const std::string stem = path.stem().string();
    // iOS names every export "_chat.txt"; by that name alone all of them would be one conversation, so
    // such a file is known by the folder it was unpacked into.
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path().filename();
    key_ = stem == "_chat" && !folder.empty() ? folder.string() : stem;
    std::string name = key_;
    for (auto at = name.find(CHAT_WITH); at != std::string::npos; at = name.find(CHAT_WITH)) {
      name.erase(at, CHAT_WITH.size());
    }
    name = std::string(util::trim(name));
    name_ = name.empty() ? folder.string() : name;
  }

  void read(const SignalSink& sink) {
    order_ = detect_order();
    group_ = detect_group();
    emit(sink);
  }

 private:
  struct Open {
    util::Instant sent_at;
    std::string sender;
    std::string text;
  };

  DateOrder detect_order() const {
    LineReader lines(path_);
    std::string scratch;
    for (int n = 0; n < ORDER_SCAN_LINES; ++n) {
      auto raw = lines.next();
      if (!raw) break;
      auto m = match_whatsapp_line(prepare_line(*raw, scratch));
      if (!m) continue;
      auto numbers = date_numbers(m->date);
      if (!numbers || (*numbers)[0] > 31) continue;
      if ((*numbers)[0] > 12) return DateOrder::DayFirst;
      if ((*numbers)[1] > 12) return DateOrder::MonthFirst;
    }
    return DateOrder::MonthFirst;
  }

  bool detect_group() const {
    LineReader lines(path_);
    std::string scratch;
    std::set<std::string, std::less<>> speakers;
    while (auto raw = lines.next()) {
      auto m = match_whatsapp_line(prepare_line(*raw, scratch));
      if (!m || !whatsapp_stamp(*m, order_, zone_)) continue;
      auto sender = util::trim(m->sender);
      if (speakers.find(sender) == speakers.end()) speakers.emplace(sender);
      if (speakers.size() > 2) return true;
    }
    return false;
  }

  void emit(const SignalSink& sink) const {
    LineReader lines(path_);
    std::string scratch;
    std::optional<Open> open;
    while (auto raw = lines.next()) {
      const std::string_view line = prepare_line(*raw, scratch);
      auto m = match_whatsapp_line(line);
      if (!m) {
        if (open) {
          open->text += '\n';
          open->text += line;
        }
        continue;
      }
      if (open) close(std::move(*open), sink);
      open.reset();
      // A stamp that names no real time ends the message before it; its own lines are lost with it.
      if (auto stamp = whatsapp_stamp(*m, order_, zone_)) {
        open = Open{*stamp, std::string(util::trim(m->sender)), std::string(m->body)};
      }
    }
    if (open) close(std::move(*open), sink);
  }

  void close(Open&& message, const SignalSink& sink) const {
    const std::string_view body = util::trim(message.text);
    if (body.empty() || is_whatsapp_system_text(body)) return;
    core::Signal s;
    s.source = std::string(core::WHATSAPP);
    s.guid = "wa:" + key_ + ":" + std::to_string(message.sent_at.unix_seconds_floor()) + ":" +
             std::to_string(core::body_hash(body));
    s.sent_at = message.sent_at;
    const bool outbound = user_ && util::ascii_lower(message.sender) == *user_;
    s.direction = outbound ? core::Direction::Outbound : core::Direction::Inbound;
    s.body = std::string(body);
    if (!outbound) s.sender = std::move(message.sender);
    s.thread_id = key_;
    s.thread_name = name_;
    s.is_group = group_;
    s.date_order = order_ == DateOrder::DayFirst ? core::DateOrder::DayFirst : core::DateOrder::MonthFirst;
    sink(std::move(s));
  }

  fs::path path_;
  std::optional<std::string> user_;
  const util::Zone& zone_;
  std::string key_;
  std::string name_;
  DateOrder order_ = DateOrder::MonthFirst;
  bool group_ = false;
};

bool is_txt(const fs::path& path) { return util::ascii_lower(path.extension().string()) == ".txt"; }

}  // namespace

void read_whatsapp(const fs::path& location, const std::optional<std::string>& user_name, const SignalSink& sink) {
  std::error_code ec;
  const auto status = fs::status(location, ec);
  if (!fs::exists(status)) return;
  const util::Zone zone = util::Zone::machine();
  const auto user = given_name(user_name);
  if (fs::is_regular_file(status)) {
    if (!is_txt(location)) return;
    ChatFile file(location, user, zone);
    try {
      file.read(sink);
    } catch (const OpenError& e) {
      throw unreadable(PLATFORM, location, e.reason());
    }
    return;
  }
  if (!fs::is_directory(status)) return;
  auto wanted = [](const fs::path& p) { return is_txt(p) && util::contains_ascii_ci(p.filename().string(), "chat"); };
  for (const auto& path : files_under(location, wanted, PLATFORM)) {
    try {
      ChatFile(path, user, zone).read(sink);
    } catch (const OpenError&) {
      // A file that vanished or cannot be opened costs only its own messages.
    }
  }
}

}  // namespace ferrowin::sources::exports
