/*
 * Exercises the on-device judgement client with throwaway shell scripts that stand in for the
 * helper program, plus a few pure checks of its arithmetic and wire format. A test writes a script
 * into a sandbox, points the setup at it, then calls the client and compares the readings with
 * what the script printed. The client first probes whether the helper can work and remembers the
 * answer for the whole process, so tests that swap scripts must forget that answer before
 * expecting a new probe. Timing tests measure wall-clock time against the budget passed to the
 * call, with slack for a loaded machine.
 */
#include "judgement/on_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.hpp"
#include "tests/support/sandbox.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::Sandbox;
using testing::ScopedEnv;

const std::string AVAILABLE = R"(echo '{"available": true}')";
// Says available and reads the first request into $first; the probe, which sends none, ends there,
// so that what follows misbehaves only when asked.
const std::string FIRST_REQUEST = AVAILABLE + "\nIFS= read -r first || exit 0\n";
// Answers every request with a reading under its id, as a well-behaved helper does.
const std::string ANSWER_EACH = R"(while IFS= read -r line; do
  id=${line#'{"id": "'}; id=${id%%'"'*}
  printf '{"id": "%s", "schedulable": true, "confidence": 0.9, "title": "T %s", "reason": "r"}\n' "$id" "$id"
done)";

// The literal must be valid ISO time with an offset, because the parse result is dereferenced
// unchecked.
util::Instant at(const char* iso) {
  return *util::parse_iso(iso);
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Ids run q0, q1, q2 and so on. Several fake helpers answer by those literal ids, so changing the
// scheme breaks their expected readings.
std::vector<Query> queries(std::size_t n, const std::string& text = "dinner friday?") {
  std::vector<Query> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(Query{"q" + std::to_string(i), text, at("2025-03-05T15:07:00Z")});
  return out;
}

// Lean starts at 0.5 and moves by at most 0.35, up for schedulable and down otherwise, in
// proportion to confidence. So true at 0.5 gives 0.5 + 0.35 * 0.5 = 0.675. Confidence is first
// held to the range 0 to 1, which is why 3.0 reads like 1.0 and -2.0 like 0.0.
TEST(ModelRead, LeanIsConfinedAroundTheMiddle) {
  struct Case {
    bool schedulable;
    double confidence;
    double lean;
  };
  for (const Case& c : std::vector<Case>{{true, 1.0, 0.85},
                                         {false, 1.0, 0.15},
                                         {true, 0.0, 0.5},
                                         {false, 0.0, 0.5},
                                         {true, 3.0, 0.85},
                                         {false, -2.0, 0.5},
                                         {true, 0.5, 0.675}}) {
    EXPECT_NEAR((ModelRead{c.schedulable, c.confidence, "", ""}.lean()), c.lean, 1e-12)
        << c.schedulable << " " << c.confidence;
  }
}

// Compares raw text rather than parsed JSON, since member order and spacing matter too: the
// scripts here cut the id out by stripping a fixed prefix, which works only if id comes first in
// exactly this form.
TEST(WireLine, WritesTheRequestInTheHelpersExactForm) {
  const util::Zone utc = util::Zone::utc();
  const util::Zone new_york = *util::Zone::named("America/New_York");
  const util::Instant sent = at("2025-03-05T15:07:00Z");
  struct Case {
    const char* why;
    Query query;
    // Held by reference, so the zones must be locals that outlive the table of cases.
    const util::Zone& zone;
    std::string line;
  };
  // In the New York case, 12:07 at +09:00 is 03:07 UTC, which is 22:07 on the previous day at
  // UTC-5, hence Wed Mar 5, 10:07 PM. In the escaping case, the emoji lies beyond 16 bits and
  // becomes a surrogate pair, while the stray byte FF is not valid UTF-8 and becomes the
  // replacement character. An all-day date is written without a time.
  const std::vector<Case> cases{
      {"all-day date, someone else's message",
       Query{.id = "q1",
             .text = "dinner friday?",
             .sent_at = sent,
             .who = "Sam",
             .date = at("2025-03-07T09:00:00Z"),
             .all_day = true},
       utc,
       R"({"id": "q1", "text": "dinner friday?", "sent": "Wed Mar 5, 3:07 PM", "from": "them", )"
       R"("who": "Sam", "date": "Fri Mar 7"})"},
      {"own message, timed date, midnight and noon on the 12-hour clock",
       Query{.id = "q2",
             .text = "see you then",
             .sent_at = at("2025-03-05T12:00:00Z"),
             .outbound = true,
             .date = at("2025-03-08T00:05:00Z")},
       utc,
       R"({"id": "q2", "text": "see you then", "sent": "Wed Mar 5, 12:00 PM", "from": "me", )"
       R"("date": "Sat Mar 8, 12:05 AM"})"},
      {"times read in the given zone, whatever offset the instant carries",
       Query{.id = "q3",
             .text = "ok",
             .sent_at = at("2025-03-06T12:07:00+09:00"),
             .date = at("2025-03-07T14:00:00Z"),
             .all_day = true},
       new_york,
       R"({"id": "q3", "text": "ok", "sent": "Wed Mar 5, 10:07 PM", "from": "them", "date": "Fri Mar 7"})"},
      {"everything outside printable ASCII escaped, separators inside text left alone",
       Query{.id = "a\"b",
             .text = "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\", a: b\\c\n\r\t\x01\x7F\xFF",
             .sent_at = at("2025-03-05T09:30:00Z"),
             .who = "Jos\xC3\xA9"},
       utc,
       R"({"id": "a\"b", "text": "caf\u00e9 \ud83d\ude00 \"q\", a: b\\c\n\r\t\u0001\u007f\ufffd", )"
       R"("sent": "Wed Mar 5, 9:30 AM", "from": "them", "who": "Jos\u00e9"})"},
      {"context lines in order, from each side",
       Query{.id = "q4",
             .text = "dinner?",
             .sent_at = sent,
             .context = {{"see you", core::Direction::Inbound, {}}, {"ok", core::Direction::Outbound, {}}}},
       utc,
       R"({"id": "q4", "text": "dinner?", "sent": "Wed Mar 5, 3:07 PM", "from": "them", )"
       R"("context": [{"from": "them", "text": "see you"}, {"from": "me", "text": "ok"}]})"},
      {"no context member when every neighbour is the message itself",
       Query{.id = "q5",
             .text = "dinner?",
             .sent_at = sent,
             .context = {{"dinner?", core::Direction::Inbound, {}}}},
       utc, R"({"id": "q5", "text": "dinner?", "sent": "Wed Mar 5, 3:07 PM", "from": "them"})"},
  };
  // The newline ends the request, since the helper reads one request per line.
  for (const auto& c : cases) EXPECT_EQ(wire_line(c.query, c.zone), c.line + "\n") << c.why;
}

