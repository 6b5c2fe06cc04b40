// The second reading end to end: the real ferrowin, the real ferrowin-judge beside it, and a fake
// local model server on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/generators/chatdb_builder.hpp"
#include "tests/support/fake_model.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelServer;
using ::testing::HasSubstr;
using testing::ModelReply;
using testing::Sandbox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One review row as these tests compare it. The defaulted equality takes certainty exactly, so two
// runs match only when they compute the same number, with no tolerance.
struct Row {
  double certainty = 0;
  std::string title;
  std::string why;
  friend bool operator==(const Row&, const Row&) = default;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.certainty << " \"" << row.title << "\" " << row.why;
}

class SecondReading : public ::testing::Test {
 protected:
  Sandbox sandbox;
  FakeModelServer server;

  // Each text from its own person, an hour ago.
  void message_db(const std::vector<std::string>& texts) {
    bench::ChatDbBuilder db(sandbox.path("chat.db"));
    const auto sent = util::now_utc() - std::chrono::hours(1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The index becomes the last digit, so up to ten texts get distinct numbers of equal length,
      // and with them a handle and a chat each. Separate chats keep one text from being context
      // for another.
      const std::string number = "+1555123000" + std::to_string(i);
      auto handle = db.add_handle(number);
      auto chat = db.add_chat(number, std::nullopt, bench::DIRECT_STYLE, {handle});
      bench::MessageSpec m;
      // Guids follow the order of the texts: the first is m0, the second m1. The tests look rows
      // up by these keys, so reordering a list changes what they check.
      m.guid = "m" + std::to_string(i);
      m.text = texts[i];
      m.date = bench::apple_nanos_of_unix_micros(sent.unix_micros());
      m.handle_id = handle;
      m.chats = {chat};
      db.add_message(m);
    }
    db.close();
  }

  // Settings keeping every store in `name`/ under the sandbox.
  std::string config(const std::string& name, const std::string& extra = "") {
    const fs::path dir = sandbox.path(name);
    return sandbox
        .write(name + "/config.toml",
               "[source]\ndb_path = \"" + sandbox.path("chat.db").string() + "\"\nqueue_path = \"" +
                   (dir / "review.db").string() + "\"\nstate_path = \"" + (dir / "state.db").string() +
                   "\"\nlearn_path = \"" + (dir / "learned.db").string() + "\"\n" + extra)
        .string();
  }

  util::ProcessResult ferrowin(const std::string& binary, std::vector<std::string> args,
                               const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // The first of two settings of one name is the one a program reads, so `extra_env` goes first.
    std::vector<std::string> env = extra_env;
    for (std::string usual :
         {"HOME=" + sandbox.root().string(), std::string("TZ=UTC"), std::string("PATH=/usr/bin:/bin"),
          "XDG_DATA_HOME=" + sandbox.path("data").string(), "FERROWIN_MODEL_URL=" + server.url()})
      env.push_back(std::move(usual));
    return util::run_process(argv, 60s, {}, testing::with_test_clock(std::move(env)));
  }

  // Call this after a scan has finished, since the open is read-only and the queue has to be
  // there. The key is the guid alone, which is enough with one source; a repeated guid would
  // overwrite the earlier row.
  std::map<std::string, Row> rows(const std::string& name) {
    auto db = util::Db::open(sandbox.path(name + "/review.db").string(), util::Db::Mode::ReadOnly);
    auto stmt = db.prepare("SELECT guid, certainty, title, why FROM review");
    std::map<std::string, Row> out;
    while (stmt.step()) out[stmt.text(0)] = Row{stmt.real(1), stmt.text(2), stmt.text(3)};
    return out;
  }
};

const std::string LUNCH = "Are you free for lunch tomorrow at 12:30?";  // the rules are sure of it
// Near the line, kept: three days ahead on any day, as a plan for the next day reads as more certain.
const std::string DINNER = "dinner " + testing::weekday_ahead(3) + "?";
const std::string WORKS = "tomorrow works";  // near the line, left out

// The model's answers: a real plan for the dinner, nothing to schedule for the reply.
ModelReply by_text(const nlohmann::json& chat) {
  const std::string prompt = chat["messages"][1]["content"];
  if (prompt.find("\n" + WORKS + "\n") != std::string::npos)
    return ModelReply::verdict(
        {{"reason", "a reply"}, {"schedulable", false}, {"confidence", 90}, {"title", ""}});
  return ModelReply::verdict(testing::default_verdict());
}

