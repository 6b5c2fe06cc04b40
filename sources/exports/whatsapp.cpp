#include "sources/exports/whatsapp.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <vector>

#include "sources/exports/zip.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {

namespace {

constexpr std::string_view PLATFORM = "WhatsApp";
constexpr std::string_view CHAT_WITH = "WhatsApp Chat with ";
constexpr std::string_view CHAT_DASH = "WhatsApp Chat - ";
// The longest line read: a whole message past its stamp and sender (at most 60 characters) fits.
constexpr std::size_t MAX_LINE_BYTES = MAX_MESSAGE_BYTES + 1024;

// The marks phones put beside a 12-hour time, after it (English, Spanish "p. m.", Greek, Russian) or
// before it (Korean, Japanese, Chinese, Turkish), with what each means. Chinese phones name parts of
// the day more finely: early morning and morning are before noon, evening after it, and "中午"
// (around noon) is noon itself for 11 and 12 and after noon for the hours past it.
enum class Half { Before, After, Noon };
struct Meridiem {
  std::string_view pattern;  // a regular-expression fragment
  Half half;
};
constexpr std::array<Meridiem, 17> MERIDIEMS{{
    {R"(a\.?\s?m\.?)", Half::Before},
    {R"(p\.?\s?m\.?)", Half::After},
    {"vorm\\.", Half::Before},
    {"nachm\\.", Half::After},
    {"오전", Half::Before},
    {"오후", Half::After},
    {"午前", Half::Before},
    {"午後", Half::After},
    {"上午|凌晨|早上|清晨", Half::Before},
    {"下午|晚上", Half::After},
    {"中午", Half::Noon},
    {"ÖÖ", Half::Before},
    {"ÖS", Half::After},
    {"ДП", Half::Before},
    {"ПП", Half::After},
    {R"(π\.\s?μ\.)", Half::Before},
    {R"(μ\.\s?μ\.)", Half::After},
}};

// The words some phones put between the date and the time ("02/01/2027 à 19:00"): French, English,
// German, Dutch, Portuguese, Italian, Spanish, Russian, the Nordic "kl." and "klo", Polish.
constexpr std::string_view CONNECTORS = R"(à|at|um|om|às|alle|a las|a la|в|kl\.|klo|o)";

std::string meridiem_alternatives() {
  std::string out;
  for (const Meridiem& m : MERIDIEMS) {
    if (!out.empty()) out += '|';
    out += m.pattern;
  }
  return out;
}

// A message line's stamp in the forms phones write it. The date: three numbers with "/", ".", "-"
// or ". " between them (Korean and Hungarian phones end it with a "." too), or with the year, month
// and day marks of Chinese, Japanese and Korean. Then an optional comma, an optional connecting
// word, the time with ":" or "." and an optional mark of the half day on either side. Digits are
// ASCII on purpose: with Unicode properties on, \d would also take digits of other scripts that the
// stamp arithmetic does not read.
const util::Regex& line_pattern() {
  static const util::Regex pattern = [] {
    const std::string meridiem = meridiem_alternatives();
    const std::string date =
        R"([0-9]{1,4}(?:[/\-]|\.\s?)[0-9]{1,2}(?:[/\-]|\.\s?)(?:[0-9]{1,2}\.|[0-9]{2,4}\.?))"
        R"(|[0-9]{2,4}\s*[年년]\s*[0-9]{1,2}\s*[月월]\s*[0-9]{1,2}\s*[日일])";
    const std::string re = R"(\A\[?()" + date + R"(),?\s*(?:(?:)" + std::string(CONNECTORS) + R"()\s+)?)" +
                           "(?:(" + meridiem + R"()\s*)?([0-9]{1,2})[:.]([0-9]{2})(?:[:.]([0-9]{2}))?)" +
                           "(?:\\s*(" + meridiem + R"()(?!\w))?\]?(?:\s*-\s*|\s+)([^:]{1,60}?):\s)";
    return util::Regex(re, util::Regex::CASELESS);
  }();
  return pattern;
}

// What a mark of the half day means; absent for text that is none.
std::optional<Half> half_of(std::string_view mark) {
  // The line pattern took the mark whole, so its first letter tells "a.m." from "p.m." at once.
  if (!mark.empty() && (mark[0] == 'a' || mark[0] == 'A')) return Half::Before;
  if (!mark.empty() && (mark[0] == 'p' || mark[0] == 'P')) return Half::After;
  static const std::vector<util::Regex> whole = [] {
    std::vector<util::Regex> out;
    for (const Meridiem& m : MERIDIEMS)
      out.emplace_back("\\A(?:" + std::string(m.pattern) + ")\\z", util::Regex::CASELESS);
    return out;
  }();
  for (std::size_t i = 0; i < MERIDIEMS.size(); ++i) {
    if (whole[i].search(mark)) return MERIDIEMS[i].half;
  }
  return std::nullopt;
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
    } else if (b0 == 0xE2 && b1 == 0x80 &&
               (b2 == 0xAF || b2 == 0x8E || b2 == 0x8F)) {  // U+202F, U+200E, U+200F
      scratch[out++] = ' ';
      i += 3;
    } else {
      scratch[out++] = scratch[i++];
    }
  }
  scratch.resize(out);
  return scratch;
}

