#include "judgement/on_device.hpp"

#include <date/date.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/app_folder.hpp"
#include "util/json_text.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t TEXT_CHARS = 1500;
constexpr std::size_t CONTEXT_CHARS = 240;
constexpr std::size_t CONTEXT_LINES = 8;
constexpr std::size_t TITLE_CHARS = 80;
constexpr std::size_t REASON_CHARS = 160;
constexpr auto PROBE_LIMIT = std::chrono::seconds(20);
constexpr auto REAP_LIMIT = std::chrono::seconds(2);
// An answer line is a few hundred bytes; anything near this size is a helper gone wrong, and keeping
// it would let that helper fill memory.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{1} << 20;
// The reason given when the helper could not be run or did not say why the model cannot be used.
constexpr std::string_view HELPER_SAID_NOTHING = "the judge helper did not say whether the model can be used";

// ---- the wire form ----

// Appends `"name": value` to an object under construction, with the separators the helper expects.
void append_member(std::string& out, std::string_view name, std::string_view value) {
  // Every character outside printable ASCII is written as a \u escape, so the line is pure ASCII
  // whatever the message held.
  if (out.size() > 1) out += ", ";
  util::append_json_string(out, name, util::JsonChars::ascii);
  out += ": ";
  util::append_json_string(out, value, util::JsonChars::ascii);
}

// The first `n` characters of repaired text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::string valid = util::to_valid_utf8(text);
  valid.resize(util::forward_code_points(valid, 0, n));
  return valid;
}

// "Wed Mar 5, 3:07 PM", or "Wed Mar 5" without the time of day, as the moment reads in `zone`.
std::string spoken(const util::Instant& moment, const util::Zone& zone, bool with_time) {
  static constexpr std::array<const char*, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const util::LocalMicros local = zone.localize(moment).local();
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss clock{std::chrono::duration_cast<std::chrono::minutes>(local - day)};
  std::string out = WEEKDAYS[date::weekday{day}.c_encoding()];
  out += ' ';
  out += MONTHS[static_cast<unsigned>(ymd.month()) - 1];
  out += ' ' + std::to_string(static_cast<unsigned>(ymd.day()));
  if (!with_time) return out;
  const auto hour = static_cast<long>(clock.hours().count());
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), ", %ld:%02ld %s", hour % 12 == 0 ? 12 : hour % 12,
                static_cast<long>(clock.minutes().count()), hour < 12 ? "AM" : "PM");
  return out + buf.data();
}

std::string context_array(const Query& query) {
  std::vector<std::string> lines;
  for (const auto& n : query.context) {
    if (n.body == query.text) continue;  // the message itself, seen again in its own thread
    std::string line = "{";
    append_member(line, "from", n.direction == core::Direction::Outbound ? "me" : "them");
    append_member(line, "text", first_chars(n.body, CONTEXT_CHARS));
    lines.push_back(line + "}");
  }
  if (lines.empty()) return {};
  const std::size_t start = lines.size() > CONTEXT_LINES ? lines.size() - CONTEXT_LINES : 0;
  std::string out = "[";
  for (std::size_t i = start; i < lines.size(); ++i) {
    if (i > start) out += ", ";
    out += lines[i];
  }
  return out + "]";
}

// ---- locating and probing the helper ----

