/*
 * Pins down, byte for byte, how changed settings are written into a TOML file that people also
 * edit by hand. A test puts a file in the sandbox where it needs one, calls a write function and
 * looks at the text that is left; several then load it through Config to show that the reader
 * finds the new value. The write functions return what they accepted, so an empty result goes with
 * a file left as it was. Where the form of the file rules out an edit in place, ConfigError is
 * raised instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::core {
namespace {

using nlohmann::json;
using testing::Sandbox;
using testing::ScopedEnv;

class SettingsWriterTest : public ::testing::Test {
 protected:
  // Must stay the first member: home and file are built from it, and members are destroyed in
  // reverse order, so it also outlasts them.
  Sandbox sandbox;
  ScopedEnv home{"HOME", sandbox.root().c_str()};
  ScopedEnv xdg{"XDG_DATA_HOME", nullptr};
  std::filesystem::path file = sandbox.path("conf/config.toml");
  std::string text() const { return sandbox.read("conf/config.toml"); }
};

TEST_F(SettingsWriterTest, NewFileGetsTheHeader) {
  auto applied = write_scope(file, json{{"include_groups", false}});
  EXPECT_EQ(applied, nlohmann::ordered_json({{"include_groups", false}}));
  EXPECT_EQ(text(),
            "# Ferrowin settings. Read from ~/.local/share/ferrowin/.\n"
            "# Written by the app when you change something in Settings; safe to edit by\n"
            "# hand as well -- anything you add outside the keys below is left alone.\n"
            "\n"
            "[scope]\n"
            "include_groups = false\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Config::load(file).include_groups);
}

TEST_F(SettingsWriterTest, KeepsCommentsAndOtherTables) {
  sandbox.write(
      "conf/config.toml",
      "# mine\r\n[scope]\n# include_groups = true\nlookback_days=7 # a week\n\n\n[run]\nbatch_limit = 10\n");
  // The commented-out include_groups does not count as the key, so a new line is added. It goes
  // after the last key of [scope] and before the blank lines, which keeps the gap in front of
  // [run].
  write_scope(file, json{{"include_groups", false}, {"lookback_days", 14}});
  EXPECT_EQ(
      text(),
      "# mine\r\n[scope]\n# include_groups = true\nlookback_days=14 # a week\ninclude_groups = false\n\n\n"
      "[run]\nbatch_limit = 10\n");
}

TEST_F(SettingsWriterTest, LookbackIsClampedAndBadValuesSkipped) {
  struct Case {
    json value;
    std::optional<std::int64_t> written;
  };
  const Case cases[] = {
      {5000, 3650},
      {0, 1},
      {-3, 1},
      {7.9, 7},
      {-0.5, 1},
      {" 21 ", 21},
      {"12", 12},
      {"soon", std::nullopt},
      {"7.5", std::nullopt},
      {nullptr, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Starting without a file lets the skipped cases show that a refused value does not even
    // create one.
    std::filesystem::remove(file);
    auto applied = write_scope(file, json{{"lookback_days", c.value}});
    if (c.written) {
      EXPECT_EQ(applied["lookback_days"], *c.written) << c.value.dump();
      EXPECT_EQ(Config::load(file).lookback_days, *c.written);
    } else {
      EXPECT_TRUE(applied.empty()) << c.value.dump();
      EXPECT_FALSE(std::filesystem::exists(file)) << c.value.dump();
    }
  }
}

TEST_F(SettingsWriterTest, UnknownKeysAndNonObjectsWriteNothing) {
  sandbox.write("conf/config.toml", "[scope]\nlookback_days = 9\n");
  // batch_limit is a key of [run] in other tests here, but write_scope takes only keys that belong
  // to [scope]; the unknown ones are dropped without an error.
  EXPECT_TRUE(write_scope(file, json{{"db_path", "/x"}, {"batch_limit", 3}}).empty());
  EXPECT_TRUE(write_scope(file, json::array({1, 2})).empty());
  EXPECT_EQ(text(), "[scope]\nlookback_days = 9\n");
}

TEST_F(SettingsWriterTest, BooleansTakeTruthValues) {
  // nlohmann::json keeps its keys sorted, so read_canvas comes before read_gmail in the input. The
  // text checked below has them the other way round, which shows that the writer sets the order.
  auto applied =
      write_scope(file, json{{"read_gmail", 0}, {"read_canvas", "no"}, {"include_undated", json::array()}});
  EXPECT_EQ(applied["read_gmail"], false);
  EXPECT_EQ(applied["read_canvas"], true);  // any non-empty text is true
  EXPECT_EQ(applied["include_undated"], false);
  // Written in WRITABLE order, not the order given.
  EXPECT_NE(text().find("include_undated = false\nread_gmail = false\nread_canvas = true\n"),
            std::string::npos);
}

TEST_F(SettingsWriterTest, LookbackUnderRunIsLeftAlone) {
  sandbox.write("conf/config.toml", "[run]\nlookback_days = 7\n");
  write_scope(file, json{{"lookback_days", 14}});
  // A key of the same name in another table is not a match. With no [scope] to extend, the table
  // is added at the end after one blank line.
  EXPECT_EQ(text(), "[run]\nlookback_days = 7\n\n[scope]\nlookback_days = 14\n");
}

TEST_F(SettingsWriterTest, CalendarTargetRefusesUnsafeText) {
  sandbox.write("conf/config.toml", "[run]\ncalendar_target = \"auto\"\n");
  // Refused are blank text, quotes, backslashes, control characters including 0x7F, and a lone
  // 0xE9 byte, which is not valid UTF-8. The empty return value is the only sign of refusal, as
  // nothing is thrown.
  for (const char* bad : {"", "  ", "a\"b", "a\\b", "a\nb", "a\rb", "a\tb", "a\x01b", "a\x7f", "caf\xe9"}) {
    EXPECT_EQ(write_calendar_target(file, bad), "") << bad;
  }
  EXPECT_EQ(text(), "[run]\ncalendar_target = \"auto\"\n");
  EXPECT_EQ(write_calendar_target(file, "  me@example.com "), "me@example.com");
  EXPECT_EQ(text(), "[run]\ncalendar_target = \"me@example.com\"\n");
  EXPECT_EQ(Config::load(file).calendar_target, "me@example.com");
}

TEST_F(SettingsWriterTest, AddonsOnlyForKnownIds) {
  EXPECT_TRUE(write_addons(file, json{{"unknown", true}}).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  // The number 1 is taken as true, and the unknown "x" is dropped without spoiling the two known
  // ids, hence a size of 2.
  auto applied = write_addons(file, json{{"orvel", 1}, {"gantrey", false}, {"x", true}});
  EXPECT_EQ(applied.size(), 2u);
  auto addons = load_addons(file);
  EXPECT_TRUE(addons["orvel"]);
  EXPECT_FALSE(addons["gantrey"]);
}

// Hand-written files in every form TOML allows for a header and a key: only the written values change.
TEST_F(SettingsWriterTest, HandWrittenFormsChangeInPlace) {
  struct Case {
    const char* name;
    std::string input;
    json values;
    std::string expected;
  };
  const json days = {{"lookback_days", 14}};
  // Holds a second key that many of the inputs lack, so one call has to change a line and add
  // another.
  const json both = {{"include_groups", false}, {"lookback_days", 14}};
  // A new key goes straight after the last key or value of its table, so it lands before a
  // subtable, a blank line or a comment that leads into the next table. It copies the indentation
  // and line ending found there: after "  scope . 'include_groups' = true # x" comes "
  // scope.lookback_days = 14", dotted because no [scope] header exists. Names are compared after
  // quotes and escapes are resolved, and text inside strings or arrays is not taken for a header.
  // Under [other], scope.lookback_days belongs to other.scope and is left alone.
  const Case cases[] = {
      {"comment after the header", "[scope] # mine\nlookback_days = 30\n", days,
       "[scope] # mine\nlookback_days = 14\n"},
      {"blanks in the brackets, tab, no spaces, comment after the value",
       "[ scope ]\n\tlookback_days=30  # a month\n", days, "[ scope ]\n\tlookback_days=14  # a month\n"},
      {"quoted names", "[\"scope\"]\n\"lookback_days\" = 30\n", days,
       "[\"scope\"]\n\"lookback_days\" = 14\n"},
      {"literal-quoted names", "[ 'scope' ]\n'lookback_days' = 30\n", days,
       "[ 'scope' ]\n'lookback_days' = 14\n"},
      {"escapes in quoted names", R"(["sc\u006fpe"]
"look\U00000062ack_days" = 30
)",
       days, R"(["sc\u006fpe"]
"look\U00000062ack_days" = 14
)"},
      {"dotted key at the top", "scope.lookback_days = 30\n[run]\nbatch_limit = 1\n", days,
       "scope.lookback_days = 14\n[run]\nbatch_limit = 1\n"},
      {"dotted keys at the top gain a dotted line",
       "scope.read_gmail = true\n  scope . 'include_groups' = true # x\n\n[run]\n", both,
       "scope.read_gmail = true\n  scope . 'include_groups' = false # x\n  scope.lookback_days = "
       "14\n\n[run]\n"},
      {"a quoted dot belongs to the name", "\"scope.lookback_days\" = 1\n", days,
       "\"scope.lookback_days\" = 1\n\n[scope]\nlookback_days = 14\n"},
      {"subtable after the table", "[scope]\nlookback_days = 30\n[scope.sub]\nlookback_days = 5\n", both,
       "[scope]\nlookback_days = 14\ninclude_groups = false\n[scope.sub]\nlookback_days = 5\n"},
      {"only a subtable", "[scope . \"sub\"]\nx = 1\n", days,
       "[scope . \"sub\"]\nx = 1\n\n[scope]\nlookback_days = 14\n"},
      {"same names deeper down", "[scope]\nsub.lookback_days = 1\n[other]\nscope.lookback_days = 2\n", days,
       "[scope]\nsub.lookback_days = 1\nlookback_days = 14\n[other]\nscope.lookback_days = 2\n"},
      {"arrays of other tables", "[[other]]\nscope = 1\n[[other]]\nscope.lookback_days = 3\n", days,
       "[[other]]\nscope = 1\n[[other]]\nscope.lookback_days = 3\n\n[scope]\nlookback_days = 14\n"},
      {"header inside a multi-line string", "note = \"\"\"\n[scope]\nlookback_days = 30\n\"\"\"\n", days,
       "note = \"\"\"\n[scope]\nlookback_days = 30\n\"\"\"\n\n[scope]\nlookback_days = 14\n"},
      {"multi-line literal string before the table",
       "note = '''\n[scope]\n'''\n[scope]\nlookback_days = 30\n", days,
       "note = '''\n[scope]\n'''\n[scope]\nlookback_days = 14\n"},
      {"escaped quotes and extra closing quotes", R"(a = "\"[scope]\\" # no comment"
b = """\"""
[scope]
lookback_days = 1 """""
[scope]
lookback_days = 30
)",
       days, R"(a = "\"[scope]\\" # no comment"
b = """\"""
[scope]
lookback_days = 1 """""
[scope]
lookback_days = 14
)"},
      {"array over lines with a nested array and comments",
       "ids = [\n  [1], # [scope]\n  \"[scope]\",\n]\n[scope]\nlookback_days = 30\n", days,
       "ids = [\n  [1], # [scope]\n  \"[scope]\",\n]\n[scope]\nlookback_days = 14\n"},
      {"a value over lines is replaced whole",
       "[scope]\nlookback_days = \"\"\"\n30\"\"\" # note\ninclude = [\n  \"1\",\n]\n", days,
       "[scope]\nlookback_days = 14 # note\ninclude = [\n  \"1\",\n]\n"},
      {"new key after a value over lines", "[scope]\ninclude = [\n  \"1\", # one\n]\n# about run\n[run]\n",
       days, "[scope]\ninclude = [\n  \"1\", # one\n]\nlookback_days = 14\n# about run\n[run]\n"},
      {"dates, inline tables and braces in strings",
       "[scope]\nsince = 1979-05-27 07:32:00Z # c\nmeta = { a = \"}\", b = [1, {c = '#'}] }\n", days,
       "[scope]\nsince = 1979-05-27 07:32:00Z # c\nmeta = { a = \"}\", b = [1, {c = '#'}] }\nlookback_days = "
       "14\n"},
      {"line ends and indentation follow the file", "[scope]\r\n  read_gmail = true\r\n", both,
       "[scope]\r\n  read_gmail = true\r\n  include_groups = false\r\n  lookback_days = 14\r\n"},
      {"no line break at the end", "[scope]\nread_gmail = true # last", both,
       "[scope]\nread_gmail = true # last\ninclude_groups = false\nlookback_days = 14\n"},
      {"table with only a comment, then another", "[scope] # empty for now\n\n[run]\n", days,
       "[scope] # empty for now\nlookback_days = 14\n\n[run]\n"},
      {"byte order mark", "\xEF\xBB\xBFscope.lookback_days = 30\n", days,
       "\xEF\xBB\xBFscope.lookback_days = 14\n"},
      {"a table value becomes the number", "[scope]\nlookback_days = { x = 1 }\n", days,
       "[scope]\nlookback_days = 14\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.write("conf/config.toml", c.input);
    write_scope(file, c.values);
    EXPECT_EQ(text(), c.expected);
    // Matching text alone would not prove that the result is valid TOML. Loading it shows that it
    // parses and that the value sits where the reader looks; both value sets write 14.
    Config cfg = Config::load(file);
    EXPECT_EQ(cfg.lookback_days, 14);
    // The days set never writes this key, so there is nothing to check for it.
    if (c.values.contains("include_groups")) {
      EXPECT_FALSE(cfg.include_groups);
    }
  }
}

TEST_F(SettingsWriterTest, OtherTablesTakeTheSameForms) {
  sandbox.write("conf/config.toml",
                "[ addons ] # switches\n'orvel' = false\n[run]\ncalendar_target = 'auto' # or mail\n");
  write_addons(file, json{{"orvel", true}, {"gantrey", true}});
  // The old value was in single quotes and the new one is written in double quotes; only the value
  // changes, and the comment after it stays.
  EXPECT_EQ(write_calendar_target(file, "me@example.com"), "me@example.com");
  EXPECT_EQ(text(),
            "[ addons ] # switches\n'orvel' = true\ngantrey = true\n[run]\ncalendar_target = "
            "\"me@example.com\" # or mail\n");
  EXPECT_EQ(Config::load(file).calendar_target, "me@example.com");
}

// Where a value cannot be changed in place the writer says why and leaves every byte as it was.
TEST_F(SettingsWriterTest, RefusesFormsItCannotChangeInPlace) {
  struct Case {
    std::string input;
    // Starts with the line number of the statement that stands in the way, so "# mine" above the
    // inline table makes it 2.
    std::string error;  // after "<file>:"
  };
  const std::string inline_table =
      ": scope is written as an inline table (scope = { ... }), which cannot be changed here; write it as a "
      "[scope] "
      "table.";
  const std::string list =
      ": [[scope]] makes it a list of tables, which cannot be changed here; write it as one [scope] table.";
  const std::string key_table =
      ": lookback_days in [scope] is a table, not a value, so it cannot be changed.";
  const Case cases[] = {
      {"# mine\nscope = { lookback_days = 30 }\n", "2" + inline_table},
      {"scope = {}\n[run]\n", "1" + inline_table},
      {"[[scope]]\nlookback_days = 30\n", "1" + list},
      {"[run]\n[[ scope ]] # more\n", "2" + list},
      {"scope = 3\n", "1: scope is set to a value, not a table, so [scope] cannot be changed."},
      {"[scope.lookback_days]\nx = 1\n", "1" + key_table},
      {"[scope]\nread_gmail = true\nlookback_days.x = 1\n", "3" + key_table},
      {"'scope'.\"lookback_days\".x = 1\n", "1" + key_table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    sandbox.write("conf/config.toml", c.input);
    try {
      // In the last three cases include_groups could be added without trouble. It must not be,
      // because one key that cannot be changed stops the whole write.
      write_scope(file, json{{"include_groups", false}, {"lookback_days", 14}});
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the text is
      // still compared below and the other cases still run.
      ADD_FAILURE() << "written: " << text();
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.what(), file.string() + ":" + c.error + " The file is unchanged.");
    }
    EXPECT_EQ(text(), c.input);
  }
  sandbox.write("conf/config.toml", "addons = { orvel = true }\n");
  EXPECT_THROW(write_addons(file, json{{"orvel", false}}), ConfigError);
  EXPECT_EQ(text(), "addons = { orvel = true }\n");
}

// A file that does not load is still changed where its lines show the table, and keeps the rest as it was.
TEST_F(SettingsWriterTest, InvalidFileIsChangedWhereTheTableIs) {
  // "[scope" without its bracket is not taken as the table, so a proper one is added at the end.
  // With the unclosed string, the new key goes directly under the header, since any line after the
  // opening quotes would become part of the string.
  const std::pair<std::string, std::string> cases[] = {
      {"[scope]\nlookback_days = 30\nbroken =\n", "[scope]\nlookback_days = 14\nbroken =\n"},
      {"[scope\nx = 1\n", "[scope\nx = 1\n\n[scope]\nlookback_days = 14\n"},
      {"[scope]\nnote = \"\"\"never closed\n", "[scope]\nlookback_days = 14\nnote = \"\"\"never closed\n"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    sandbox.write("conf/config.toml", input);
    write_scope(file, json{{"lookback_days", 14}});
    EXPECT_EQ(text(), expected);
    // The writer does not mend the file: the fault that was there before still stops it from
    // loading.
    EXPECT_THROW(Config::load(file), ConfigError);
  }
  // The inline table is refused even though the file does not parse, so the refusal cannot depend
  // on a successful load.
  sandbox.write("conf/config.toml", "scope = { x = 1 }\n[broken\n");
  EXPECT_THROW(write_scope(file, json{{"lookback_days", 14}}), ConfigError);
  EXPECT_EQ(text(), "scope = { x = 1 }\n[broken\n");
}

TEST_F(SettingsWriterTest, HeaderOnlyFileGainsTableAtTheEnd) {
  // The header has no line break after it, so the writer must add one first or the key would end
  // up on the same line as the header.
  sandbox.write("conf/config.toml", "[scope]");
  write_scope(file, json{{"read_gmail", false}});
  EXPECT_EQ(text(), "[scope]\nread_gmail = false\n");
}

TEST_F(SettingsWriterTest, FailedWriteLeavesTheFileAlone) {
  sandbox.write("blocker", "a file where a folder should be");
  // The parent of the target is a plain file, so the folder cannot exist. Only std::exception is
  // asked for, which leaves the exact type open.
  EXPECT_THROW(write_scope(sandbox.path("blocker/config.toml"), json{{"read_gmail", false}}), std::exception);
  EXPECT_EQ(sandbox.read("blocker"), "a file where a folder should be");
}

}  // namespace
}  // namespace ferrowin::core
