/*
 * Pins down how a TOML file becomes a Config: defaults, home expansion, warnings, error texts,
 * scope tests and the fingerprint. Most tests write a small file into a sandbox, load it and
 * compare fields, warnings or the full ConfigError text. Problems fall into two groups: unknown
 * names warn and loading goes on, while wrong types and broken syntax throw. Later tests walk the
 * settings and source tables row by row, so a new row is checked without a new test. HOME points
 * into the sandbox throughout, so default paths resolve there.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include "core/source_table.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::core {
namespace {

using testing::Sandbox;
using testing::ScopedEnv;

class ConfigTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  // Must stay below sandbox: members are initialised in declaration order, and this one reads
  // sandbox.root().
  ScopedEnv home{"HOME", sandbox.root().c_str()};
  ScopedEnv xdg{"XDG_DATA_HOME", nullptr};

  // Each call writes the same config.toml, so a test that loads twice replaces its first file, and
  // warnings carry that one path.
  Config load(const std::string& toml) { return Config::load(sandbox.write("config.toml", toml)); }
};

TEST_F(ConfigTest, MissingFileGivesEveryDefault) {
  // A file that does not exist is no error; it loads as if it were empty.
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
  // Switches are written as 1 or 0, and empty lists still leave their names behind, so the text
  // has the same parts whatever the settings are.
  EXPECT_EQ(c.scope_fingerprint(),
            "groups=1|outbound=1|undated=0|imessage=1|gmail=1|canvas=1|mailsent=0|mailundated=0|lookback=30|"
            "include=|exclude=");
  // Loading must not create the file it failed to find.
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("absent.toml")));
}

TEST_F(ConfigTest, AppFolderFollowsXdgDataHome) {
  // DEFAULT_QUEUE is a call, not a constant: it follows the environment at the time of the call,
  // which is why the second ScopedEnv below changes its answer.
  ScopedEnv data("XDG_DATA_HOME", (sandbox.root() / "data").c_str());
  EXPECT_EQ(DEFAULT_QUEUE(), sandbox.root() / "data/ferrowin/review.db");
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(DEFAULT_QUEUE(), sandbox.root() / ".local/share/ferrowin/review.db");
}

TEST_F(ConfigTest, ReadsEveryTableAndExpandsHome) {
  // Mixes home paths, empty strings, lists, switches and numbers from all the known tables but
  // [addons], then ends with an unknown table to show that the rest still applies.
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
lookback_days = 14
read_gmail = false
mail_include_sent = true
[run]
auto_check_seconds = 60
batch_limit = 1
calendar_target = "me@example.com"
[connect]
google_client_id = "id-from-file"
telegram_api_id = "12345"
[decide]
model_budget_seconds = 10
on_device_model = false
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

// Each row pairs a file with its exact warnings, in line order. A near miss gets a suggestion, a
// name unlike any known one does not. [scope.deep] and source.colour show that nested headers and
// dotted keys are named by the table that holds them. In [addons] any name is accepted, but a
// value that is not a boolean warns and counts as off.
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
      {"[addons]\norvel = \"yes\"\ngantrey = 1\n",
       {file + ":2: orvel in [addons] is read as off: write orvel = true or false, without quotes",
        file + ":3: gantrey in [addons] is read as off: write gantrey = true or false, without quotes"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Config loaded;
    // The assertion sits around the load itself, so a warning that turned into an exception would
    // fail here with the file text printed.
    ASSERT_NO_THROW(loaded = load(c.text)) << c.text;
    EXPECT_EQ(loaded.warnings, c.warnings) << c.text;
  }
  EXPECT_EQ(load("[scope]\nlookback_days = 8\ntypo = 1\n").lookback_days, 8) << "known keys still apply";
  EXPECT_TRUE(Config::load(sandbox.path("absent.toml")).warnings.empty());
}

TEST_F(ConfigTest, ConnectValuesFallBackUnlessTheFileHasThem) {
  // The built-in values are applied field by field: the empty google_client_id takes "built-id",
  // the two missing keys take theirs, and only telegram_api_hash, which the file really sets,
  // keeps the file's value.
  ConnectDefaults defaults{"built-id", "built-secret", 777, "built-hash"};
  Config c = Config::load(
      sandbox.write("c.toml", "[connect]\ngoogle_client_id = \"\"\ntelegram_api_hash = \"h\"\n"), defaults);
  EXPECT_EQ(c.google_client_id, "built-id");
  EXPECT_EQ(c.google_client_secret, "built-secret");
  EXPECT_EQ(c.telegram_api_id, 777);
  EXPECT_EQ(c.telegram_api_hash, "h");
}

TEST_F(ConfigTest, LookbackUnderRunIsIgnored) {
  // The key is known in [scope] only. Under [run] it changes nothing, so the default of 30 days
  // stands.
  EXPECT_EQ(load("[run]\nlookback_days = 7\n").lookback_days, 30);
}

// A broken file is reported in one line naming the file and line, and is never rewritten.
TEST_F(ConfigTest, BadFilesGiveOneClearLine) {
  struct Case {
    const char* text;
    // Searched for directly after the path, so the right line number elsewhere in the message
    // would not pass.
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
      // Records a failure without throwing, so the remaining rows still run. An exception of
      // another type is not caught here and fails the test.
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const ConfigError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(path.string() + c.line), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    }
    // Compares the whole file with what was written, so even a change of spacing by the loader
    // would show.
    EXPECT_EQ(sandbox.read("bad.toml"), c.text);
  }
}

// A value means what it looks like or the file does not load: "no" is never taken for true, nor a
// quoted number for a number. The error names the key, its line and what to write instead.
TEST_F(ConfigTest, AValueOfTheWrongTypeIsNamedWithItsLine) {
  struct Case {
    std::string text;
    std::string said;  // after "<file>:<line>: "
  };
  const std::vector<Case> cases{
      {"[scope]\ninclude_groups = \"no\"\n",
       "2: include_groups must be true or false, not \"no\" (write include_groups = false, without "
       "quotes)"},
      {"[scope]\n\nread_gmail = \"Yes \"\n",
       "3: read_gmail must be true or false, not \"Yes \" (write read_gmail = true, without "
       "quotes)"},
      {"[scope]\nread_gmail = 0\n", "2: read_gmail must be true or false, not 0"},
      {"[decide]\non_device_model = []\n", "2: on_device_model must be true or false, not a list"},
      {"[scope]\nmail_include_sent = \"maybe\"\n",
       "2: mail_include_sent must be true or false, not \"maybe\""},
      {"[scope]\nlookback_days = \"14\"\n",
       "2: lookback_days must be a whole number, not \"14\" (write lookback_days = 14, without "
       "quotes)"},
      {"[run]\nauto_check_seconds = 60.9\n", "2: auto_check_seconds must be a whole number, not 60.9"},
      {"[run]\nbatch_limit = true\n", "2: batch_limit must be a whole number, not true"},
      {"[run]\ncalendar_target = true\n", "2: calendar_target must be text in quotes, not true"},
      {"[source]\ndb_path = 5\n", "2: db_path must be text in quotes, not 5"},
      {"[source]\nwhatsapp_export = 1979-05-27\n",
       "2: whatsapp_export must be text in quotes, not a date or time"},
      {"[scope]\ninclude = [\"a\",\n  15551234567]\n",
       "3: include must hold only text in quotes, not 15551234567"},
      {"[scope]\nexclude = \"+1555\"\n",
       "2: exclude must be a list of text, like [\"+15551234567\"], not \"+1555\""},
      {"[connect]\ntelegram_api_id = \"abc\"\n", "2: telegram_api_id must be a whole number, not \"abc\""},
      {"[decide]\nmodel_budget_seconds = \"10\"\n",
       "2: model_budget_seconds must be a number, not \"10\" (write model_budget_seconds = 10, "
       "without "
       "quotes)"},
      {"[scope]\ninclude_groups = \"\"\"\nno\nnot in the least, not ever, not at any hour\"\"\"\n",
       "2: include_groups must be true or false, not \"no not in the least, not ever, not at "
       "an...\""},
  };
  for (const Case& c : cases) {
    const auto path = sandbox.write("typed.toml", c.text);
    try {
      Config::load(path);
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const ConfigError& e) {
      // Compares the full message, so a change of wording in the loader has to be made in these
      // rows too.
      EXPECT_EQ(std::string(e.what()), path.string() + ":" + c.said);
    }
    EXPECT_EQ(sandbox.read("typed.toml"), c.text) << "never rewritten";
  }
}

TEST_F(ConfigTest, EachTypeTakesItsOwnForms) {
  // Three forms that differ from the strict rule for other settings: spaces around a quoted id are
  // dropped, a whole number is accepted where a real one is expected, and an empty calendar_target
  // is kept.
  Config c = load(
      "[connect]\ntelegram_api_id = \" 12345 \"\n[decide]\nmodel_budget_seconds = 10\n[run]\ncalendar_target "
      "= "
      "\"\"\n");
  EXPECT_EQ(c.telegram_api_id, 12345);  // the id as my.telegram.org shows it, quoted or not
  EXPECT_DOUBLE_EQ(c.model_budget_seconds, 10.0);
  // Unlike canvas_task_list, where empty text means the default, an empty string here is a value
  // of its own and does not become "auto".
  EXPECT_EQ(c.calendar_target, "");
  // Only the id has a built-in value, so 777 below can come from nowhere else: an id made of a
  // single space counts as absent.
  ConnectDefaults built{std::nullopt, std::nullopt, 777, std::nullopt};
  EXPECT_EQ(
      Config::load(sandbox.write("c.toml", "[connect]\ntelegram_api_id = \" \"\n"), built).telegram_api_id,
      777);
  EXPECT_EQ(load("[connect]\ntelegram_api_id = 42\n").telegram_api_id, 42);
}

// The TOML reader's own words ("Error while parsing string: unescaped control characters other than TAB
// (U+0009) ...") help nobody who edits the file by hand: the error says what to fix, with the line.
TEST_F(ConfigTest, SyntaxErrorsSayWhatIsWrongInPlainWords) {
  struct Case {
    std::string text;
    std::string said;  // after "<file>:"
  };
  const std::vector<Case> cases{
      {"[source]\ndisplay_name = \"Sam\n",
       "2: not valid TOML: the value of display_name has no closing quote; end the text with the quote it "
       "starts "
       "with"},
      {"[source]\ndisplay_name = 'Sam\n[scope]\n",
       "2: not valid TOML: the value of display_name has no closing quote; end the text with the quote it "
       "starts "
       "with"},
      {"[source]\nnote = \"\"\"abc\n",
       "2: not valid TOML: the value of note has no closing quote; end the text "
       "with the quote it starts with"},
      {"[scope\ninclude_groups = false\n",
       "1: not valid TOML: a table header needs a closing ], like [scope]"},
      {"[scope]\ninclude_groups = no\n",
       "2: not valid TOML: the value of include_groups is not one TOML knows: put text in quotes (\"like "
       "this\"), "
       "or write true, false or a number"},
      {"[scope]\ninclude_groups\n",
       "2: not valid TOML: \"include_groups\" is not a setting; write it as key = value"},
      {"[scope]\ninclude_groups =\n",
       "2: not valid TOML: include_groups has nothing after the =; give it a value"},
      {"[scope]\ninclude = [\"a\", \"b\"\n",
       "2: not valid TOML: the list of include needs a closing ], like [\"a\", \"b\"]"},
      {"[scope]\ninclude_groups = true\ninclude_groups = false\n",
       "3: not valid TOML: include_groups is set twice in its table; keep one of the two lines"},
      {"[scope]\nlookback_days = 3\n[scope]\n",
       "3: not valid TOML: the table [scope] appears twice; put its keys under one header"},
      {"[scope]\nlook back = 1\n",
       "2: not valid TOML: a key may not hold spaces or other punctuation; write it as one word, like "
       "include_groups"},
      {"[source]\ndb_path = \"C:\\Users\\x\"\n",
       "2: not valid TOML: the value of db_path holds a backslash TOML does not accept; write \\\\ for one "
       "backslash, or use single quotes"},
      {"[run]\nbatch_limit = 1 2\n",
       "2: not valid TOML: something follows the value of batch_limit on the same line; one line holds one "
       "setting, and a note starts with #"},
      {"[source]\ndb_path = \"C:\\temp\\x\"\n",
       "2: not valid TOML: the value of db_path holds a backslash TOML does not accept; write \\\\ for one "
       "backslash, or use single quotes"},
      {"[scope]]\n",
       "1: not valid TOML: a table header is a name in brackets, like [scope], alone on its line"},
      {"[scope]\ninclude = [\"a\",,\"b\"]\n",
       "2: not valid TOML: the list of include is not written as TOML lists are, like [\"a\", \"b\"]"},
      {"[scope]\nlookback_days = 030\n",
       "2: not valid TOML: the value of lookback_days is not one TOML knows: put text in quotes (\"like "
       "this\"), "
       "or write true, false or a number"},
      {"[scope]\nread_gmail = tru\n",
       "2: not valid TOML: the value of read_gmail is not one TOML knows: put text in quotes (\"like "
       "this\"), or "
       "write true, false or a number"},
      {"= 1\n", "1: not valid TOML: this line is neither a key = value setting nor a [table] header"},
      {"[run]\nwhen = 1979-05-27T25:00:00\n",
       "2: not valid TOML: the value of when is not a real date or time"},
  };
  for (const Case& c : cases) {
    const auto path = sandbox.write("broken.toml", c.text);
    try {
      Config::load(path);
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const ConfigError& e) {
      // The expected text starts with the line number, so path, line and wording are checked in
      // one comparison.
      EXPECT_EQ(std::string(e.what()), path.string() + ":" + c.said) << c.text;
    }
  }
}

TEST_F(ConfigTest, AKeyOfAPlatformThisBuildDoesNotOfferIsWarnedAbout) {
  const std::string file = (sandbox.root() / "config.toml").string();
  Config c = load(
      "[source]\ntelegram_export = \"~/tg\"\nwhatsapp_export = \"~/wa\"\nsource.x = 1\n"
      "instagram_export = \"\"\n");
  EXPECT_EQ(
      c.warnings,
      (std::vector<std::string>{
          file + ":2: telegram_export in [source] is ignored: this build does not read Telegram exports",
          file + ":4: unknown key source in [source] is ignored",
          file + ":5: instagram_export in [source] is ignored: this build does not read Instagram "
                 "exports"}));
  // WhatsApp exports are offered, so the key between the two ignored ones loads without a warning
  // and has its ~ expanded.
  EXPECT_EQ(c.whatsapp_export, sandbox.root() / "wa");
}

// Fills in the fields that the scope tests vary and fixes the rest. Sender and thread are optional
// because a signal may be let in by either one alone.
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
  // Built directly, not loaded, so only the switches set below differ from the defaults.
  // mail_include_sent is left off, which the sent mail row relies on.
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
  // Each row gives the reason for rejection, or nullopt when the signal passes. A listed sender or
  // a listed thread is enough to be included, but one excluded sender overrules an included
  // thread. Being on the include list does not help against the group, outbound or source
  // switches. Outbound mail is refused as "sent_mail", not "outbound", because mail has a switch
  // of its own.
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
    // allows must agree with rejection on each row: a signal passes exactly when no reason is
    // given.
    EXPECT_EQ(c.allows(k.signal), !k.reason.has_value());
  }
  // With both lists empty, even a signal with neither sender nor thread passes, and outbound chat
  // messages are let in by default.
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
  // Turning iMessage off leaves the other sources alone, and WhatsApp is read with no switch set
  // for it here.
  EXPECT_TRUE(c.reads("whatsapp"));
  EXPECT_TRUE(c.undated_for("gmail"));
  // The mail switch covers gmail only; a chat source stays under the general rule for undated
  // messages, which is off by default.
  EXPECT_FALSE(c.undated_for("whatsapp"));
}

TEST_F(ConfigTest, FingerprintCoversScopeOnly) {
  Config base;
  std::string fp = base.scope_fingerprint();
  Config moved = base;
  // A path, a batch size and a timer do not change which messages are in scope, so changing all
  // three must leave the fingerprint as it was.
  moved.db_path = "/elsewhere.db";
  moved.batch_limit = 10;
  moved.auto_check_seconds = 5;
  EXPECT_EQ(moved.scope_fingerprint(), fp);
  Config narrowed = base;
  // The list is sorted by bytes, not by alphabet: Z (0x5A) comes before a (0x61), and é, whose
  // UTF-8 form starts with 0xC3, comes last. Reordering the list in the file therefore does not
  // change the scope.
  narrowed.include = {"b", "a", "é", "Z"};
  EXPECT_NE(narrowed.scope_fingerprint(), fp);
  EXPECT_NE(narrowed.scope_fingerprint().find("include=Z,a,b,é|"), std::string::npos);
  Config shorter = base;
  shorter.lookback_days = 7;
  EXPECT_NE(shorter.scope_fingerprint(), fp);
}

// Each row of the settings table is read from its own table into its own field: a file setting just
// that key changes just that value.
TEST_F(ConfigTest, EveryRowIsReadIntoItsOwnField) {
  const Config defaults;
  // Gives, for the type of a setting, the text to write in the file and the JSON that value_of
  // should return for it.
  const auto sample = [&](const Setting& s) -> std::pair<std::string, nlohmann::ordered_json> {
    using J = nlohmann::ordered_json;
    switch (s.type) {
      case SettingType::path:
      case SettingType::optional_path:
        // An absolute path, so no home expansion can alter it between file and field.
        return {"\"/elsewhere/x\"", J("/elsewhere/x")};
      case SettingType::text:
      case SettingType::exact_text:
      case SettingType::optional_text:
        return {"\"written\"", J("written")};
      case SettingType::text_list:
        // Written out of order on purpose: the loaded list keeps the file's order, and only the
        // fingerprint sorts it.
        return {"[\"b\", \"a\"]", J::array({"b", "a"})};
      case SettingType::boolean: {
        // A fixed true or false would equal the default of some switches and prove nothing, so the
        // opposite of the default is used.
        const bool flipped = !value_of(defaults, s).get<bool>();
        return {flipped ? "true" : "false", J(flipped)};
      }
      case SettingType::integer:
      case SettingType::optional_integer:
        return {"7", J(7)};
      case SettingType::real:
        return {"2.5", J(2.5)};
    }
    // Reached only for a type without a case above. The empty text then leaves nothing after the =
    // and the load throws, so a new type cannot slip through unnoticed.
    return {};
  };
  for (const Setting& s : SETTINGS()) {
    const auto [text, expected] = sample(s);
    const Config loaded =
        load("[" + std::string(s.table) + "]\n" + std::string(s.name) + " = " + text + "\n");
    EXPECT_EQ(value_of(loaded, s), expected) << s.name;
    EXPECT_NE(value_of(defaults, s), expected) << s.name << " must differ from its default to show anything";
    // Only a row tied to a platform may warn, since this build may not offer that platform; the
    // value must reach its field even so.
    EXPECT_TRUE(loaded.warnings.empty() || !s.platform.empty()) << s.name;
    for (const Setting& other : SETTINGS()) {
      // Rows are told apart by address, so SETTINGS() has to yield the same objects on each call.
      // Copies would never match, and the row just set would be compared with its default.
      if (&other == &s) continue;
      EXPECT_EQ(value_of(loaded, other), value_of(defaults, other)) << s.name << " set " << other.name;
    }
  }
}

// The fingerprint is stored beside the watermark: the same settings must give the same text as
// before, or every stored scope would count as changed.
TEST_F(ConfigTest, TheFingerprintKeepsItsText) {
  Config c;
  // These two lines flip every switch in the fingerprint away from its default, so a switch left
  // out of the text or printed in the wrong place changes the result.
  c.include_groups = c.include_outbound = c.read_imessage = c.read_gmail = c.read_canvas = false;
  c.include_undated = c.mail_include_sent = c.mail_include_undated = true;
  c.lookback_days = 7;
  c.include = {"b", "a"};
  c.exclude = {"c"};
  EXPECT_EQ(c.scope_fingerprint(),
            "groups=0|outbound=0|undated=1|imessage=0|gmail=0|canvas=0|mailsent=1|mailundated=1|lookback=7|"
            "include=a,b|exclude=c");
  // Order counts here as well. The names follow the fingerprint's parts from groups to lookback;
  // the include and exclude lists are not among them.
  EXPECT_EQ(WRITABLE(),
            (std::vector<std::string_view>{"include_groups", "include_outbound", "include_undated",
                                           "read_imessage", "read_gmail", "read_canvas", "mail_include_sent",
                                           "mail_include_undated", "lookback_days"}));
}

// The source table names settings by key: each export field is a location setting of that platform,
// each read switch a switch of the page that the scope fingerprint covers.
TEST_F(ConfigTest, TheSourceTableNamesRealSettings) {
  for (const SourceRow& row : SOURCES) {
    // An empty field means the source has no export location, and an empty read_switch below means
    // it has no switch; both are skipped, not treated as errors.
    if (!row.field.empty()) {
      const Setting* field = find_setting(row.field);
      // ASSERT and not EXPECT, because the pointer is dereferenced on the next line.
      ASSERT_NE(field, nullptr) << row.key;
      EXPECT_EQ(field->type, SettingType::optional_path) << row.key;
      EXPECT_EQ(field->platform, row.key);
    }
    if (!row.read_switch.empty()) {
      const Setting* on = find_setting(row.read_switch);
      ASSERT_NE(on, nullptr) << row.key;
      EXPECT_EQ(on->type, SettingType::boolean) << row.key;
      EXPECT_TRUE(on->writable && !on->fingerprint.empty() && !on->group.empty()) << row.key;
    }
  }
  struct Case {
    std::string_view key, kind, label;
    bool offered;
  };
  // Telegram has its proper label although it is not offered, so naming a source does not depend
  // on the build reading it. For sms the label is simply the key.
  const Case cases[] = {{"imessage", "chat", "iMessage", true},  {"whatsapp", "chat", "WhatsApp", true},
                        {"telegram", "chat", "Telegram", false}, {"gmail", "mail", "Gmail", true},
                        {"canvas", "school", "Canvas", true},    {"sms", "chat", "sms", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(c.key), c.kind) << c.key;
    EXPECT_EQ(label_of(c.key), c.label) << c.key;
    EXPECT_EQ(offered(c.key), c.offered) << c.key;
  }
  Config off;
  off.read_canvas = false;
  EXPECT_FALSE(off.reads("canvas"));
  EXPECT_TRUE(off.reads("gmail"));
}

TEST_F(ConfigTest, AddonsAreOnOnlyWhenTrue) {
  // The number 1 does not count as true: an addon is on only for a real TOML boolean. A missing
  // file gives an empty result, not an error.
  auto path = sandbox.write("c.toml", "[addons]\norvel = true\ngantrey = 1\n");
  auto addons = load_addons(path);
  EXPECT_TRUE(addons["orvel"]);
  EXPECT_FALSE(addons["gantrey"]);
  EXPECT_TRUE(load_addons(sandbox.path("none.toml")).empty());
}

}  // namespace
}  // namespace ferrowin::core