bool runnable(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

util::SpawnOptions helper_options() {
  // Its own process group, so that killing a helper also ends whatever it started; its error output
  // is of no use to us and must never fill a pipe and stall it.
  util::SpawnOptions options;
  options.own_group = true;
  options.discard_stderr = true;
  return options;
}

// Python's truth of a JSON value: false, null, zero and empty values are false.
bool truth(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return false;
}

// The probe's answer: available, unavailable, or not known because the caller's own time ran out
// before the helper's 20 seconds did (and then nothing is remembered, so a later pass asks again).
enum class Probe { Yes, No, OutOfTime };

// One run of the helper with empty input: its answer and its first line as JSON (null when it gave
// none that could be read).
struct ProbeRun {
  Probe answer = Probe::No;
  json first;
};

ProbeRun run_probe(const fs::path& path, std::optional<Clock::time_point> give_up) {
  util::Child child = util::Child::spawn({path.string()}, helper_options());
  child.close_stdin();
  child.limit_lines(MAX_LINE_BYTES);
  const auto limit = Clock::now() + PROBE_LIMIT;
  const bool cut_short = give_up && *give_up < limit;
  const auto deadline = cut_short ? *give_up : limit;
  bool timed_out = false;
  const std::optional<std::string> first = child.read_line(deadline, &timed_out);
  const bool first_dropped = child.dropped_lines() > 0;
  while (!timed_out && child.read_line(deadline, &timed_out)) {
  }
  if (timed_out || !child.wait_until(deadline)) {
    child.kill();
    return {cut_short ? Probe::OutOfTime : Probe::No, {}};
  }
  if (first_dropped) return {};
  ProbeRun run{Probe::No, util::parse_json(first.value_or("{}"))};
  const json& answer = run.first;
  if (answer.is_object() && answer.contains("available") && truth(answer["available"]))
    run.answer = Probe::Yes;
  return run;
}

Probe probe(std::optional<Clock::time_point> give_up, const JudgeSetup& setup) {
  const auto path = locate(setup);
  if (!path) return Probe::No;
  return run_probe(*path, give_up).answer;
}

std::mutex availability_mutex;
std::atomic<int> availability{-1};  // -1 not yet asked, then 0 or 1

// ---- asking ----

// A reading and the id it answers, from one line of the helper's output; absent for anything else.
std::optional<std::pair<std::string, ModelRead>> reading_from(const std::string& line) {
  const json answer = util::parse_json(line);
  if (!answer.is_object() || !answer.contains("id") || !answer.contains("schedulable")) return std::nullopt;
  const json& id = answer["id"];
  ModelRead read;
  read.schedulable = truth(answer["schedulable"]);
  read.confidence = util::member_number(answer, "confidence").value_or(0.5);
  // What the model writes becomes event titles and the page's words: a NUL or a mark that turns text
  // around on screen (U+202E) has no place in either.
  auto written = [&](const char* key, std::size_t n) {
    return first_chars(util::trim(util::without_controls(util::member_text(answer, key).value_or(""))), n);
  };
  read.title = written("title", TITLE_CHARS);
  read.reason = written("reason", REASON_CHARS);
  return std::pair{id.is_string() ? id.get<std::string>() : id.dump(), std::move(read)};
}

Clock::duration budget_of(double seconds) {
  // A budget that is not a number or below zero means none; a year is as good as forever.
  const double clamped = seconds > 0.0 ? std::min(seconds, 365.0 * 86400.0) : 0.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clamped));
}

// Feeds the helper from a thread of its own, so a helper that reads slowly never holds up reading
// its answers. Kills the helper before joining: the feeder is then stopped by a broken pipe at
// once, and by its own deadline at the latest.
class Conversation {
 public:
  Conversation(util::Child& child, const std::vector<std::string>& lines, Clock::time_point deadline)
      : child_(child), feeder_([&child, &lines, deadline] {
          for (const auto& line : lines) {
            if (!child.write(line, deadline)) break;
          }
          child.close_stdin();
        }) {}
  ~Conversation() {
    child_.kill();
    feeder_.join();
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

 private:
  util::Child& child_;
  std::thread feeder_;
};

void read_answers(util::Child& child, std::size_t sent, Clock::time_point deadline,
                  std::map<std::string, ModelRead>& readings) {
  while (true) {
    std::optional<std::string> line = child.read_line(deadline);
    if (!line) return;  // end of output, or out of time
    if (auto read = reading_from(*line))
      readings.insert_or_assign(std::move(read->first), std::move(read->second));
    if (readings.size() >= sent || Clock::now() >= deadline) return;
  }
}

// Availability, probing at most until `give_up` when it is not known yet.
bool available_until(std::optional<Clock::time_point> give_up, const JudgeSetup& setup);

std::map<std::string, ModelRead> ask_helper(const std::vector<Query>& queries, double budget_seconds,
                                            const JudgeSetup& setup) {
  // The budget covers everything, the first probe included, so a helper that hangs while saying
  // whether it can work still holds the pass no longer than the budget.
  const auto deadline = Clock::now() + budget_of(budget_seconds);
  if (queries.empty() || !available_until(deadline, setup)) return {};
  const auto path = locate(setup);
  if (!path) return {};
  const util::Zone zone = util::Zone::machine();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < queries.size() && i < MAX_PER_SCAN; ++i)
    lines.push_back(wire_line(queries[i], zone));