// Two-byte characters are used so that a cut counted in bytes would give a different length from
// one counted in characters.
TEST(WireLine, CutsLongTextsByCharacterAndKeepsTheLastEightContextLines) {
  const std::string e_acute = "\xC3\xA9";
  Query query{"q", repeat(e_acute, 2000), at("2025-03-05T15:07:00Z")};
  for (int i = 1; i <= 12; ++i) {
    // The fifth line repeats the message and must be left out. The others are 303 or 304
    // characters long, above the 240 kept, and begin with their number so that the survivors can
    // be told apart.
    const std::string body = i == 5 ? query.text : "n" + std::to_string(i) + " " + repeat(e_acute, 300);
    query.context.push_back({body, i % 2 == 0 ? core::Direction::Outbound : core::Direction::Inbound, {}});
  }
  const std::string line = wire_line(query, util::Zone::utc());
  // The first newline found must also be the last character, so nothing inside the request can
  // split it into two lines.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_TRUE(
      std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  const json sent = json::parse(line);
  EXPECT_EQ(sent["text"].get<std::string>(), repeat(e_acute, 1500));
  ASSERT_EQ(sent["context"].size(), 8U);
  // Eleven lines remain once the repeat of the message is left out; the first three are dropped.
  const std::vector<int> kept{4, 6, 7, 8, 9, 10, 11, 12};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& entry = sent["context"][i];
    const std::string text = entry["text"].get<std::string>();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("n" + std::to_string(kept[i]) + " ", 0), 0U) << i;
    EXPECT_EQ(util::code_points(text), 240U) << i;
    EXPECT_EQ(entry["from"], kept[i] % 2 == 0 ? "me" : "them") << i;
  }
}

