// The ferrowin program as a person runs it: real binary, real files, real exit statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bench/generators/chatdb_builder.hpp"
#include "core/build_info.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Sandbox;

// Runs the binary once per call and waits for it to end, so what links two runs is the files in
// the sandbox: a second scan sees the stores the first one wrote. Tests write the settings with
// config(), optionally a database with build_db(), and compare output exactly, because the wording
// and layout are part of what is tested.
class CliTest : public ::testing::Test {
 protected:
  Sandbox sandbox;

  // The prefix goes before the binary, so a test can wrap the program in setpriv or unshare. The
  // environment is spelled out rather than taken from the machine, and TZ=UTC is what
  // an_hour_ago() relies on.
  util::ProcessResult ferrowin(std::vector<std::string> args, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.emplace_back(FERROWIN_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    // The rules alone: whatever model server this machine runs stays out of these tests.
    std::vector<std::string> env{"HOME=" + sandbox.root().string(), "TZ=UTC", "PATH=/usr/bin:/bin",
                                 "XDG_DATA_HOME=" + (sandbox.root() / "data").string(),
                                 "FERROWIN_NO_MODEL=1"};
    return util::run_process(argv, std::chrono::seconds(30), {}, testing::with_test_clock(std::move(env)));
  }

  // What check says about accounts here: secret-tool is installed but no Secret Service runs.
  std::string no_accounts() const {
    // The expected text for a sandbox without accounts. The path follows from XDG_DATA_HOME, as
    // the settings written here name no accounts_path.
    return "Secret store        Secret Service (secret-tool)\n"
           "  NOT ANSWERING — start GNOME Keyring (gnome-keyring-daemon) or KeePassXC's Secret Service to "
           "connect "
           "accounts\n"
           "Accounts            " +
           (sandbox.root() / "data/ferrowin/accounts.json").string() + "\n  None connected\n";
  }

  std::string config(const std::string& extra = "") {
    return sandbox
        .write("config.toml", "[source]\ndb_path = \"" + sandbox.path("chat.db").string() +
                                  "\"\nqueue_path = \"" + sandbox.path("q/review.db").string() + "\"\n" +
                                  extra)
        .string();
  }

  // A small Messages database: plain texts, rich-text-only bodies, optionally malformed ones.
  void build_db(int plain, int rich, int malformed) {
    bench::ChatDbBuilder db(sandbox.path("chat.db"));
    auto handle = db.add_handle("+15551230000");
    auto chat = db.add_chat("+15551230000", std::nullopt, bench::DIRECT_STYLE, {handle});
    std::int64_t date = 700000000000000000;
    int n = 0;
    // The step is added before the date is stored, so each message is later than the one before.
    // The number in the guid runs on across all three kinds, which keeps guids unique.
    auto add = [&](std::optional<std::string> text, std::optional<bench::Bytes> body) {
      db.add_message({.guid = "g" + std::to_string(++n),
                      .text = std::move(text),
                      .attributed_body = std::move(body),
                      .date = date += 1000000000,
                      .handle_id = handle,
                      .chats = {chat}});
    };
    for (int i = 0; i < plain; ++i) add("plain " + std::to_string(i), std::nullopt);
    for (int i = 0; i < rich; ++i) add(std::nullopt, bench::typedstream_body("rich " + std::to_string(i)));
    // These come last and so have the latest dates. Their text is empty and not absent, yet check
    // counts them as rich text: build_db(2, 1, 2) gives 5 messages, of which 1 of 3 decodes.
    for (int i = 0; i < malformed; ++i) add("", bench::malformed_body(bench::Malformation::Overrun));
    // The database is closed before the program is run on it, so it is complete on disk.
    db.close();
  }
};

// Mistakes in the arguments end with status 2, unlike settings or access problems, which end with
// 1. A script can tell the two apart.
TEST_F(CliTest, HelpAndMalformedArguments) {
  auto help = ferrowin({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("verify access and show queue status"));
  EXPECT_THAT(help.out, HasSubstr("read new messages, then exit"));
  EXPECT_THAT(help.out, HasSubstr("never exit on a permission error; recover in the page"));
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--port", "abc"},
                                                                            {"--bogus"},
                                                                            {"frobnicate"},
                                                                            {"--config"},
                                                                            {"check", "scan"},
                                                                            {"--port", "0"}}) {
    auto r = ferrowin(bad);
    EXPECT_EQ(r.exit_code, 2) << bad[0];
    // The mistake is the first line, then one line pointing at the help.
    EXPECT_TRUE(r.err.starts_with("ferrowin: error: ")) << bad[0] << r.err;
    EXPECT_TRUE(r.err.ends_with("\nRun 'ferrowin --help' for usage.\n")) << bad[0] << r.err;
    // Exactly two line ends, so nothing such as a usage listing may appear between the error and
    // the pointer to the help.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << bad[0] << r.err;
  }
  // --version wins even when a command follows: the version is the whole output and check does not
  // run.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--version", "check"}}) {
    auto version = ferrowin(args);
    EXPECT_EQ(version.exit_code, 0) << args.size();
    EXPECT_EQ(version.out, std::string("ferrowin ") + build::VERSION + "\n");
    EXPECT_TRUE(version.err.empty());
  }
  EXPECT_THAT(help.out, HasSubstr("--version      show the version and exit"));
}