  std::optional<util::Child> child;
  try {
    child.emplace(util::Child::spawn({path->string()}, helper_options()));
  } catch (const util::ProcessError&) {
    return {};
  }
  child->limit_lines(MAX_LINE_BYTES);
  std::map<std::string, ModelRead> readings;
  {
    Conversation conversation(*child, lines, deadline);
    read_answers(*child, lines.size(), deadline, readings);
  }
  if (!child->wait_until(Clock::now() + REAP_LIMIT)) {
    // Killed but not yet gone (stuck in the kernel): let a thread that owns it collect it later
    // rather than hold up the pass.
    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
  }
  return readings;
}

}  // namespace

double ModelRead::lean() const {
  const double sure = 0.5 + 0.35 * std::clamp(confidence, 0.0, 1.0);
  return schedulable ? sure : 1.0 - sure;
}

std::string wire_line(const Query& query, const util::Zone& zone) {
  std::string out = "{";
  append_member(out, "id", query.id);
  append_member(out, "text", first_chars(query.text, TEXT_CHARS));
  append_member(out, "sent", spoken(query.sent_at, zone, true));
  append_member(out, "from", query.outbound ? "me" : "them");
  if (!query.who.empty()) append_member(out, "who", query.who);
  if (query.date) append_member(out, "date", spoken(*query.date, zone, !query.all_day));
  if (std::string context = context_array(query); !context.empty()) {
    out += ", \"context\": ";
    out += context;
  }
  return out + "}\n";
}

namespace detail {

std::vector<std::filesystem::path> judge_candidates(const JudgeSetup& setup) {
  std::vector<fs::path> out;
  if (setup.named && !setup.named->empty()) out.push_back(*setup.named);
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (!ec) {
    const fs::path folder = exe.parent_path();
    out.push_back(folder / JUDGE_PROGRAM);
    // An installed layout: <prefix>/bin/ferrowin with its helper in <prefix>/lib/ferrowin/.
    out.push_back(folder.parent_path() / "lib" / "ferrowin" / JUDGE_PROGRAM);
  }
  out.push_back(platform::app_folder() / "bin" / JUDGE_PROGRAM);
  return out;
}

void forget_availability() {
  std::lock_guard lock(availability_mutex);
  availability.store(-1);
}

}  // namespace detail

JudgeSetup judge_setup(const core::Environment& env) {
  return JudgeSetup{.named = env.judge, .off = env.no_model};
}

std::optional<std::filesystem::path> locate(const JudgeSetup& setup) {
  try {
    for (const auto& candidate : detail::judge_candidates(setup)) {
      if (runnable(candidate)) return candidate;
    }
  } catch (...) {
    // Only an allocation can fail here; having no helper is the answer that is always safe.
  }
  return std::nullopt;
}

namespace {

bool available_until(std::optional<Clock::time_point> give_up, const JudgeSetup& setup) {
  if (setup.off) return false;
  if (const int known = availability.load(); known >= 0) return known == 1;
  std::lock_guard lock(availability_mutex);
  if (const int known = availability.load(); known >= 0) return known == 1;
  Probe answer = Probe::No;
  try {
    answer = probe(give_up, setup);
  } catch (...) {
    answer = Probe::No;  // a helper that cannot be started is a helper that is not there
  }
  if (answer == Probe::OutOfTime) return false;
  availability.store(answer == Probe::Yes ? 1 : 0);
  return answer == Probe::Yes;
}

}  // namespace

bool available(const JudgeSetup& setup) {
  return available_until(std::nullopt, setup);
}

ModelStatus model_status(const JudgeSetup& setup) {
  ModelStatus status;
  if (setup.off) return status;
  try {
    status.helper = locate(setup);
    if (!status.helper) return status;
    const ProbeRun run = run_probe(*status.helper, std::nullopt);
    status.available = run.answer == Probe::Yes;
    if (!status.available) {
      const json& why = run.first.is_object() && run.first.contains("why") ? run.first["why"] : json();
      status.why = why.is_string() && !why.get<std::string>().empty() ? why.get<std::string>()
                                                                      : std::string(HELPER_SAID_NOTHING);
    }
  } catch (...) {
    status.available = false;
    status.why = HELPER_SAID_NOTHING;
  }
  return status;
}

bool available_within(double budget_seconds, const JudgeSetup& setup) {
  try {
    return available_until(Clock::now() + budget_of(budget_seconds), setup);
  } catch (...) {
    return false;
  }
}

std::map<std::string, ModelRead> ask(const std::vector<Query>& queries, double budget_seconds,
                                     const JudgeSetup& setup) {
  try {
    return ask_helper(queries, budget_seconds, setup);
  } catch (...) {
    return {};  // the rules decide alone
  }
}

}  // namespace ferrowin::judgement
