// The ferrowin-judge program as the application runs it: the real binary, its standard streams, and
// a fake model server on loopback speaking the OpenAI-compatible API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_model.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::FakeModelServer;
using ::testing::HasSubstr;
using testing::ModelReply;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The session instructions, word for word.
const std::string INSTRUCTIONS =
    "You read one message from a person's texts or email and decide whether it belongs on their calendar or "
    "to-do "
    "list.\n\nSchedulable: a specific upcoming plan, meeting, appointment, class, shift, event invitation, "
    "deadline, bill or payment due, or something someone promised to do by a certain time.\n\nNot "
    "schedulable: "
    "things that already happened, jokes and banter, a day mentioned in passing, general routines, questions "
    "already answered, advertising, delivery notices, verification codes, and news.\n\nUse the surrounding "
    "conversation to understand the TARGET message, but judge only the TARGET message.";

// A closing newline adds no empty last line: "a\nb\n" gives two lines and an empty text gives
// none. Blank lines in between are kept, so a stray one in the output would change the counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class JudgeBinary : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  // The order matters: with no FERROWIN_MODEL set, the program is expected to take the first name
  // listed.
  FakeModelServer server{{"fake-model", "other-model"}};

  // Builds the complete environment for a run, with the half-second model limit that keeps the
  // stalled cases short.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    // A setting in `extra` replaces the usual one of that name.
    std::vector<std::string> out = extra;
    for (const std::string& usual :
         {std::string("PATH=/usr/bin:/bin"), "HOME=" + sandbox.root().string(),
          "FERROWIN_MODEL_URL=" + server.url(), std::string("FERROWIN_MODEL_TIMEOUT=0.5")}) {
      // The name keeps its '=', so only the same setting is replaced. An extra HOMEPAGE=x does not
      // push out HOME, and FERROWIN_MODEL=x leaves FERROWIN_MODEL_URL in place.
      const std::string name = usual.substr(0, usual.find('=') + 1);
      if (std::none_of(extra.begin(), extra.end(), [&](const std::string& e) { return e.starts_with(name); }))
        out.push_back(usual);
    }
    return out;
  }

  // Runs the program once over the whole input. The 30 seconds bound the entire run, not a single
  // answer.
  util::ProcessResult judge(const std::string& input, const std::vector<std::string>& extra = {}) const {
    return util::run_process({JUDGE_BIN}, 30s, input, env(extra));
  }

  // The availability line of a run with no input.
  json availability(const std::vector<std::string>& extra = {}) const {
    // Checks with EXPECT because a function that returns a value cannot use ASSERT. The caller
    // still gets something to compare: null when there was no line, or a discarded value when the
    // line was not JSON.
    const auto run = judge("", extra);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    EXPECT_EQ(lines.size(), 1u) << run.out;
    return lines.empty() ? json() : json::parse(lines[0], nullptr, false);
  }
};

// dump() escapes any line break inside the text, so a request stays on one line, as the
// line-by-line input needs.
std::string request(const std::string& id, const std::string& text) {
  return json{{"id", id}, {"text", text}}.dump() + "\n";
}

TEST_F(JudgeBinary, AvailableWithNoInputIsOneLineAndExitZero) {
  const auto run = judge("");
  EXPECT_EQ(run.exit_code, 0);
  // Compared as exact bytes, including the lack of spaces and the single newline at the end.
  EXPECT_EQ(run.out, "{\"available\":true}\n");
  EXPECT_EQ(run.err, "");
  // Availability is settled from the model list alone; no chat is spent on finding out.
  EXPECT_EQ(server.lists(), 1);
  EXPECT_TRUE(server.chats().empty());
}