// Every test starts with nothing known about the helper and the model switch unset.
class OnDevice : public ::testing::Test {
 protected:
  // The remembered answer outlives a single test, so it is cleared on the way in and again on the
  // way out, leaving nothing for whichever test runs next in the process.
  OnDevice() { detail::forget_availability(); }
  ~OnDevice() override { detail::forget_availability(); }

  // Writes a fake helper running `script` under /bin/sh and names it in the setup.
  fs::path helper(const std::string& script, const std::string& name = "ferrowin-judge") {
    // Calling this again with the same name replaces the script, but an answer already remembered
    // from the earlier script still stands until it is forgotten.
    fs::path path = box_.write(name, "#!/bin/sh\n" + script + "\n");
    fs::permissions(path, fs::perms::owner_all);
    setup_.named = path;
    return path;
  }
  // Scripts touch or write these files to leave evidence that they ran, as their output goes to
  // the client.
  std::string marker(const std::string& name) const { return box_.path(name).string(); }

  Sandbox box_;
  JudgeSetup setup_;
};

TEST_F(OnDevice, LocateTakesTheNamedHelperOnlyWhenItCanRun) {
  const fs::path good = helper(AVAILABLE);
  EXPECT_EQ(locate(setup_), good);

  const fs::path plain = box_.write("plain", "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(box_.path("folder"));
  for (const std::string& bad :
       {plain.string(), box_.path("folder").string(), box_.path("missing").string()}) {
    // Only checks that the bad path is not chosen. The search goes on to the usual places, where a
    // real helper may be installed, so expecting no result at all would depend on the machine.
    EXPECT_NE(locate({.named = bad}), fs::path(bad)) << bad;
  }
}

TEST_F(OnDevice, LocateLooksInItsOrderAndEndsInTheApplicationFolder) {
  // Moves the application folder into the sandbox, so the last candidate is under the test's
  // control.
  ScopedEnv data("XDG_DATA_HOME", box_.root().c_str());
  const fs::path in_app_folder = box_.root() / "ferrowin" / "bin" / "ferrowin-judge";
  const fs::path exe_folder = fs::canonical("/proc/self/exe").parent_path();
  // Nothing is looked for in a source tree: the places depend only on where the program is.
  const std::vector<fs::path> usual{exe_folder / "ferrowin-judge",
                                    exe_folder.parent_path() / "lib" / "ferrowin" / "ferrowin-judge",
                                    in_app_folder};
  auto named = usual;
  named.insert(named.begin(), "/elsewhere/ferrowin-judge");
  EXPECT_EQ(detail::judge_candidates({.named = "/elsewhere/ferrowin-judge"}), named);
  EXPECT_EQ(detail::judge_candidates({.named = fs::path()}), usual);  // an empty name names nothing
  const auto candidates = detail::judge_candidates();
  ASSERT_EQ(candidates, usual);
  // Stops before the last candidate, which is in the sandbox. A real helper at an earlier place
  // would win the search and make the checks below meaningless.
  for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
    if (fs::exists(candidates[i])) GTEST_SKIP() << "a real helper is built at " << candidates[i];
  }
  EXPECT_EQ(locate(), std::nullopt);
  box_.write("ferrowin/bin/ferrowin-judge", "#!/bin/sh\n");
  fs::permissions(in_app_folder, fs::perms::owner_all);
  EXPECT_EQ(locate(), in_app_folder);
}