// Each mistake is named as typed, in words, never in the parser's own terms or in reverse order.
TEST_F(CliTest, MalformedArgumentsAreNamedInPlainWords) {
  // The test adds the fixed start and end of the error around said, so a case holds only the words
  // that name the mistake.
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // The form typed does not change the words: "--port=70000" is reported as "--port 70000", just
  // like the spaced form. An option given where a value is due, as in "--config --no-browser",
  // counts as a missing value.
  const Case cases[] = {
      {{"-p", "9100"}, "there is no option -p (did you mean --port?)"},
      {{"--port", "abc"}, "--port abc: a port is a number from 1 to 65535"},
      {{"--port=70000"}, "--port 70000: a port is a number from 1 to 65535"},
      {{"--port", "9100", "--port", "9200"}, "--port is given 2 times; give it once"},
      {{"--port"}, "--port needs a value: a port number from 1 to 65535"},
      {{"--config", "--no-browser"}, "--config needs a value: the path of a settings file"},
      {{"--bogus", "x", "y"}, "there is no option --bogus"},
      {{"frobnicate"}, "\"frobnicate\" is not a command; the commands are check and scan"},
      {{"check", "scan"}, "one command at a time: check or scan, not both"},
  };
  for (const Case& c : cases) {
    const auto r = ferrowin(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_EQ(r.err, "ferrowin: error: " + c.said + "\nRun 'ferrowin --help' for usage.\n");
  }
}

TEST_F(CliTest, BrokenSettingsFileIsOneLineAndUntouched) {
  std::string path = sandbox.write("config.toml", "[scope]\nlookback_days = \"a week\"\n").string();
  auto r = ferrowin({"--config", path, "check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ferrowin: " + path + ":2: lookback_days must be a whole number, not \"a week\"\n");
  EXPECT_EQ(sandbox.read("config.toml"), "[scope]\nlookback_days = \"a week\"\n");
}

TEST_F(CliTest, SettingsMistakesAreNamed) {
  auto absent = ferrowin({"--config", sandbox.path("nope.toml").string(), "check"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.err, "ferrowin: error: no settings file at " + sandbox.path("nope.toml").string() + "\n");
  EXPECT_TRUE(absent.out.empty());

  // The lines are counted from config(): [source], db_path and queue_path are 1 to 3, so
  // whatsapp_export is 4, foo is 5 and [sorce] is 6. A change to config() shifts the numbers
  // expected below.
  const std::string cfg =
      config("whatsapp_export = \"" + sandbox.path("typo").string() + "\"\nfoo = 1\n[sorce]\n");
  const std::string typo_note =
      "Nothing at " + sandbox.path("typo").string() + " — check whatsapp_export in config.toml.";
  const std::string key = cfg + ":5: unknown key foo in [source] is ignored";
  const std::string table = cfg + ":6: unknown table [sorce] is ignored (did you mean [source]?)";
  auto check = ferrowin({"--config", cfg, "check"});
  EXPECT_EQ(check.exit_code, 1);
  // Notes on the settings come in file order, then the one about the missing export. Unknown keys
  // only warn: check still runs and prints its report.
  EXPECT_EQ(check.err, "ferrowin: warning: " + key + "\nferrowin: warning: " + table +
                           "\nferrowin: warning: " + typo_note + "\n");
  // The same notes stand at the top of the report without the "ferrowin: warning: " prefix, so
  // they are seen even when the error output is not.
  EXPECT_THAT(check.out, HasSubstr("Settings file\n  " + key + "\n  " + table + "\nMessages database   "));
  EXPECT_THAT(check.out, HasSubstr("WhatsApp export     " + sandbox.path("typo").string() +
                                   "\n  NOT FOUND — check whatsapp_export in config.toml\n"));
}

TEST_F(CliTest, CheckWithoutDatabase) {
  auto r = ferrowin({"--config", config(), "check"});
  EXPECT_EQ(r.exit_code, 1);
  // The whole output is compared, which also shows that the queue and scope sections are left out
  // when the named database is missing.
  EXPECT_EQ(r.out, "Messages database   " + sandbox.path("chat.db").string() +
                       "\n  NOT FOUND — is a copy of your Mac's Messages database here?\n" + no_accounts() +
                       "On-device model     off\n  switched off by FERROWIN_NO_MODEL\n");
}

TEST_F(CliTest, CheckReportsAccessBodiesQueueAndScope) {
  // 1,200 plain texts and 3 rich ones make 1,203, enough to show the thousands separator. Only the
  // rich ones count in "Decoded 3/3".
  build_db(1200, 3, 0);
  auto r =
      ferrowin({"--config", config("[scope]\ninclude = [\"a\", \"b\"]\ninclude_groups = false\n"), "check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Messages database   " + sandbox.path("chat.db").string() +
                       "\n"
                       "  Access granted\n"
                       "  1,203 messages\n"
                       "  Decoded 3/3 recent rich-text messages\n"
                       "Review queue        " +
                       sandbox.path("q/review.db").string() +
                       "\n"
                       "  0 pending, 0 approved, 0 dismissed\n"
                       "Scope               2 allowed, groups off\n" +
                       no_accounts() + "On-device model     off\n  switched off by FERROWIN_NO_MODEL\n");
}

TEST_F(CliTest, CheckCountsMalformedBodies) {
  build_db(2, 1, 2);
  auto r = ferrowin({"--config", config(), "check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  5 messages\n  Decoded 1/3 recent rich-text messages, 2 malformed\n"
                               "  Some messages could not be read — please report this.\n"));
  // With no include list the scope covers all conversations, and the report says so in capitals.
  EXPECT_THAT(r.out, HasSubstr("Scope               ALL conversations\n"));
}

TEST_F(CliTest, CheckWithoutRichTextPrintsNoDecodedLine) {
  build_db(3, 0, 0);
  auto r = ferrowin({"--config", config(), "check"});
  EXPECT_EQ(r.exit_code, 0);
  // With no rich text at all the line is left out, rather than shown as 0/0.
  EXPECT_THAT(r.out, Not(HasSubstr("Decoded")));
}

TEST_F(CliTest, CorruptDatabaseIsAClearErrorNotACrash) {
  // A file of the right kind of size but without a SQLite header. Reading it must fail with its
  // path in the message, and the comparison at the end shows that the file was not rewritten.
  sandbox.write("chat.db", std::string(4096, 'x'));
  auto r = ferrowin({"--config", config(), "check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr(sandbox.path("chat.db").string()));
  EXPECT_EQ(sandbox.read("chat.db"), std::string(4096, 'x'));
}

// Permissions are not enforced for root, so the unreadable case runs as an unprivileged user.
TEST_F(CliTest, UnreadableDatabasePrintsTheInstructions) {
  // Stays empty when the tests already run as an ordinary user; the program then starts directly,
  // and the file mode alone keeps it from reading.
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to drop root";
    as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ::chmod(sandbox.root().c_str(), 0755);
  }
  build_db(1, 0, 0);
  // The database and the settings are both written before the mode is taken away, while the test
  // can still write them.
  std::string cfg = config();
  ::chmod(sandbox.path("chat.db").c_str(), 0);
  auto r = ferrowin({"--config", cfg, "check"}, as_user);
  // These statuses are what a wrapper conventionally returns when it cannot run or find its
  // command. They say nothing about the program, so the test is skipped.
  if (r.exit_code == 126 || r.exit_code == 127) GTEST_SKIP() << "cannot run the binary as another user";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Ferrowin can't read your Messages yet."));
  EXPECT_THAT(r.err, HasSubstr("  3. Quit Terminal completely"));
  EXPECT_THAT(r.err, HasSubstr("Nothing is uploaded anywhere."));
}

// Scans over Messages and a WhatsApp export whose messages were sent an hour ago.
class ScanTest : public CliTest {
 protected:
  // "mm/dd/yyyy" and "HH:MM:SS" of an hour ago, in UTC as the program runs with TZ=UTC. Month first, as
  // the reader takes a file whose dates could be read either way (every day up to the 12th) so.
  std::pair<std::string, std::string> an_hour_ago() {
    const auto local = util::now_utc() - std::chrono::hours(1);
    const std::string iso = local.iso();  // YYYY-MM-DDTHH:MM:SS...
    // Cuts the parts out of the ISO text by position: "2026-03-04T05:06:07" gives "03/04/2026" and
    // "05:06:07". Anything after the seconds is dropped.
    return {iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4), iso.substr(11, 8)};
  }

  // A chat file with an invitation for tomorrow evening among small talk.
  std::string chat_text(const std::string& who) {
    // All three messages share one stamp, so the reader must not take an equal time for a repeat.
    // "Me" is the display_name that scan_config() sets, which marks the last line as the person's
    // own.
    const auto [date, time] = an_hour_ago();
    // Each chat's own words: iPhone chats are all "_chat.txt", so a message is known by its time and text.
    return "[" + date + ", " + time + "] " + who + ": hey!\n[" + date + ", " + time + "] " + who +
           ": Can you come to dinner tomorrow at 7pm? " + who + "\n[" + date + ", " + time +
           "] Me: let me check\n";
  }

  void message_db() {
    bench::ChatDbBuilder db(sandbox.path("chat.db"));
    auto handle = db.add_handle("+15551230000");
    auto chat = db.add_chat("+15551230000", std::nullopt, bench::DIRECT_STYLE, {handle});
    // The time is taken from the clock, so the message is an hour old whenever the test runs, and
    // the "tomorrow" in its text lies ahead.
    const auto sent = util::now_utc() - std::chrono::hours(1);
    bench::MessageSpec m;
    m.guid = "m1";
    m.text = "Are you free for lunch tomorrow at 12:30?";
    m.date = bench::apple_nanos_of_unix_micros(sent.unix_micros());
    m.handle_id = handle;
    m.chats = {chat};
    db.add_message(m);
    db.close();
  }

  std::string scan_config(const std::string& export_path) {
    // The first lines continue [source] from config(); [decide] must come last, or the keys after
    // it would land in that table. All the stores lie under q/, so removing that folder resets
    // them together.
    return config("state_path = \"" + sandbox.path("q/state.db").string() + "\"\nlearn_path = \"" +
                  sandbox.path("q/learned.db").string() + "\"\nwhatsapp_export = \"" + export_path +
                  "\"\ndisplay_name = \"Me\"\n\n[decide]\non_device_model = false\n");
  }
};

TEST_F(ScanTest, AddsOnceAndSaysSo) {
  message_db();
  const std::string cfg = scan_config("");
  auto first = ferrowin({"--config", cfg, "scan"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "Found 1 new item(s) to review.\n");
  // The same settings and stores are used again, so the message is read from an unchanged database
  // and must be recognised as already known.
  auto again = ferrowin({"--config", cfg, "scan"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Found 0 new item(s) to review.\n");
}

TEST_F(ScanTest, ReadsTheExportWhenMessagesCannotBeReadAndNeverTwice) {
  sandbox.write("wa/Sam/_chat.txt", chat_text("Sam"));
  const std::string cfg = scan_config(sandbox.path("wa").string());
  // A source that cannot be read is named after the count on the output, and again on the error
  // output. The scan still ends with 0, because the other source was read.
  const std::string unread =
      "imessage could not be read: no Messages database at " + sandbox.path("chat.db").string();
  auto first = ferrowin({"--config", cfg, "scan"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "Found 1 new item(s) to review.\n" + unread + "\n");
  EXPECT_THAT(first.err, HasSubstr("imessage: no Messages database at "));
  auto again = ferrowin({"--config", cfg, "scan"});
  // The problem is said again on each scan, while the dinner from the export is not queued a
  // second time.
  EXPECT_EQ(again.out, "Found 0 new item(s) to review.\n" + unread + "\n");

  // Without an export, unreadable Messages ends the scan with the access guidance.
  auto alone = ferrowin({"--config", config(), "scan"});
  // config() replaces config.toml with one that names no export, so nothing readable is left; now
  // the scan ends with 1 and prints no count.
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_TRUE(alone.out.empty());
}

// Messages missing or an export mistyped: scan and check both name what cannot be read.
TEST_F(ScanTest, SourcesThatCannotBeReadAreNamedByScanAndCheck) {
  sandbox.write("wa/Sam/_chat.txt", chat_text("Sam"));
  const std::string db = sandbox.path("chat.db").string();
  const std::string wa = sandbox.path("wa").string();
  const std::string typo = sandbox.path("wha").string();
  // One row per combination of sources. check reports a missing source with status 1, while scan
  // is expected to end with 0 in each row because at least one source can be read.
  struct Case {
    std::string name;
    bool with_db;
    std::string export_path;
    int check_status;
    std::string check_out;
    // Begins with a line break because it is joined directly to "to review."; when it is empty the
    // line must end right there.
    std::string scan_problem;
  };
  const std::vector<Case> cases{
      {"no database, export there", false, wa, 1,
       "Messages database   " + db +
           "\n  NOT FOUND — is a copy of your Mac's Messages database here?\n"
           "WhatsApp export     " +
           wa + "\n  Found\n",
       "\nimessage could not be read: no Messages database at " + db},
      {"database there, export mistyped", true, typo, 1,
       "WhatsApp export     " + typo + "\n  NOT FOUND — check whatsapp_export in config.toml\n",
       "\nwhatsapp could not be read: Nothing at " + typo + " — check whatsapp_export in config.toml."},
      {"both there", true, wa, 0, "WhatsApp export     " + wa + "\n  Found\n", ""},
  };
  for (const Case& c : cases) {
    // The rows share one sandbox, so the stores and the database of the row before are removed
    // first. Removing a file that is not there is no error, which the first row needs.
    std::filesystem::remove_all(sandbox.path("q"));
    std::filesystem::remove(sandbox.path("chat.db"));
    if (c.with_db) message_db();
    const std::string cfg = scan_config(c.export_path);
    auto check = ferrowin({"--config", cfg, "check"});
    EXPECT_EQ(check.exit_code, c.check_status) << c.name << check.err;
    EXPECT_THAT(check.out, HasSubstr(c.check_out)) << c.name;
    auto scan = ferrowin({"--config", cfg, "scan"});
    EXPECT_EQ(scan.exit_code, 0) << c.name << scan.err;
    EXPECT_THAT(scan.out, HasSubstr("to review." + c.scan_problem + "\n")) << c.name << scan.out;
    if (c.scan_problem.empty()) {
      EXPECT_THAT(scan.out, Not(HasSubstr("could not be read"))) << c.name;
    }
  }
}

TEST_F(ScanTest, BrokenExportFilesCostOnlyTheirOwnMessages) {
  message_db();
  std::string binary(4096, '\0');
  // 131 is odd, so each run of 256 bytes holds every byte value once, among them zero bytes and
  // line ends; 4,096 bytes repeat that 16 times.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) % 256);
  sandbox.write("wa/Binary/_chat.txt", binary);
  // A single line of 10 MiB stands before a normal chat: the reader must get past it and still
  // find Kim's invitation.
  sandbox.write("wa/Huge/_chat.txt", std::string(10 * 1024 * 1024, 'x') + "\n" + chat_text("Kim"));
  // The stray bytes touch only the first line and an extra line at the end. The invitation is on
  // the second line and stays intact, so Lee's still counts.
  sandbox.write("wa/Bytes/_chat.txt", "\xff\xfe" + chat_text("Lee") + "\xc3\x28 broken\n");
  sandbox.write("wa/Sam/_chat.txt", chat_text("Sam"));
  auto r = ferrowin({"--config", scan_config(sandbox.path("wa").string()), "scan"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Lunch from Messages, dinner from Kim, Lee and Sam; the file that holds no message is named.
  EXPECT_EQ(r.out,
            "Found 4 new item(s) to review.\nwhatsapp could not be read: No message could be read from "
            "Binary/_chat.txt — no line in it begins with a date and time in a form this version reads.\n");
}

// An export whose stamps are in a form the reader does not know reads as nothing: scan and check say
// so rather than report it found with nothing new in it.
TEST_F(ScanTest, AnExportReadAsNothingIsSaidSoByScanAndCheck) {
  message_db();
  // Arabic-Indic digits, which the reader does not take for a stamp.
  const auto chat =
      sandbox.write("wa/WhatsApp Chat with Priya.txt",
                    "\u0662\u0665/\u0660\u0661/\u0662\u0660\u0662\u0667 \u0661\u0669:\u0660\u0665 - "
                    "Priya Nair: dinner tomorrow at 7pm?\n");
  const std::string cfg = scan_config(chat.string());
  // check and scan must use the same words; only the text around them differs.
  const std::string words =
      "No message could be read from WhatsApp Chat with Priya.txt — no line in it begins "
      "with a date and time in a form this version reads.";
  auto check = ferrowin({"--config", cfg, "check"});
  // The statuses differ on purpose of the command: check reports the unreadable export with 1,
  // while scan read Messages and ends with 0.
  EXPECT_EQ(check.exit_code, 1) << check.err;
  EXPECT_THAT(check.out, HasSubstr("WhatsApp export     " + chat.string() + "\n  " + words + "\n"));
  EXPECT_THAT(check.out, Not(HasSubstr("Found")));
  auto scan = ferrowin({"--config", cfg, "scan"});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(scan.out, "Found 1 new item(s) to review.\nwhatsapp could not be read: " + words + "\n");
  EXPECT_THAT(scan.err, HasSubstr("whatsapp: " + words));
}

TEST_F(ScanTest, AnUnreadableExportIsAProblemAndMessagesGoOn) {
  // Runs the program as an unprivileged user so that a file mode can refuse it, even under root.
  if (util::run_process({"unshare", "--user", "true"}, std::chrono::seconds(10)).exit_code != 0) {
    GTEST_SKIP() << "user namespaces are not available here";
  }
  message_db();
  const auto chat = sandbox.write("export/chat.txt", chat_text("Sam"));
  const std::string cfg = scan_config(chat.string());
  ASSERT_EQ(::chmod(chat.c_str(), 0), 0);
  // The folder for the stores is made before the loop below so that it gets the open mode too; the
  // program must be able to create its databases in it.
  std::filesystem::create_directories(sandbox.path("q"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root())) {
    // Everything but the chat file is opened to all, so the one refusal the program meets is the
    // one being tested. The iterator does not visit the sandbox folder itself, which is why it
    // gets its mode separately.
    if (entry.path() != chat) ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ::chmod(sandbox.root().c_str(), 0777);
  auto r = ferrowin({"--config", cfg, "scan"}, {"unshare", "--user"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // HOME is the sandbox, so the path is shown shortened to "~/export/chat.txt".
  EXPECT_THAT(
      r.out, HasSubstr("Found 1 new item(s) to review.\nwhatsapp could not be read: Cannot read the WhatsApp "
                       "export at ~/export/chat.txt: Permission denied."));
  EXPECT_THAT(r.err, HasSubstr("whatsapp: Cannot read the WhatsApp export"));
}

// A person without a Mac: no Messages database named and none at the default place. Messages is then
// not set up, which is no fault: check and scan read the export, end with 0 and say where things are.
class WithoutMessagesTest : public ScanTest {
 protected:
  // The settings of a computer that never had Messages: only the stores and one export.
  std::string export_only(const std::string& field, const std::string& location,
                          const std::string& extra = "") {
    // Names no db_path, so the program looks in its default place under HOME, which is the
    // sandbox. field is the key of the export. extra starts inside [source] and may open a table
    // of its own, since [decide] comes after it.
    return sandbox
        .write("config.toml", "[source]\nqueue_path = \"" + sandbox.path("q/review.db").string() +
                                  "\"\nstate_path = \"" + sandbox.path("q/state.db").string() +
                                  "\"\nlearn_path = \"" + sandbox.path("q/learned.db").string() + "\"\n" +
                                  field + " = \"" + location + "\"\ndisplay_name = \"Me\"\n" + extra +
                                  "\n[decide]\non_device_model = false\n")
        .string();
  }

  // An Android backup holding the given <sms> elements.
  std::string backup(const std::string& messages) {
    // The count stays at 1 however many messages are passed. Tests that pass several and expect a
    // later one to be found thus also show that the reader does not stop at this number.
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n" + messages +
           "</smses>\n";
  }
  std::string sms(std::chrono::minutes ago, int type, const std::string& body) {
    const auto at = util::now_utc() - ago;
    // The date is in milliseconds, hence the division of the microseconds by 1000. Type 1 is a
    // received message and type 2 a sent one. The body is put in unescaped, so it must not contain
    // quotes, "<" or "&".
    return "  <sms address=\"+15550100001\" date=\"" + std::to_string(at.unix_micros() / 1000) +
           "\" type=\"" + std::to_string(type) + "\" body=\"" + body + "\" contact_name=\"Sam\" />\n";
  }

  std::string queue_and_scope(const std::string& pending) const {
    // Queue and scope are one block of text, so a match shows that they follow each other with
    // nothing in between.
    return "Review queue        " + sandbox.path("q/review.db").string() + "\n  " + pending +
           " pending, 0 approved, 0 dismissed\nScope               ALL conversations\n";
  }
};

TEST_F(WithoutMessagesTest, CheckAndScanWithOnlyAnExportEndWithZeroAndPrintTheQueueAndScope) {
  // The default place lies under HOME. Its absence is worded as "Not set up" and costs no status,
  // in contrast to a db_path that names a missing file, which is "NOT FOUND" and ends with 1.
  const std::string never =
      "Messages database   " + sandbox.path("Library/Messages/chat.db").string() +
      "\n  Not set up — to read iMessage, copy chat.db here from a Mac, or name it with "
      "db_path in config.toml\n";
  struct Case {
    std::string name;
    std::string field;
    std::string location;
    // Labels are padded to 20 characters. The Android one is longer than that and is followed by a
    // single space, so each row carries its own spacing.
    std::string label;
  };
  const std::vector<Case> cases{
      {"WhatsApp", "whatsapp_export", sandbox.write("wa/Sam/_chat.txt", chat_text("Sam")).string(),
       "WhatsApp export     "},
      {"Android", "android_export",
       sandbox
           .write("phone/sms-1.xml",
                  backup(sms(std::chrono::minutes(61), 1, "hey!") +
                         sms(std::chrono::minutes(60), 1, "Can you come to dinner tomorrow at 7pm? Sam") +
                         sms(std::chrono::minutes(59), 2, "let me check")))
           .string(),
       "Android messages export "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both exports hold the same kind of invitation; with new stores for each row, each must find
    // its one item by itself.
    std::filesystem::remove_all(sandbox.path("q"));
    const std::string cfg = export_only(c.field, c.location);
    // check runs before the scan and shows 0 pending: it looks at the export but queues nothing.
    // The check after the scan shows 1.
    auto check = ferrowin({"--config", cfg, "check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr(never + c.label + c.location + "\n  Found\n" + queue_and_scope("0")));
    EXPECT_EQ(check.err, "");
    auto scan = ferrowin({"--config", cfg, "scan"});
    EXPECT_EQ(scan.exit_code, 0) << scan.err;
    EXPECT_EQ(scan.out, "Found 1 new item(s) to review.\n") << "no word of Messages, which was never set up";
    EXPECT_THAT(ferrowin({"--config", cfg, "check"}).out, HasSubstr(queue_and_scope("1")));
  }

  // Nothing set up at all: nothing to read, and nothing failed.
  const std::string bare =
      sandbox
          .write("bare.toml", "[source]\nqueue_path = \"" + sandbox.path("bare/review.db").string() + "\"\n")
          .string();
  auto check = ferrowin({"--config", bare, "check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr(never + "Review queue        "));
  EXPECT_THAT(check.out, HasSubstr("Scope               ALL conversations\n"));
  auto scan = ferrowin({"--config", bare, "scan"});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  // An empty scan is a success: status 0 and a count of 0, with no problem line after it.
  EXPECT_EQ(scan.out, "Found 0 new item(s) to review.\n");
}

TEST_F(WithoutMessagesTest, MessagesSwitchedOffIsNeitherCheckedNorAFault) {
  sandbox.write("wa/Sam/_chat.txt", chat_text("Sam"));
  // The extra text first adds a db_path to [source], then opens [scope]. The named database does
  // not exist, which would end check with 1 if Messages were switched on; switched off, it must
  // not be looked for.
  const std::string cfg = export_only(
      "whatsapp_export", sandbox.path("wa").string(),
      "db_path = \"" + sandbox.path("gone/chat.db").string() + "\"\n[scope]\nread_imessage = false\n");
  auto check = ferrowin({"--config", cfg, "check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_THAT(check.out,
              HasSubstr("Messages database   " + sandbox.path("gone/chat.db").string() +
                        "\n  Off — read_imessage = false under [scope] in config.toml\nWhatsApp export"));
  EXPECT_THAT(check.out, HasSubstr(queue_and_scope("0")));
  auto scan = ferrowin({"--config", cfg, "scan"});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(scan.out, "Found 1 new item(s) to review.\n");
}

// A backup is a snapshot: the next one of the same phone holds every earlier message again, and only
// its new ones may reach the queue, whether it replaces the earlier file or lies beside it.
TEST_F(WithoutMessagesTest, ALaterAndroidBackupQueuesOnlyItsNewMessages) {
  // Built once and reused in both backups, so the repeated messages are identical down to their
  // dates. Calling sms() again would take a later time from the clock and make them look like new
  // messages.
  const std::string earlier = sms(std::chrono::minutes(300), 1, "Can you come to dinner tomorrow at 7pm?") +
                              sms(std::chrono::minutes(299), 2, "let me check");
  const std::string later = earlier +
                            sms(std::chrono::minutes(30), 1, "Are you free for lunch friday at 12:30?") +
                            sms(std::chrono::minutes(29), 2, "ok");
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside the earlier file" : "in its place");
    std::filesystem::remove_all(sandbox.path("q"));
    std::filesystem::remove_all(sandbox.path("phone"));
    sandbox.write("phone/sms-20270101.xml", backup(earlier));
    const std::string cfg = export_only("android_export", sandbox.path("phone").string());
    auto first = ferrowin({"--config", cfg, "scan"});
    EXPECT_EQ(first.out, "Found 1 new item(s) to review.\n") << first.err;
    // In the first round the new file replaces the old one; in the second both stay in the folder,
    // so the earlier messages are read from two files in one scan.
    if (!beside) std::filesystem::remove(sandbox.path("phone/sms-20270101.xml"));
    sandbox.write("phone/sms-20270104.xml", backup(later));
    auto second = ferrowin({"--config", cfg, "scan"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // The later backup holds both invitations, but only lunch is new: 1 and not 2. The check below
    // then counts 2 pending in all.
    EXPECT_EQ(second.out, "Found 1 new item(s) to review.\n");
    EXPECT_THAT(ferrowin({"--config", cfg, "check"}).out, HasSubstr(queue_and_scope("2")));
  }
}

// What a backup folder holds that cannot be read is said by check and scan, and what can be read is.
TEST_F(WithoutMessagesTest, AnAndroidBackupCutShortOrMissingIsSaidSo) {
  // An .xml file of the wrong kind: it holds calls and no messages, so the folder counts as having
  // no backup in it, and check ends with 1.
  sandbox.write("calls/calls-20270104.xml", "<?xml version='1.0'?>\n<calls count=\"0\"></calls>\n");
  const std::string none = export_only("android_export", sandbox.path("calls").string());
  auto empty = ferrowin({"--config", none, "check"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_THAT(empty.out,
              HasSubstr("Android messages export " + sandbox.path("calls").string() +
                        "\n  No backup file at " + sandbox.path("calls").string() +
                        " — a backup is the .xml file that SMS Backup & Restore writes (sms-….xml).\n"));

  const std::string whole =
      backup(sms(std::chrono::minutes(60), 1, "Can you come to dinner tomorrow at 7pm?") +
             sms(std::chrono::minutes(50), 1, "Are you free for lunch friday at 12:30?"));
  // The cut falls inside the second message's body, so the first element is whole and the second
  // is left without its closing quote. Only the dinner can be read.
  sandbox.write("phone/sms-1.xml", whole.substr(0, whole.find("Are you free")));
  const std::string cfg = export_only("android_export", sandbox.path("phone").string());
  const std::string words =
      "sms-1.xml ends part-way, as if the copy stopped: the messages before the break were read.";
  auto check = ferrowin({"--config", cfg, "check"});
  // A backup that was read in part is still "Found" and ends with 0, with the note below it; only
  // a folder without a backup ends with 1.
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_THAT(check.out, HasSubstr("\n  Found\n  " + words + "\n"));
  auto scan = ferrowin({"--config", cfg, "scan"});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  // The item before the break is queued, and the damage is still reported after the count, so the
  // person learns that later messages may be missing.
  EXPECT_EQ(scan.out, "Found 1 new item(s) to review.\nandroid could not be read: " + words + "\n");
}

}  // namespace
}  // namespace ferrowin
