// dateread: the judgement rules seen from outside. Reads lines of
// "<sent_at ISO 8601><TAB><message text>" (a literal \n in the text is a line break) and writes one JSON
// object per line, in order: the prefilter tags, the intents and the date read. A line that cannot be
// read gives {"error": "..."} and the tool goes on. The zone is the one in TZ. With --time it writes
// instead one JSON object with the lines per second of the date reading alone and of the whole
// judgement of a line, each timed in this process after a warm-up pass (the best of several rounds, so
// that a busy machine's stalls count as little as they can).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "judgement/dates.hpp"
#include "judgement/evidence.hpp"
#include "judgement/prefilter.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace {

using namespace ferrowin;

constexpr const char* USAGE =
    "usage: dateread [--no-roll-forward] [--day-first | --month-first] [--judge | --time] < lines\n"
    "Each input line is \"<sent_at ISO 8601><TAB><text>\"; each output line is a JSON object with\n"
    "\"tags\", \"intents\" and \"date\". A send time without an offset is wall-clock time in TZ.\n"
    "--day-first and --month-first read numeric dates as a source that writes them so would.\n"
    "--judge adds \"keep\" and \"score\": the weighing of a one-to-one inbound message from a\n"
    "stranger with no conversation around it.\n"
    "--time writes only {\"lines\", \"date_per_second\", \"judgement_per_second\"}: the lines\n"
    "read per second by the date reader alone and by the tags, intents and date together.\n";

void put_number(std::string& out, double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void put_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    util::append_json_string(out, items[i]);
  }
  out += ']';
}

void put_date(std::string& out, const std::optional<judgement::DateRead>& date) {
  if (!date) {
    out += "null";
    return;
  }
  out += "{\"when\": ";
  util::append_json_string(out, date->when.iso());
  out += ", \"kind\": ";
  util::append_json_string(out, date->kind);
  out += ", \"confidence\": ";
  put_number(out, date->confidence);
  out += date->time_known ? ", \"time_known\": true" : ", \"time_known\": false";
  out += date->all_day ? ", \"all_day\": true" : ", \"all_day\": false";
  out += ", \"orientation\": ";
  util::append_json_string(out, date->orientation);
  out += ", \"end\": ";
  if (date->end)
    util::append_json_string(out, date->end->iso());
  else
    out += "null";
  out += ", \"phrase\": ";
  util::append_json_string(out, date->phrase);
  out += '}';
}

void put_error(std::string& out, std::string_view why) {
  out += "{\"error\": ";
  util::append_json_string(out, why);
  out += "}\n";
}

// Whether ISO text names its own offset (a "Z" or a sign after the time of day).
bool has_offset(std::string_view iso) {
  return iso.size() > 10 && iso.substr(10).find_first_of("Z+-") != std::string_view::npos;
}

// The message text with each literal "\n" turned into a line break and bad UTF-8 replaced.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return util::to_valid_utf8(out);
}

struct Options {
  bool roll_forward = true;
  core::DateOrder order = core::DateOrder::Unknown;
  bool judge = false;
  bool time = false;
};

// The weighing with only what the line itself says: no thread, no contacts, no learner, no model.
void put_judgement(std::string& out, const std::string& text, const util::Instant& sent,
                   const std::vector<std::string>& intents, const std::optional<judgement::DateRead>& date) {
  judgement::Evidence e;
  e.body = text;
  e.sent_at = sent;
  e.intent_keys = intents;
  if (date) {
    e.due = date->when;
    e.time_stated = date->time_known;
    e.date = date;
  }
  const judgement::Judgement verdict = judgement::judge(e);
  out += verdict.keep ? ", \"keep\": true" : ", \"keep\": false";
  out += ", \"score\": ";
  put_number(out, verdict.score);
}

struct Line {
  util::Instant sent;
  std::string text;
};