TEST_F(OnDevice, ProbeBelievesOnlyAFirstLineThatSaysAvailable) {
  struct Case {
    const char* why;
    std::string script;
    bool available;
  };
  const std::vector<Case> cases{
      {"says available", AVAILABLE, true},
      {"says available without a newline", R"(printf '{"available": true}')", true},
      {"says available, then more", AVAILABLE + "\necho more", true},
      {"says unavailable", R"(echo '{"available": false, "why": "Apple Intelligence is off"}')", false},
      {"prints nothing", "exit 0", false},
      {"prints garbage", "echo garbage", false},
      {"prints a JSON array", "echo '[true]'", false},
      {"an object without the member", R"(echo '{"why": "x"}')", false},
      {"the answer only on the second line", "echo\n" + AVAILABLE, false},
      {"an overlong first line", "head -c 2000000 /dev/zero; echo\n" + AVAILABLE, false},
      {"crashes before answering", "kill -9 $$", false},
  };
  for (const auto& c : cases) {
    // Without this, the first case's answer would be returned for every later script.
    detail::forget_availability();
    helper(c.script);
    EXPECT_EQ(available(setup_), c.available) << c.why;
  }
  detail::forget_availability();
  setup_.named = box_.path("missing");
  // Keeps a helper in the user's own data folder from being found once the named one is missing.
  ScopedEnv data("XDG_DATA_HOME", box_.root().c_str());
  if (locate(setup_)) GTEST_SKIP() << "a real helper is built at " << *locate(setup_);
  EXPECT_FALSE(available(setup_));
}

TEST_F(OnDevice, ModelSwitchedOffNeverStartsTheHelper) {
  // The marker is touched before anything else, so even a bare probe would leave a trace.
  helper("touch '" + marker("started") + "'\n" + AVAILABLE + "\n" + ANSWER_EACH);
  {
    JudgeSetup off = setup_;
    off.off = true;
    EXPECT_FALSE(available(off));
    EXPECT_TRUE(ask(queries(3), 2.0, off).empty());
    EXPECT_FALSE(fs::exists(marker("started")));
  }
  // Switching it off is not remembered as an answer.
  EXPECT_TRUE(available(setup_));
  EXPECT_TRUE(fs::exists(marker("started")));
}

TEST_F(OnDevice, AvailabilityIsProbedOnceAndKept) {
  // The pause keeps the first probe running while the other threads arrive, so a caller that did
  // not wait for it would start a second one. Each run appends one line, which makes the runs
  // countable.
  helper("echo x >> '" + marker("probes") + "'\nsleep 0.3\n" + AVAILABLE);
  std::vector<std::thread> callers;
  // Threads write to separate elements without a lock. That is sound for int, but not for a vector
  // of bool, whose elements share bytes. The -1 would show a slot that was never filled.
  std::vector<int> answers(4, -1);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([this, &answers, i] { answers[i] = available(setup_) ? 1 : 0; });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answers, std::vector<int>(4, 1));
  EXPECT_EQ(box_.read("probes"), "x\n");

  // The setup now names a different helper, yet the old answer holds: it is kept for the process,
  // not for each path.
  helper(R"(echo '{"available": false}')", "other-judge");
  EXPECT_TRUE(available(setup_));  // kept for the run
  detail::forget_availability();
  EXPECT_FALSE(available(setup_));
}

TEST_F(OnDevice, AskStartsNothingWithoutQueriesOrWithoutAModel) {
  helper("touch '" + marker("started") + "'\n" + AVAILABLE + "\n" + ANSWER_EACH);
  EXPECT_TRUE(ask({}, 2.0, setup_).empty());
  EXPECT_FALSE(fs::exists(marker("started")));

  // No forgetting is needed first, because the empty ask above returned before any probe. This
  // script records any request it receives, although it has said it cannot work.
  helper(R"(echo '{"available": false}')" +
         ("\nwhile read -r line; do touch '" + marker("asked") + "'; done"));
  EXPECT_TRUE(ask(queries(3), 2.0, setup_).empty());
  EXPECT_FALSE(fs::exists(marker("asked")));

  // A helper that disappears after the probe leaves the pass without readings.
  detail::forget_availability();
  const fs::path path = helper(AVAILABLE + "\n" + ANSWER_EACH);
  ASSERT_TRUE(available(setup_));
  // The remembered answer still says available, so the ask gets past the probe and meets the
  // missing file when it looks for the helper.
  fs::remove(path);
  ScopedEnv data("XDG_DATA_HOME", box_.root().c_str());
  if (locate(setup_)) GTEST_SKIP() << "a real helper is built at " << *locate(setup_);
  EXPECT_TRUE(ask(queries(3), 2.0, setup_).empty());
}

