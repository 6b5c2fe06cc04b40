#include "core/config.hpp"

#include <gtest/gtest.h>

#include "tests/support/sandbox.hpp"

namespace ferrowin::core {
namespace {

using testing::Sandbox;
using testing::ScopedEnv;

class ConfigTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  ScopedEnv home{"HOME", sandbox.root().c_str()};
  ScopedEnv xdg{"XDG_DATA_HOME", nullptr};

  Config load(const std::string& toml) { return Config::load(sandbox.write("config.toml", toml)); }
};

TEST_F(ConfigTest, MissingFileGivesEveryDefault) {
  Config c = Config::load(sandbox.path("absent.toml"));
  auto app = sandbox.root() / ".local/share/ferrowin";
  EXPECT_EQ(c.db_path, sandbox.root() / "Library/Messages/chat.db");
  EXPECT_EQ(c.state_path, app / "state.db");
  EXPECT_EQ(c.queue_path, app / "review.db");
  EXPECT_EQ(c.learn_path, app / "learned.db");
  EXPECT_EQ(c.accounts_path, app / "accounts.json");
  EXPECT_EQ(c.canvas_task_list, "Varnet");
  EXPECT_EQ(c.lookback_days, 30);
  EXPECT_EQ(c.auto_check_seconds, 300);
  EXPECT_EQ(c.batch_limit, 5000);
  EXPECT_EQ(c.calendar_target, "auto");
  EXPECT_DOUBLE_EQ(c.model_budget_seconds, 45.0);
  EXPECT_TRUE(c.on_device_model);
  EXPECT_EQ(c.grace_days, 1);
  EXPECT_FALSE(c.canvas_feed);
  EXPECT_EQ(c.scope_fingerprint(),
            "groups=1|outbound=1|undated=0|imessage=1|gmail=1|canvas=1|mailsent=0|mailundated=0|lookback=30|"
            "include=|exclude=");
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("absent.toml")));
}

TEST_F(ConfigTest, AppFolderFollowsXdgDataHome) {
  ScopedEnv data("XDG_DATA_HOME", (sandbox.root() / "data").c_str());
  EXPECT_EQ(DEFAULT_QUEUE(), sandbox.root() / "data/ferrowin/review.db");
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(DEFAULT_QUEUE(), sandbox.root() / ".local/share/ferrowin/review.db");
}

TEST_F(ConfigTest, ReadsEveryTableAndExpandsHome) {
  Config c = load(R"(
[source]
db_path = "~/Messages/chat.db"
canvas_feed = ""
canvas_task_list = ""
whatsapp_export = "~/exports/wa"
display_name = "Sam"
[scope]
include = ["+15551234567", "chat42"]
include_groups = false
lookback_days = "14"
read_gmail = 0
mail_include_sent = "yes"
[run]
auto_check_seconds = 60.9
batch_limit = true
calendar_target = "me@example.com"
[connect]
google_client_id = "id-from-file"
telegram_api_id = "12345"
[decide]
model_budget_seconds = 10
on_device_model = []
[other]
anything = "kept"
)");
  EXPECT_EQ(c.db_path, sandbox.root() / "Messages/chat.db");
  EXPECT_FALSE(c.canvas_feed);              // empty counts as absent
  EXPECT_EQ(c.canvas_task_list, "Varnet");  // empty takes the default
  EXPECT_EQ(c.whatsapp_export, sandbox.root() / "exports/wa");
  EXPECT_EQ(c.display_name, "Sam");
  EXPECT_EQ(c.include, (std::vector<std::string>{"+15551234567", "chat42"}));
  EXPECT_FALSE(c.include_groups);
  EXPECT_EQ(c.lookback_days, 14);
  EXPECT_FALSE(c.read_gmail);
  EXPECT_TRUE(c.mail_include_sent);
  EXPECT_EQ(c.auto_check_seconds, 60);
  EXPECT_EQ(c.batch_limit, 1);
  EXPECT_EQ(c.calendar_target, "me@example.com");
  EXPECT_EQ(c.google_client_id, "id-from-file");
  EXPECT_EQ(c.telegram_api_id, 12345);
  EXPECT_DOUBLE_EQ(c.model_budget_seconds, 10.0);
  EXPECT_FALSE(c.on_device_model);
  const std::string file = (sandbox.root() / "config.toml").string();
  EXPECT_EQ(c.warnings, std::vector<std::string>{file + ":24: unknown table [other] is ignored"});
}