TEST_F(JudgeBinary, AnswersEachDecodableRequestInOrderAsTheModelDid) {
  // One request: the id sent, what the fake model replies, and what the program must print. An
  // empty `reading` means that an error line is expected instead.
  struct Case {
    const char* id;
    ModelReply reply;
    std::optional<ordered_json> reading;  // the reading line's members after the id, or
    const char* error = "";               // a part of the error line's text
  };
  // Starts from the default verdict and applies the changes; a null removes the member. So
  // {"confidence": null} sends a verdict with no confidence at all, not one whose confidence is
  // null.
  auto verdict = [](json changes) {
    json v = testing::default_verdict();
    for (auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        v.erase(key);
      } else {
        v[key] = value;
      }
    }
    return ModelReply::verdict(v);
  };
  // Confidence is taken as json so that the table can give both 0.85 and a plain 1 or 0.
  auto reading = [](bool schedulable, json confidence, std::string title, std::string reason) {
    return ordered_json{
        {"schedulable", schedulable}, {"confidence", confidence}, {"title", title}, {"reason", reason}};
  };
  // Confidence comes in as 0 to 100 and goes out as 0 to 1: 85 gives 0.85, 130 is held to 1 and -5
  // to 0. Text, a missing value and a fraction such as 0.9 all give 0.5, while 85.0 counts as
  // whole and gives 0.85. A missing title or reason becomes empty text, but a missing or
  // non-boolean `schedulable` is an error.
  const std::vector<Case> cases{
      {"plain", verdict({{"confidence", 85}}), reading(true, 0.85, "Dinner with Sam", "a dinner plan")},
      {"over", verdict({{"confidence", 130}}), reading(true, 1, "Dinner with Sam", "a dinner plan")},
      {"under", verdict({{"confidence", -5}}), reading(true, 0, "Dinner with Sam", "a dinner plan")},
      {"words", verdict({{"confidence", "high"}}), reading(true, 0.5, "Dinner with Sam", "a dinner plan")},
      {"fraction", verdict({{"confidence", 0.9}}), reading(true, 0.5, "Dinner with Sam", "a dinner plan")},
      {"whole-real", verdict({{"confidence", 85.0}}),
       reading(true, 0.85, "Dinner with Sam", "a dinner plan")},
      {"no-confidence", verdict({{"confidence", nullptr}}),
       reading(true, 0.5, "Dinner with Sam", "a dinner plan")},
      {"bare", ModelReply::content(R"({"schedulable": false, "confidence": 20})"),
       reading(false, 0.2, "", "")},
      {"no-schedulable", verdict({{"schedulable", nullptr}}), std::nullopt, "schedulable"},
      {"schedulable-text", verdict({{"schedulable", "yes"}}), std::nullopt, "schedulable"},
      {"refused", ModelReply::refusal("I can't help with that."), std::nullopt,
       "refused: I can't help with that."},
      {"prose", ModelReply::content("Sure! That sounds like a plan."), std::nullopt, "not a JSON object"},
      {"server-error", ModelReply::error(500, R"({"error":{"message":"model crashed"}})"), std::nullopt,
       "HTTP 500: model crashed"},
      {"stall", ModelReply::stalled(30s, verdict({})), std::nullopt, "did not answer within 0.5 seconds"},
      {"closed", ModelReply::close_midway(), std::nullopt, "failed"},
  };
  server.answer([&cases](const json& chat) {
    // Message 0 holds the instructions and message 1 the prompt, which contains the request's
    // text.
    const std::string prompt = chat["messages"][1]["content"];
    for (const auto& c : cases) {
      // The newline marks the end of the id, so an id that merely begins another one would not
      // match it.
      if (prompt.find(std::string("case ") + c.id + "\n") != std::string::npos) return c.reply;
    }
    return ModelReply::error(404, "no such case");
  });

  // Lines that are skipped without an answer sit between the requests.
  const std::vector<std::string> skipped{
      "{}",
      "not json",
      "",
      R"({"id": "x"})",
      R"({"text": "t"})",
      R"({"id": 3, "text": "t"})",
      R"({"id": "x", "text": 5})",
      R"({"id": "x", "text": "t", "who": 7})",
      R"({"id": "x", "text": "t", "context": {"from": "me", "text": "a"}})",
      R"({"id": "x", "text": "t", "context": [{"from": "me"}]})",
      R"(["id", "text"])",
  };
  std::string input;
  // There are 15 cases and 11 skipped lines, so going round with the remainder uses each skipped
  // line at least once and the first four twice. Any answer to one of them would shift the lines
  // checked below.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    input += skipped[i % skipped.size()] + "\n";
    input += request(cases[i].id, std::string("case ") + cases[i].id);
  }
  // A repeated id is not an error and is not answered from memory: each copy gets its own line and
  // its own chat.
  input += request("plain", "case plain") + request("plain", "case plain");  // the same id twice
  const auto started = Clock::now();
  const auto run = judge(input);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");

  const auto lines = lines_of(run.out);
  // One availability line, 15 cases and the two repeats make 18. This must be an ASSERT, since the
  // loop below indexes the lines by position.
  ASSERT_EQ(lines.size(), 1 + cases.size() + 2) << run.out;
  EXPECT_EQ(lines[0], R"({"available":true})");
  for (std::size_t i = 0; i < cases.size() + 2; ++i) {
    // The last two answers belong to the repeats of "plain", which is cases[0].
    const Case& c = i < cases.size() ? cases[i] : cases[0];
    const std::string& line = lines[i + 1];
    const ordered_json answer = ordered_json::parse(line, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << line;
    // ordered_json keeps the members as they were printed, so writing it out again gives the same
    // text only if the line had no extra spaces. Plain json would sort the members and break the
    // comparison.
    EXPECT_EQ(answer.dump(), line) << "compact JSON";
    EXPECT_EQ(answer["id"], c.id) << line;
    if (c.reading) {
      ordered_json want{{"id", c.id}};
      want.update(*c.reading);
      // Both sides are turned into plain json, which sorts the members, so their order does not
      // matter here; numbers compare by value, so 1 equals 1.0.
      EXPECT_EQ(json(answer), json(want)) << c.id;
    } else {
      // Just the id and the error: a failed request must not carry part of a reading as well.
      ASSERT_EQ(answer.size(), 2u) << line;
      EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(c.error)) << c.id;
    }
  }
  // One chat for each valid request, so a refusal, an HTTP 500, a stall or a dropped connection is
  // not tried again.
  EXPECT_EQ(server.chats().size(), cases.size() + 2);
  // The stalled reply would take 30 seconds; with the limit of 0.5 the whole run stays far below
  // 10.
  EXPECT_LT(Clock::now() - started, 10s) << "the stalled answer is given up after its time limit";
}