TEST_F(OnDevice, AnswerLinesBecomeReadings) {
  // Each escape decodes to one character of two bytes, so the 80 characters kept from the title
  // take 160 bytes.
  const std::string long_title = repeat("\\u00e9", 200);
  const std::string long_reason = repeat("r", 300);
  // Each id tries one departure from a plain answer. A missing confidence becomes 0.5, a missing
  // or null title becomes empty, and a numeric 1 counts as schedulable. An error line yields no
  // reading, so q3 is absent from the result. Titles and reasons lose control characters and
  // text-direction marks, and a line break ends up as a single space.
  helper(AVAILABLE + R"(
while IFS= read -r line; do
  id=${line#'{"id": "'}; id=${id%%'"'*}
  case $id in
    q0) echo '{"id": "q0", "schedulable": true, "confidence": 0.9,' \
             '"title": "  Dinner with Sam  ", "reason": "a plan"}';;
    q1) echo '{"reason": "no confidence", "schedulable": false, "id": "q1"}';;
    q2) printf '%s\n' '{"id": "q2", "schedulable": true, "confidence": 1, "title": ")" +
         long_title + R"(", "reason": ")" + long_reason + R"("}';;
    q3) echo '{"id": "q3", "error": "the model refused"}';;
    q4) echo '{"id": "q4", "schedulable": 1, "confidence": 0.25, "title": null}';;
    q5) echo '{"id": "q5", "schedulable": true, "confidence": 0.8,' \
             '"title": "Pay \\u0000rent \\u202edneirf\\u202c", "reason": "\\u2066asks\\u0007\\nfor money"}';;
  esac
done)");
  const auto readings = ask(queries(6), 10.0, setup_);
  const std::map<std::string, ModelRead> expected{
      {"q0", {true, 0.9, "Dinner with Sam", "a plan"}},
      {"q1", {false, 0.5, "", "no confidence"}},
      {"q2", {true, 1.0, repeat("\xC3\xA9", 80), repeat("r", 160)}},
      {"q4", {true, 0.25, "", ""}},
      {"q5", {true, 0.8, "Pay rent dneirf", "asks for money"}},
  };
  EXPECT_EQ(readings, expected);
}

TEST_F(OnDevice, OnlyTheFirstSixtyQueriesAreWritten) {
  // The script copies its input until end of file, so it finishes only once the client closes that
  // input. The probe sends nothing and leaves the file empty; the ask then overwrites it.
  helper(AVAILABLE + "\ncat > '" + marker("requests") + "'");
  std::vector<Query> many = queries(75);
  // Gives two of the queries optional members, so the comparison also covers context and sender on
  // the way to the helper.
  many[3].context = {{"earlier", core::Direction::Outbound, {}}};
  many[4].who = "Sam";
  EXPECT_TRUE(ask(many, 10.0, setup_).empty());
  std::string expected;
  for (std::size_t i = 0; i < MAX_PER_SCAN; ++i) expected += wire_line(many[i], util::Zone::machine());
  EXPECT_EQ(box_.read("requests"), expected);
}

TEST_F(OnDevice, AHelperThatHangsIsKilledWhenTheBudgetRunsOut) {
  helper(FIRST_REQUEST + R"(
for id in q0 q1 q2; do echo "{\"id\": \"$id\", \"schedulable\": true}"; done
sleep 30 &
echo $! > ')" +
         marker("sleeper") + R"('
wait)");
  // Probing beforehand keeps its cost out of the time measured below.
  ASSERT_TRUE(available(setup_));
  const auto start = Clock::now();
  const auto readings = ask(queries(5), 1.0, setup_);
  EXPECT_LT(Clock::now() - start, 2s);
  // Answers that arrived before the kill are kept, though the helper never finished.
  EXPECT_EQ(readings.size(), 3U);
  for (const char* id : {"q0", "q1", "q2"}) EXPECT_TRUE(readings.contains(id)) << id;
  const std::string sleeper = box_.read("sleeper");
  ASSERT_FALSE(sleeper.empty());
  EXPECT_TRUE(
      testing::ends_soon(static_cast<pid_t>(std::stol(sleeper))));  // what the helper started dies too
}