TEST_F(ConfigTest, NamesWhatNothingReadsAndStillLoads) {
  const std::string file = (sandbox.root() / "config.toml").string();
  struct Case {
    std::string text;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {"[sorce]\ndb_path = \"/x\"\n",
       {file + ":1: unknown table [sorce] is ignored (did you mean [source]?)"}},
      {"[source]\nwhatsap_export = \"/x\"\ndisplay_name = \"Sam\"\n",
       {file + ":2: unknown key whatsap_export in [source] is ignored (did you mean whatsapp_export?)"}},
      {"lookback_days = 7\n[scope]\nlookback_days = 8\n",
       {file + ":1: unknown key lookback_days outside any table is ignored"}},
      {"[scope]\nzz = 1\n[zebra]\n[scope.deep]\n",
       {file + ":2: unknown key zz in [scope] is ignored", file + ":3: unknown table [zebra] is ignored",
        file + ":4: unknown key deep in [scope] is ignored"}},
      {"source.colour = \"red\"\n", {file + ":1: unknown key colour in [source] is ignored"}},
      {"[addons]\nsomething_new = true\n[decide]\non_device_model = false\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Config loaded;
    ASSERT_NO_THROW(loaded = load(c.text)) << c.text;
    EXPECT_EQ(loaded.warnings, c.warnings) << c.text;
  }
  EXPECT_EQ(load("[scope]\nlookback_days = 8\ntypo = 1\n").lookback_days, 8) << "known keys still apply";
  EXPECT_TRUE(Config::load(sandbox.path("absent.toml")).warnings.empty());
}

TEST_F(ConfigTest, ConnectValuesFallBackUnlessTheFileHasThem) {
  ConnectDefaults defaults{"built-id", "built-secret", 777, "built-hash"};
  Config c = Config::load(
      sandbox.write("c.toml", "[connect]\ngoogle_client_id = \"\"\ntelegram_api_hash = \"h\"\n"), defaults);
  EXPECT_EQ(c.google_client_id, "built-id");
  EXPECT_EQ(c.google_client_secret, "built-secret");
  EXPECT_EQ(c.telegram_api_id, 777);
  EXPECT_EQ(c.telegram_api_hash, "h");
}

TEST_F(ConfigTest, LookbackUnderRunIsIgnored) {
  EXPECT_EQ(load("[run]\nlookback_days = 7\n").lookback_days, 30);
}

// A broken file is reported in one line naming the file and line, and is never rewritten.
TEST_F(ConfigTest, BadFilesGiveOneClearLine) {
  struct Case {
    const char* text;
    const char* line;
    const char* mentions;
  };
  const Case cases[] = {
      {"[scope]\nlookback_days = \"soon\"\n", ":2: ", "lookback_days must be a whole number"},
      {"[scope]\n\nlookback_days = [1]\n", ":3: ", "lookback_days must be a whole number, not a list"},
      {"[scope]\ninclude = \"+1555\"\n", ":2: ", "include must be a list of text"},
      {"[decide]\nmodel_budget_seconds = \"fast\"\n", ":2: ", "model_budget_seconds must be a number"},
      {"[scope\ninclude_groups = false\n", ":1:", "not valid TOML"},
      {"[scope]\ninclude_groups = = false\n", ":2:", "not valid TOML"},
  };
  for (const auto& c : cases) {
    auto path = sandbox.write("bad.toml", c.text);
    try {
      Config::load(path);
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const ConfigError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(path.string() + c.line), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    }
    EXPECT_EQ(sandbox.read("bad.toml"), c.text);
  }
}

Signal message(std::optional<std::string> sender, std::optional<std::string> thread, bool group = false,
               Direction dir = Direction::Inbound, std::string source = "imessage") {
  Signal s;
  s.source = std::move(source);
  s.guid = "g";
  s.direction = dir;
  s.body = "hi";
  s.sender = std::move(sender);
  s.thread_id = std::move(thread);
  s.is_group = group;
  return s;
}

TEST_F(ConfigTest, ScopeTestsRunInOrder) {
  Config c;
  c.include = {"+1555", "chat-ok"};
  c.exclude = {"+1666"};
  c.include_groups = false;
  c.include_outbound = false;
  c.read_canvas = false;
  struct Case {
    Signal signal;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {message("+1555", "x"), std::nullopt},
      {message(std::nullopt, "chat-ok"), std::nullopt},
      {message("+1666", "chat-ok"), "thread"},  // exclude wins over include
      {message("+1777", "x"), "thread"},
      {message("+1555", "x", true), "groups"},
      {message("+1555", "x", true, Direction::Inbound, "gmail"), std::nullopt},  // group rule is for chats
      {message(std::nullopt, "chat-ok", false, Direction::Outbound), "outbound"},
      {message(std::nullopt, "chat-ok", false, Direction::Outbound, "gmail"), "sent_mail"},
      {message("+1555", "x", false, Direction::Inbound, "canvas"), "source_off"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.rejection(k.signal), k.reason) << to_json(k.signal).dump();
    EXPECT_EQ(c.allows(k.signal), !k.reason.has_value());
  }
  Config open;
  EXPECT_TRUE(open.allows(message(std::nullopt, std::nullopt)));  // empty include lets everything through
  EXPECT_TRUE(open.allows(message(std::nullopt, std::nullopt, false, Direction::Outbound)));
}

TEST_F(ConfigTest, ReadsAndUndatedFollowTheirSwitches) {
  Config c;
  c.read_imessage = false;
  c.mail_include_undated = true;
  EXPECT_FALSE(c.reads("imessage"));
  EXPECT_TRUE(c.reads("gmail"));
  EXPECT_TRUE(c.reads("whatsapp"));
  EXPECT_TRUE(c.undated_for("gmail"));
  EXPECT_FALSE(c.undated_for("whatsapp"));
}

TEST_F(ConfigTest, FingerprintCoversScopeOnly) {
  Config base;
  std::string fp = base.scope_fingerprint();
  Config moved = base;
  moved.db_path = "/elsewhere.db";
  moved.batch_limit = 10;
  moved.auto_check_seconds = 5;
  EXPECT_EQ(moved.scope_fingerprint(), fp);
  Config narrowed = base;
  narrowed.include = {"b", "a", "é", "Z"};
  EXPECT_NE(narrowed.scope_fingerprint(), fp);
  EXPECT_NE(narrowed.scope_fingerprint().find("include=Z,a,b,é|"), std::string::npos);
  Config shorter = base;
  shorter.lookback_days = 7;
  EXPECT_NE(shorter.scope_fingerprint(), fp);
}

TEST_F(ConfigTest, AddonsAreOnOnlyWhenTrue) {
  auto path = sandbox.write("c.toml", "[addons]\norvel = true\ngantrey = 1\n");
  auto addons = load_addons(path);
  EXPECT_TRUE(addons["orvel"]);
  EXPECT_FALSE(addons["gantrey"]);
  EXPECT_TRUE(load_addons(sandbox.path("none.toml")).empty());
}

}  // namespace
}  // namespace ferrowin::core