// The three numbers of a date as the line pattern took it, and whether its form puts the year
// first whatever the numbers (the Chinese, Japanese and Korean marks, or a closing "." as Korean
// phones write "27. 1. 2."); absent unless it holds exactly three runs of digits.
struct DateParts {
  std::array<int, 3> n{};
  bool year_first = false;
};
std::optional<DateParts> date_numbers(std::string_view date) {
  DateParts parts;
  std::size_t k = 0;
  for (std::size_t pos = 0; pos < date.size();) {
    if (date[pos] < '0' || date[pos] > '9') {
      ++pos;
      continue;
    }
    if (k == 3) return std::nullopt;
    auto [end, ec] = std::from_chars(date.data() + pos, date.data() + date.size(), parts.n[k++]);
    if (ec != std::errc{}) return std::nullopt;
    pos = static_cast<std::size_t>(end - date.data());
  }
  if (k != 3) return std::nullopt;
  parts.year_first = date.ends_with('.') || date.find("年") != std::string_view::npos ||
                     date.find("년") != std::string_view::npos;
  return parts;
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
  const std::string_view meridiem = m->has(2) ? m->str(2) : m->str(6);
  return WhatsAppLine{m->str(1), m->str(3), m->str(4), m->str(5), meridiem, m->str(7), line.substr(m->end())};
}