TEST_F(OnDevice, MisbehavingHelpersNeverHoldThePassBeyondItsBudget) {
  struct Case {
    const char* why;
    std::string script;  // runs after the availability line
    std::size_t readings;
  };
  const std::string one = R"(echo '{"id": "q0", "schedulable": true}')";
  // In the garbage case only q3 counts: q1 lacks schedulable, another object lacks an id, and the
  // q2 line has text after its JSON. In the last case the sleeping child inherits the output pipe,
  // so waiting for end of file would take 30 seconds even though the helper itself has exited.
  const std::vector<Case> cases{
      {"crashes after one answer", one + "\nkill -9 $$", 1},
      {"mixes garbage with answers",
       R"(echo 'not json'; echo '[1, 2]'; echo '{"id": "q1"}'; echo '{"schedulable": true}'
printf '\377\376\n'; echo '{"id": "q2", "schedulable": true} trailing'
echo '{"id": "q3", "schedulable": false, "confidence": 0.8}'
exec cat > /dev/null)",
       1},
      {"floods its output without a newline", one + "\nexec cat /dev/zero", 1},
      {"floods its output with lines of garbage", one + "\nexec yes garbage", 1},
      {"exits without reading its input", one, 1},
      {"neither reads nor answers", "exec sleep 30", 0},
      {"leaves a child holding its output", one + "\nsleep 30 &", 1},
  };
  // Large requests, so a helper that stops reading fills the pipe and blocks the feeder.
  const std::vector<Query> big = queries(MAX_PER_SCAN, repeat("\xC3\xA9", 1500));
  for (const auto& c : cases) {
    detail::forget_availability();
    helper(FIRST_REQUEST + c.script);
    ASSERT_TRUE(available(setup_)) << c.why;
    const auto start = Clock::now();
    const auto readings = ask(big, 1.0, setup_);
    EXPECT_LT(Clock::now() - start, 2s) << c.why;
    EXPECT_EQ(readings.size(), c.readings) << c.why;
  }
}

TEST_F(OnDevice, AHelperThatHangsBeforeSayingWhetherItCanWorkCostsOnlyTheBudget) {
  helper("exec sleep 30");
  // One step may spend 1.0 seconds on the ask and 0.5 on the probe, which leaves the 3 second
  // limit ample slack.
  for (const char* step : {"first ask", "second ask: the cut-short probe was not remembered"}) {
    const auto start = Clock::now();
    EXPECT_TRUE(ask(queries(3), 1.0, setup_).empty()) << step;
    EXPECT_FALSE(available_within(0.5, setup_)) << step;
    EXPECT_LT(Clock::now() - start, 3s) << step;
  }
  // A helper that answers later is still found, since no answer was kept.
  helper(AVAILABLE);
  // Would fail if either cut-short probe had been stored as unavailable, as nothing is forgotten
  // in between.
  EXPECT_TRUE(available_within(5.0, setup_));
}

TEST_F(OnDevice, AWellBehavedHelperAnswersEveryQueryWellWithinTheBudget) {
  helper(AVAILABLE + "\n" + ANSWER_EACH);
  const auto readings = ask(queries(MAX_PER_SCAN), 30.0, setup_);
  ASSERT_EQ(readings.size(), MAX_PER_SCAN);
  // The script builds the title from the id it was sent, so this also shows that each answer is
  // filed under its own query.
  EXPECT_EQ(readings.at("q7"), (ModelRead{true, 0.9, "T q7", "r"}));
}

}  // namespace
}  // namespace ferrowin::judgement