TEST_F(SecondReading, AScanWithTheModelChangesABorderlineItemsCertaintyAndTitle) {
  message_db({LUNCH, DINNER, WORKS});
  server.answer(by_text);
  const auto off = ferrowin(FERROWIN_BIN, {"--config", config("off"), "scan"}, {"FERROWIN_NO_MODEL=1"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  // The server is running and its URL was passed along, so an empty list shows that the setting
  // kept the scan from asking. This has to come before the second run, which adds chats.
  EXPECT_TRUE(server.chats().empty());
  const auto on = ferrowin(FERROWIN_BIN, {"--config", config("on"), "scan"});
  ASSERT_EQ(on.exit_code, 0) << on.err;

  const auto without = rows("off");
  const auto with = rows("on");
  ASSERT_EQ(without.size(), 2u);
  ASSERT_EQ(with.size(), 2u);
  EXPECT_FALSE(with.contains("m2"));  // the model said no and the rules were unsure: still left out
  // The lunch row must match in full, certainty included: an item the rules are sure of isn't
  // changed by the model.
  EXPECT_EQ(with.at("m0"), without.at("m0"));
  const Row& dinner = with.at("m1");
  EXPECT_GT(dinner.certainty, without.at("m1").certainty);
  // The rules leave the title empty, so the one checked next can come only from the model's
  // verdict.
  EXPECT_EQ(without.at("m1").title, "");
  EXPECT_EQ(dinner.title, "Dinner with Sam");
  EXPECT_THAT(dinner.why, HasSubstr("the on-device model reads it as a real plan (a dinner plan)"));

  // Asked about the two borderline messages only, each as its own prompt.
  const auto chats = server.chats();
  ASSERT_EQ(chats.size(), 2u);
  for (const auto& chat : chats) {
    const std::string prompt = chat["messages"][1]["content"];
    EXPECT_THAT(prompt, ::testing::StartsWith("TARGET message from "));
    EXPECT_THAT(prompt, ::testing::Not(HasSubstr(LUNCH)));
    EXPECT_EQ(chat["messages"].size(), 2u);
  }
}

TEST_F(SecondReading, WithoutAServerTheRulesAnswerAloneWithoutWaiting) {
  message_db({LUNCH, DINNER, WORKS});
  const auto started = Clock::now();
  const auto off = ferrowin(FERROWIN_BIN, {"--config", config("off"), "scan"}, {"FERROWIN_NO_MODEL=1"});
  const auto alone = Clock::now() - started;
  ASSERT_EQ(off.exit_code, 0) << off.err;

  FakeModelServer hung;
  hung.stall_list(60s);  // takes the connection and never lists its models
  FakeModelServer stopped;
  const std::string stopped_url = stopped.url();
  stopped.stop();
  for (const auto& [name, url] : {std::pair{"stopped", stopped_url}, std::pair{"hung", hung.url()}}) {
    const auto start = Clock::now();
    const auto run =
        ferrowin(FERROWIN_BIN, {"--config", config(name), "scan"}, {"FERROWIN_MODEL_URL=" + url});
    const auto took = Clock::now() - start;
    ASSERT_EQ(run.exit_code, 0) << name << run.err;
    EXPECT_EQ(run.out, off.out) << name;
    EXPECT_EQ(rows(name), rows("off")) << name;
    // No more than the helper's 1.5 s for the model list, and some room for a busy machine.
    EXPECT_LT(took, alone + 1500ms + 1500ms) << name;
  }
}

TEST_F(SecondReading, CheckSaysWhetherTheModelCanBeUsedAndWhy) {
  message_db({LUNCH});
  // The program alone, with no helper beside it.
  const fs::path lone = sandbox.path("bin/ferrowin");
  fs::create_directories(lone.parent_path());
  fs::copy_file(FERROWIN_BIN, lone);
  fs::permissions(lone, fs::perms::owner_all);
  FakeModelServer stopped;
  const std::string stopped_url = stopped.url();
  stopped.stop();
  const std::string helper = fs::canonical(JUDGE_BIN).string();
  const std::string label = "On-device model     ";
  struct Case {
    const char* why;
    std::string binary;
    std::vector<std::string> env;
    std::string extra_settings;
    std::string block;
  };
  const std::vector<Case> cases{
      {"a server with a model", FERROWIN_BIN, {}, "", label + helper + "\n  Available\n"},
      {"no server",
       FERROWIN_BIN,
       {"FERROWIN_MODEL_URL=" + stopped_url},
       "",
       label + helper + "\n  NOT AVAILABLE — No local model server answers at " + stopped_url +
           "; start Ollama or llama-server, or set FERROWIN_MODEL_URL\n"},
      {"switched off by the environment",
       FERROWIN_BIN,
       {"FERROWIN_NO_MODEL=1"},
       "",
       label + "off\n  switched off by FERROWIN_NO_MODEL\n"},
      {"switched off in the settings",
       FERROWIN_BIN,
       {},
       "\n[decide]\non_device_model = false\n",
       label + "off\n  switched off by on_device_model = false under [decide] in config.toml\n"},
      {"no helper beside the program",
       lone.string(),
       {},
       "",
       label +
           "not found\n  NOT FOUND — no ferrowin-judge beside ferrowin; set FERROWIN_JUDGE to where it is\n"},
      {"the helper named",
       lone.string(),
       {"FERROWIN_JUDGE=" + helper},
       "",
       label + helper + "\n  Available\n"},
  };
  for (const auto& c : cases) {
    const auto run = ferrowin(c.binary, {"--config", config("check", c.extra_settings), "check"}, c.env);
    EXPECT_EQ(run.exit_code, 0) << c.why << run.err;
    EXPECT_THAT(run.out, ::testing::EndsWith(c.block)) << c.why;
  }
}

}  // namespace
}  // namespace ferrowin