std::optional<util::Instant> whatsapp_stamp(const WhatsAppLine& line, DateOrder order,
                                            const util::Zone& zone) {
  auto parts = date_numbers(line.date);
  if (!parts) return std::nullopt;
  auto [a, b, c] = parts->n;
  int year = 0;
  int month = 0;
  int day = 0;
  if (a > 31 || parts->year_first) {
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
    const std::optional<Half> half = half_of(line.meridiem);
    if (!half || hour > 12) return std::nullopt;
    if (*half == Half::Before && hour == 12) hour = 0;
    if (*half == Half::After && hour < 12) hour += 12;
    if (*half == Half::Noon && hour < 11) hour += 12;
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

std::optional<std::string> earlier_guid(const core::Signal& signal) {
  constexpr std::string_view IPHONE = "wa:_chat:";
  if (signal.source != core::WHATSAPP || !signal.guid.starts_with(IPHONE) || !signal.thread_id ||
      signal.thread_id->empty() || *signal.thread_id == "_chat") {
    return std::nullopt;
  }
  return "wa:" + *signal.thread_id + ":" + signal.guid.substr(IPHONE.size());
}

namespace {

// Where one chat's text lies: a file, or a file inside a zip archive.
struct ChatText {
  fs::path path;  // the file, or the archive
  ZipArchive* archive = nullptr;
  const ZipEntry* entry = nullptr;

  std::unique_ptr<ByteSource> open() const { return archive ? archive->open(*entry) : open_file(path); }
  // The chat file's own name without extension: "_chat" for every iPhone export.
  std::string stem() const { return entry ? fs::path(entry->name).stem().string() : path.stem().string(); }
  // What holds the chat file: its folder, or the archive (without ".zip").
  std::string holder() const {
    if (archive) return path.stem().string();
    std::error_code ec;
    return fs::absolute(path, ec).parent_path().filename().string();
  }
};

// The conversation's name in a chat file's or archive's name: Android writes "WhatsApp Chat with Sam",
// iOS "WhatsApp Chat - Sam".
std::string chat_name(std::string name) {
  for (std::string_view prefix : {CHAT_WITH, CHAT_DASH}) {
    for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix))
      name.erase(at, prefix.size());
  }
  return std::string(util::trim(name));
}

// One chat, read in two passes so that memory never holds more than a line and one message: first
// the date order and whether it is a group (either may be settled only by its last line), then its
// messages.
class ChatFile {
 public:
  ChatFile(const ChatText& text, std::optional<std::string_view> user, const util::Zone& zone)
      : text_(text),
        user_(user ? std::optional<std::string>(util::fold_case(util::trim(*user))) : std::nullopt),
        zone_(zone) {
    const std::string stem = text.stem();
    const std::string holder = text.holder();
    // The message ids come from the chat file's own name alone, so the same export read from another
    // folder, or from its archive, gives the same ids. iOS names every chat "_chat", so the folder or
    // archive holding it is what tells such conversations apart and names them.
    id_stem_ = stem;
    key_ = stem == "_chat" && !holder.empty() ? holder : stem;
    name_ = chat_name(key_);
    if (name_.empty()) name_ = holder;
  }

  void read(const SignalSink& sink) {
    survey();
    emit(sink);
  }

 private:
  struct Open {
    util::Instant sent_at;
    std::string sender;
    std::string text;
  };

  // The date order and the group flag, in one pass over the file. The order is settled by the first
  // line whose date says it (a first number above 12 means day first, else a second above 12 means
  // month first), wherever it lies; until then the speakers are counted under both orders, since a
  // stamp that is impossible under one is not a line at all.
  void survey() {
    LineReader lines(text_.open(), MAX_LINE_BYTES);
    std::string scratch;
    std::optional<DateOrder> settled;
    std::array<std::set<std::string, std::less<>>, 2> speakers;  // by DateOrder
    auto count = [&](DateOrder order, const WhatsAppLine& m) {
      auto& set = speakers[static_cast<std::size_t>(order)];
      if (set.size() > 2 || !whatsapp_stamp(m, order, zone_)) return;
      auto sender = util::trim(m.sender);
      if (set.find(sender) == set.end()) set.emplace(sender);
    };
    while (auto raw = lines.next()) {
      auto m = match_whatsapp_line(prepare_line(*raw, scratch));
      if (!m) continue;
      if (!settled) {
        if (auto parts = date_numbers(m->date); parts && !parts->year_first && parts->n[0] <= 31) {
          if (parts->n[0] > 12)
            settled = DateOrder::DayFirst;
          else if (parts->n[1] > 12)
            settled = DateOrder::MonthFirst;
        }
      }
      if (settled) {
        count(*settled, *m);
        if (speakers[static_cast<std::size_t>(*settled)].size() > 2) break;
      } else {
        count(DateOrder::MonthFirst, *m);
        count(DateOrder::DayFirst, *m);
      }
    }
    // The date order decided for this file; month first when no line says.
    order_ = settled.value_or(DateOrder::MonthFirst);
    group_ = speakers[static_cast<std::size_t>(order_)].size() > 2;
  }

  void emit(const SignalSink& sink) const {
    LineReader lines(text_.open(), MAX_LINE_BYTES);
    std::string scratch;
    std::optional<Open> open;
    while (auto raw = lines.next()) {
      const std::string_view line = prepare_line(*raw, scratch);
      auto m = match_whatsapp_line(line);
      if (!m) {
        // Past the cap the rest of a message is dropped; the kept part is cut on a whole character
        // when the message is closed.
        if (open && open->text.size() <= MAX_MESSAGE_BYTES) {
          open->text += '\n';
          open->text.append(
              line.substr(0, MAX_MESSAGE_BYTES + 1 - std::min(open->text.size(), MAX_MESSAGE_BYTES + 1)));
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
    const std::string_view body = util::trim(util::utf8_prefix(message.text, MAX_MESSAGE_BYTES));
    if (body.empty() || is_whatsapp_system_text(body)) return;
    core::Signal s;
    s.source = std::string(core::WHATSAPP);
    s.guid = "wa:" + id_stem_ + ":" + std::to_string(message.sent_at.unix_seconds_floor()) + ":" +
             std::to_string(core::body_hash(body));
    s.sent_at = message.sent_at;
    const bool outbound = user_ && util::fold_case(message.sender) == *user_;
    s.direction = outbound ? core::Direction::Outbound : core::Direction::Inbound;
    s.body = std::string(body);
    if (!outbound) s.sender = std::move(message.sender);
    s.thread_id = key_;
    s.thread_name = name_;
    s.is_group = group_;
    s.date_order = order_ == DateOrder::DayFirst ? core::DateOrder::DayFirst : core::DateOrder::MonthFirst;
    sink(std::move(s));
  }

  const ChatText& text_;
  std::optional<std::string> user_;  // case-folded
  const util::Zone& zone_;
  std::string id_stem_;
  std::string key_;
  std::string name_;
  DateOrder order_ = DateOrder::MonthFirst;
  bool group_ = false;
};

bool has_extension(const fs::path& path, std::string_view ext) {
  return util::ascii_lower(path.extension().string()) == ext;
}
bool is_txt(const fs::path& path) {
  return has_extension(path, ".txt");
}
bool is_zip(const fs::path& path) {
  return has_extension(path, ".zip");
}
bool names_chat(const fs::path& path) {
  return util::contains_ascii_ci(path.filename().string(), "chat");
}

// Every chat file inside an archive: the `.txt` entries whose own name holds "chat", in name order.
void read_archive(const fs::path& path, std::optional<std::string_view> user, const util::Zone& zone,
                  const SignalSink& sink) {
  ZipArchive archive(path);
  std::vector<const ZipEntry*> chats;
  for (const ZipEntry& entry : archive.entries()) {
    const fs::path name(entry.name);
    if (is_txt(name) && names_chat(name)) chats.push_back(&entry);
  }
  std::sort(chats.begin(), chats.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->name < b->name; });
  for (const ZipEntry* entry : chats) {
    const ChatText text{path, &archive, entry};
    ChatFile(text, user, zone).read(sink);
  }
}

void read_one(const fs::path& path, std::optional<std::string_view> user, const util::Zone& zone,
              const SignalSink& sink) {
  if (is_zip(path)) {
    read_archive(path, user, zone, sink);
  } else {
    const ChatText text{path};
    ChatFile(text, user, zone).read(sink);
  }
}

// Whether any line of a chat file is a message line with a stamp that names a real time, under
// either date order.
bool has_message(const ChatText& text, const util::Zone& zone) {
  LineReader lines(text.open(), MAX_LINE_BYTES);
  std::string scratch;
  while (auto raw = lines.next()) {
    auto m = match_whatsapp_line(prepare_line(*raw, scratch));
    if (m &&
        (whatsapp_stamp(*m, DateOrder::DayFirst, zone) || whatsapp_stamp(*m, DateOrder::MonthFirst, zone)))
      return true;
  }
  return false;
}

void survey_one(const fs::path& path, const std::string& name, const util::Zone& zone, ChatFiles& out) {
  auto look = [&](const ChatText& text, const std::string& shown) {
    ++out.files;
    if (!has_message(text, zone)) out.without_messages.push_back(shown);
  };
  if (!is_zip(path)) {
    look(ChatText{path}, name);
    return;
  }
  ZipArchive archive(path);
  std::vector<const ZipEntry*> chats;
  for (const ZipEntry& entry : archive.entries()) {
    const fs::path entry_name(entry.name);
    if (is_txt(entry_name) && names_chat(entry_name)) chats.push_back(&entry);
  }
  std::sort(chats.begin(), chats.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->name < b->name; });
  for (const ZipEntry* entry : chats) look(ChatText{path, &archive, entry}, name + "/" + entry->name);
}

}  // namespace

ChatFiles survey_whatsapp(const fs::path& location) {
  ChatFiles out;
  std::error_code ec;
  const auto status = fs::status(location, ec);
  const util::Zone zone = util::Zone::machine();
  try {
    if (fs::is_regular_file(status)) {
      if (is_txt(location) || is_zip(location)) survey_one(location, location.filename().string(), zone, out);
      return out;
    }
    if (!fs::is_directory(status)) return out;
    auto wanted = [](const fs::path& p) { return (is_txt(p) || is_zip(p)) && names_chat(p); };
    for (const auto& path : files_under(location, wanted, PLATFORM)) {
      try {
        survey_one(path, path.lexically_relative(location).string(), zone, out);
      } catch (const OpenError&) {
      }
    }
  } catch (const std::exception&) {
    // A place that cannot be read is the reader's to report.
  }
  return out;
}

void read_whatsapp(const fs::path& location, const std::optional<std::string>& user_name,
                   const SignalSink& sink) {
  std::error_code ec;
  const auto status = fs::status(location, ec);
  if (!fs::exists(status)) return;
  const util::Zone zone = util::Zone::machine();
  const auto user = given_name(user_name);
  if (fs::is_regular_file(status)) {
    if (!is_txt(location) && !is_zip(location)) return;
    try {
      read_one(location, user, zone, sink);
    } catch (const OpenError& e) {
      throw unreadable(PLATFORM, location, e.reason());
    }
    return;
  }
  if (!fs::is_directory(status)) return;
  auto wanted = [](const fs::path& p) { return (is_txt(p) || is_zip(p)) && names_chat(p); };
  for (const auto& path : files_under(location, wanted, PLATFORM)) {
    try {
      read_one(path, user, zone, sink);
    } catch (const OpenError&) {
      // A file that vanished or cannot be opened, or an archive that is not one, costs only its own
      // messages.
    }
  }
}

}  // namespace ferrowin::sources::exports