TEST_F(JudgeBinary, AsksTheModelFreshEachTimeWithTheInstructionsPromptAndSchema) {
  // Carries every member that the prompt below uses, plus an unknown one, `extra`, which must not
  // cause the line to be skipped.
  const std::string example =
      R"({"id": "q1", "text": "dinner friday?", "sent": "Wed Mar 5, 3:07 PM", "from": "them", "who": "Sam", )"
      R"("date": "Fri Mar 7", "extra": [1, 2]})";
  const auto run = judge(example + "\n" + request("q2", "second"));
  // The availability line and two answers.
  ASSERT_EQ(lines_of(run.out).size(), 3u) << run.out;

  const auto chats = server.chats();
  ASSERT_EQ(chats.size(), 2u);
  for (const json& chat : chats) {
    EXPECT_EQ(chat["model"], "fake-model");  // the first one listed
    EXPECT_EQ(chat["temperature"], 0);
    // Two messages in the second chat as well, so the first request and its answer are not sent
    // along with it.
    ASSERT_EQ(chat["messages"].size(), 2u) << "no history is carried";
    EXPECT_EQ(chat["messages"][0], (json{{"role", "system"}, {"content", INSTRUCTIONS}}));
    EXPECT_EQ(chat["messages"][1]["role"], "user");
    const json& format = chat["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    EXPECT_EQ(format["json_schema"]["name"], "Verdict");
    EXPECT_EQ(format["json_schema"]["strict"], true);
    const json& properties = format["json_schema"]["schema"]["properties"];
    EXPECT_EQ(properties["reason"]["description"],
              "One short phrase, under 12 words, saying what the TARGET message is really about");
    EXPECT_EQ(
        properties["schedulable"]["description"],
        "true only if the TARGET message is about a specific upcoming event, plan, meeting, appointment, "
        "deadline, payment or promise that this person should put on their calendar or to-do list");
    EXPECT_EQ(properties["confidence"]["description"], "How sure you are of that answer, from 0 to 100");
    EXPECT_EQ(properties["title"]["description"],
              "If schedulable, a calendar title of 2 to 6 words naming the thing and the other person, like "
              "'Dinner "
              "with Jess' or 'Send invoice to Mark'. Otherwise empty.");
    EXPECT_EQ(properties["schedulable"]["type"], "boolean");
    // Arrays compare in order, so this fixes the order of the names as well as the set.
    EXPECT_EQ(format["json_schema"]["schema"]["required"],
              json({"reason", "schedulable", "confidence", "title"}));
  }
  // The prompt as built, then the schema for the model to read.
  const std::string user = chats[0]["messages"][1]["content"];
  // With no `context` in the request, the prompt goes straight from the sender and time to the
  // quoted text and then the date.
  const std::string prompt =
      "TARGET message from Sam, sent Wed Mar 5, 3:07 PM:\n\"\"\"\ndinner friday?\n\"\"\"\n\n"
      "The date it seems to refer to: Fri Mar 7\n";
  // Only the beginning is compared, because the schema text follows in the same message; the next
  // check looks for it in what is left.
  EXPECT_EQ(user.substr(0, prompt.size()), prompt);
  EXPECT_THAT(user.substr(prompt.size()), HasSubstr("How sure you are of that answer, from 0 to 100"));
}

TEST_F(JudgeBinary, AServerWithoutSchemaOutputIsAskedForPlainJson) {
  server.refuse_json_schema();
  const auto run = judge(request("a", "one") + request("b", "two"));
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // lines[0] is the availability line, so the two answers are at 1 and 2.
  for (const std::string& line : {lines[1], lines[2]}) EXPECT_THAT(line, HasSubstr(R"("schedulable":true)"));
  std::vector<std::string> formats;
  // Three chats for two requests: the first is refused and asked again in the other format, and
  // the second goes straight to that format.
  for (const json& chat : server.chats()) {
    formats.push_back(chat["response_format"]["type"]);
    // The schema is also written into the prompt, so the model still sees the 0 to 100 scale when
    // the server does not enforce a format.
    EXPECT_THAT(chat["messages"][1]["content"].get<std::string>(), HasSubstr("from 0 to 100"));
  }
  // Refused once; from then on plain JSON at once.
  EXPECT_EQ(formats, (std::vector<std::string>{"json_schema", "json_object", "json_object"}));
}

TEST_F(JudgeBinary, SaysWhyTheModelCannotBeUsed) {
  FakeModelServer empty{{}};
  FakeModelServer tagged{{"llama3.2:latest"}};
  FakeModelServer listless;
  listless.list_reply(404, "404 page not found");
  FakeModelServer chatty;
  chatty.list_reply(200, "hello");
  FakeModelServer gone;
  // The address is taken while the server is up; once it has stopped, nothing listens on that
  // port.
  const std::string gone_url = gone.url();
  gone.stop();
  // With `text` set, the whole reason must match; with `parts`, each must occur in it. With
  // neither, the model is expected to be available.
  struct Case {
    const char* why;
    std::vector<std::string> env;
    std::optional<std::string> text;   // the whole `why`, or
    std::vector<std::string> parts{};  // parts of it; neither: available
  };
  const std::vector<Case> cases{
      {"nothing listening",
       {"FERROWIN_MODEL_URL=" + gone_url},
       "No local model server answers at " + gone_url +
           "; start Ollama or llama-server, or set FERROWIN_MODEL_URL"},
      {"no models", {"FERROWIN_MODEL_URL=" + empty.url()}, std::nullopt, {"has no models", "ollama pull"}},
      {"a named model it lacks",
       {"FERROWIN_MODEL=llama3.2"},
       std::nullopt,
       {"no model named llama3.2", "fake-model, other-model"}},
      {"a named model it has", {"FERROWIN_MODEL=other-model"}, std::nullopt},
      {"a name without Ollama's tag",
       {"FERROWIN_MODEL_URL=" + tagged.url(), "FERROWIN_MODEL=llama3.2"},
       std::nullopt},
      {"localhost by name",
       {"FERROWIN_MODEL_URL=http://localhost:" + std::to_string(server.port()) + "/v1/"},
       std::nullopt},
      {"the server's root instead of its API",
       {"FERROWIN_MODEL_URL=" + listless.url()},
       std::nullopt,
       {"did not list its models (HTTP 404)", "/v1"}},
      {"something that is not a model list",
       {"FERROWIN_MODEL_URL=" + chatty.url()},
       std::nullopt,
       {"its answer is not a model list"}},
      {"another machine",
       {"FERROWIN_MODEL_URL=http://10.1.2.3:11434/v1"},
       std::nullopt,
       {"names 10.1.2.3, which is not this machine", "FERROWIN_MODEL_REMOTE=1"}},
      {"another machine behind a user name",
       {"FERROWIN_MODEL_URL=http://127.0.0.1@10.1.2.3/v1", "FERROWIN_MODEL_REMOTE=yes"},
       std::nullopt,
       {"names 10.1.2.3"}},
      {"not a web address",
       {"FERROWIN_MODEL_URL=file:///etc/passwd"},
       std::nullopt,
       {"is not an http:// or https:// address"}},
      {"an unreadable time limit",
       {"FERROWIN_MODEL_TIMEOUT=soon"},
       std::nullopt,
       {"FERROWIN_MODEL_TIMEOUT must be a number of seconds above 0, not \"soon\""}},
  };
  // Each case is a fresh run of the program with no input, so nothing carries over from one
  // environment to the next.
  for (const auto& c : cases) {
    const json line = availability(c.env);
    if (!c.text && c.parts.empty()) {
      EXPECT_EQ(line, (json{{"available", true}})) << c.why;
      continue;
    }
    EXPECT_EQ(line["available"], false) << c.why;
    // Ends the test at the first case without a textual reason, because the checks below read
    // `why` as a string.
    ASSERT_TRUE(line.contains("why") && line["why"].is_string()) << c.why;
    if (c.text) {
      EXPECT_EQ(line["why"], *c.text) << c.why;
    }
    for (const auto& part : c.parts) EXPECT_THAT(line["why"].get<std::string>(), HasSubstr(part)) << c.why;
  }
  // A reply that is not a model list is final: the server was asked once and not again.
  EXPECT_EQ(chatty.lists(), 1);
}

TEST_F(JudgeBinary, UnavailableEndsAtOnceWithoutReadingInputEvenFromAStalledServer) {
  server.stall_list(20s);
  util::SpawnOptions options;
  // The usual settings, spelled out because this test spawns the program directly instead of going
  // through judge().
  options.env = env();
  // run_process would wait for the end by itself. With the child in hand and its input open, a
  // program that waited for the end of its input would still be running at the deadline.
  util::Child child = util::Child::spawn({JUDGE_BIN}, options);  // its input stays open
  const auto started = Clock::now();
  const auto line = child.read_line(started + 10s);
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line)["available"], false);
  // A server that accepts the connection but stays silent is reported with the same words as one
  // that is not there.
  EXPECT_THAT(*line, HasSubstr("No local model server answers at " + server.url()));
  // The bounded wait comes first, so a program that hangs is noted as a failure at the deadline.
  // The exit code is then expected to be 0: an unavailable model is an answer, not a crash.
  EXPECT_TRUE(child.wait_until(started + 10s));
  EXPECT_EQ(child.wait(), 0);
  // The list is given 1.5 s; well under the 20 s the server would take.
  EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace ferrowin