// The send time and text of an input line, or the reason it has none.
std::variant<Line, std::string> parse_line(std::string_view line, const util::Zone& zone) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::string("no tab between the send time and the text");
  const std::string_view stamp = util::trim(line.substr(0, tab));
  auto sent = util::parse_iso(stamp);
  if (!sent) return "not an ISO 8601 send time: " + util::to_valid_utf8(stamp);
  if (!has_offset(stamp)) sent = zone.at_local(util::LocalMicros(sent->utc().time_since_epoch()));
  return Line{*sent, unescape(line.substr(tab + 1))};
}

void read_line(std::string& out, std::string_view raw, const util::Zone& zone, const Options& opt) {
  auto parsed = parse_line(raw, zone);
  if (const auto* why = std::get_if<std::string>(&parsed)) return put_error(out, *why);
  const Line& line = std::get<Line>(parsed);
  const std::string& text = line.text;
  const util::Instant& sent = line.sent;

  const std::vector<std::string> intents = judgement::classify(text);
  const std::optional<judgement::DateRead> date =
      judgement::read(text, sent, zone, opt.roll_forward, opt.order);
  out += "{\"tags\": ";
  put_list(out, judgement::match(text));
  out += ", \"intents\": ";
  put_list(out, intents);
  out += ", \"date\": ";
  put_date(out, date);
  if (opt.judge) put_judgement(out, text, sent, intents, date);
  out += "}\n";
}

// The best time of `rounds` passes over every line, after one pass that is not counted.
template <typename Pass>
double best_seconds(const std::vector<Line>& lines, int rounds, Pass pass) {
  for (const Line& line : lines) pass(line);
  double best = 0.0;
  for (int round = 0; round < rounds; ++round) {
    const auto started = std::chrono::steady_clock::now();
    for (const Line& line : lines) pass(line);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (round == 0 || seconds < best) best = seconds;
  }
  return best;
}

int time_lines(const util::Zone& zone, const Options& opt) {
  std::vector<Line> lines;
  std::string raw;
  while (std::getline(std::cin, raw)) {
    auto parsed = parse_line(raw, zone);
    if (auto* line = std::get_if<Line>(&parsed)) lines.push_back(std::move(*line));
  }
  if (lines.empty()) {
    std::fputs("dateread: no line to time\n", stderr);
    return 1;
  }
  constexpr int ROUNDS = 7;
  std::size_t sink = 0;
  auto date_only = [&](const Line& line) {
    sink += judgement::read(line.text, line.sent, zone, opt.roll_forward, opt.order).has_value();
  };
  auto whole = [&](const Line& line) {
    sink += judgement::match(line.text).size() + judgement::classify(line.text).size();
    sink += judgement::read(line.text, line.sent, zone, opt.roll_forward, opt.order).has_value();
  };
  const double date_seconds = best_seconds(lines, ROUNDS, date_only);
  const double judgement_seconds = best_seconds(lines, ROUNDS, whole);
  std::string out = "{\"lines\": " + std::to_string(lines.size()) + ", \"date_per_second\": ";
  put_number(out, std::round(static_cast<double>(lines.size()) / date_seconds));
  out += ", \"judgement_per_second\": ";
  put_number(out, std::round(static_cast<double>(lines.size()) / judgement_seconds));
  out += ", \"found\": " + std::to_string(sink) + "}\n";
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--no-roll-forward") {
      opt.roll_forward = false;
    } else if (arg == "--day-first") {
      opt.order = core::DateOrder::DayFirst;
    } else if (arg == "--month-first") {
      opt.order = core::DateOrder::MonthFirst;
    } else if (arg == "--judge") {
      opt.judge = true;
    } else if (arg == "--time") {
      opt.time = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "dateread: unknown option %s\n%s", argv[i], USAGE);
      return 2;
    }
  }
  const util::Zone zone = util::Zone::machine();
  std::ios::sync_with_stdio(false);
  if (opt.time) return time_lines(zone, opt);
  std::string line;
  std::string out;
  out.reserve(1U << 17);
  while (std::getline(std::cin, line)) {
    read_line(out, line, zone, opt);
    if (out.size() >= (1U << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
