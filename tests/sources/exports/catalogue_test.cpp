/*
 * Runs the source catalogue against a sandboxed home folder and checks what it says of each source
 * a user can set up. The fixture points HOME and XDG_DATA_HOME into the sandbox before a test
 * builds its settings, so default paths land there. A test then writes an account index, export
 * folder or database, calls catalogue() and compares whole Source values: readiness, note and
 * broken flag. The last cases go one layer down, to the offered() gate, the path lookup and the
 * parser of the account index.
 */
#include "sources/catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "accounts/accounts_file.hpp"
#include "platform/wording.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::sources {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Sandbox;
using testing::ScopedEnv;

// These notes are compared as whole strings, so a change of wording in the catalogue has to be
// repeated here, down to the dashes and arrows.
const std::string SWITCHED_OFF = "Switched off under What gets read.";
const std::string CONNECT_GOOGLE = "Connect a Google account under Accounts — one click, no password.";
const std::string CANVAS_HOWTO =
    "In Canvas: Calendar → Calendar Feed — paste the link into canvas_feed in config.toml.";
const std::string WHATSAPP_HOWTO = "In WhatsApp: Chat → Export chat → Without media";
const std::string ANDROID_HOWTO =
    "In SMS Backup & Restore on the phone: Back up → Messages, then copy the sms-….xml file to this computer";

// Holds all five fields of an index entry with their proper types, so a test using it fails for
// its own reason and not because the parser skipped the entry.
json account(std::string_view provider, std::string_view ident) {
  return {{"provider", provider},
          {"ident", ident},
          {"scopes", json::array()},
          {"added_at", ""},
          {"needs_reconnect", false}};
}

class CatalogueTest : public ::testing::Test {
 protected:
  // The settings record is made after HOME and XDG_DATA_HOME point into the sandbox, so its default
  // places (the account index among them) are there too.
  core::Config config() const { return core::Config{}; }

  // The folder is made first because an ofstream does not create missing directories. The stream
  // is a temporary, so it is flushed and closed at the end of the statement, before a later
  // catalogue() call reads the file. Each call replaces the earlier contents.
  void write_accounts(const std::string& text) const {
    fs::create_directories(config().accounts_path.parent_path());
    std::ofstream(config().accounts_path, std::ios::binary) << text;
  }

  // The result refers into `sources`. Passing a temporary, as in entry(catalogue(cfg), "gmail"),
  // works within a single EXPECT_EQ, but keeping that reference in a variable would leave it
  // dangling.
  const Source& entry(const std::vector<Source>& sources, std::string_view key) const {
    for (const auto& s : sources) {
      if (s.key == key) return s;
    }
    throw std::runtime_error("no entry " + std::string(key));
  }

  // Must stay the first member: members are initialised in order of declaration, and both
  // environment values below are built from its root.
  Sandbox box_;
  ScopedEnv home_{"HOME", box_.root().c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", (box_.root() / "data").c_str()};
};

TEST_F(CatalogueTest, ListsTheOfferedSourcesInOrder) {
  ASSERT_EQ(config().accounts_path, box_.root() / "data" / "ferrowin" / "accounts.json");
  // An empty file is enough for iMessage to count as ready here; without it the first entry would
  // carry a how-to note.
  box_.write("Library/Messages/chat.db", "");
  auto sources = catalogue(config());
  EXPECT_EQ(sources, (std::vector<Source>{{"imessage", "iMessage", true, ""},
                                          {"gmail", "Gmail", false, CONNECT_GOOGLE},
                                          {"canvas", "Canvas", false, CANVAS_HOWTO},
                                          {"whatsapp", "WhatsApp", false, WHATSAPP_HOWTO},
                                          {"android", "Android messages", false, ANDROID_HOWTO}}));
  // Pins the order of the fields as well as their values. A plain nlohmann::json object sorts its
  // keys and would put "broken" first.
  EXPECT_EQ(to_json(sources[1]).dump(), R"({"key":"gmail","label":"Gmail","ready":false,"note":")" +
                                            CONNECT_GOOGLE + "\",\"broken\":false}");
}

TEST_F(CatalogueTest, SaysHowEachSourceIsUsable) {
  // The Telegram account sits between the two Google ones to show that the Gmail note filters by
  // provider, keeps index order and joins the names with a comma.
  write_accounts(json::array({account("google", "a@example.com"), account("telegram", "+15550100"),
                              account("google", "b@example.org")})
                     .dump(2));
  auto cfg = config();
  EXPECT_EQ(entry(catalogue(cfg), "gmail"), (Source{"gmail", "Gmail", true, "a@example.com, b@example.org"}));

  // Being switched off outranks the rest: Gmail still has its accounts and Canvas has a feed, yet
  // both give the same note, and none of the three is marked broken.
  cfg.read_gmail = false;
  cfg.read_imessage = false;
  cfg.read_canvas = false;
  cfg.canvas_feed = "https://canvas.example/feed.ics";
  auto off = catalogue(cfg);
  EXPECT_EQ(entry(off, "gmail"), (Source{"gmail", "Gmail", false, SWITCHED_OFF}));
  EXPECT_EQ(entry(off, "imessage"), (Source{"imessage", "iMessage", false, SWITCHED_OFF}));
  EXPECT_EQ(entry(off, "canvas"), (Source{"canvas", "Canvas", false, SWITCHED_OFF}));

  cfg.read_canvas = true;
  EXPECT_EQ(entry(catalogue(cfg), "canvas"), (Source{"canvas", "Canvas", true, ""}));
}

TEST_F(CatalogueTest, FindsTheWhatsAppExportOnDisk) {
  auto cfg = config();
  EXPECT_EQ(entry(catalogue(cfg), "whatsapp"), (Source{"whatsapp", "WhatsApp", false, WHATSAPP_HOWTO}));
  // An unset path gave a how-to with broken false; a path that is set but leads nowhere gives
  // broken true and names the place looked at.
  cfg.whatsapp_export = box_.path("nowhere");
  EXPECT_EQ(entry(catalogue(cfg), "whatsapp"), (Source{"whatsapp", "WhatsApp", false,
                                                       "Nothing at " + box_.path("nowhere").string() +
                                                           " — check whatsapp_export in config.toml.",
                                                       true}))
      << "a mistyped location is a fault to correct, not a source never set up";

  fs::create_directories(box_.path("exports/wa"));
  // The tilde resolves through HOME, which is the sandbox root, so this names the folder just
  // made. path_for has to return the expanded form.
  cfg.whatsapp_export = fs::path("~/exports/wa");
  EXPECT_EQ(entry(catalogue(cfg), "whatsapp"), (Source{"whatsapp", "WhatsApp", true, ""}));
  EXPECT_EQ(path_for(cfg, "whatsapp_export"), box_.path("exports/wa"));

  cfg.whatsapp_export = fs::path();
  EXPECT_EQ(path_for(cfg, "whatsapp_export"), std::nullopt) << "an empty path is no path";
  EXPECT_EQ(path_for(cfg, "db_path"), std::nullopt) << "not an export field";
}

TEST_F(CatalogueTest, MessagesWithoutItsDatabaseIsBroken) {
  auto cfg = config();
  // A path other than the default counts as chosen by the user, so its absence is a fault.
  cfg.db_path = box_.path("gone/chat.db");
  EXPECT_EQ(
      entry(catalogue(cfg), "imessage"),
      (Source{"imessage", "iMessage", false, "No Messages database at " + cfg.db_path.string() + ".", true}));
  cfg.read_imessage = false;
  EXPECT_EQ(entry(catalogue(cfg), "imessage"), (Source{"imessage", "iMessage", false, SWITCHED_OFF}))
      << "switched off says so, whatever is on disk";
  cfg.read_imessage = true;
  // The settings stay the same and just the disk changes, so the catalogue has to look at the disk
  // again on each call.
  box_.write("gone/chat.db", "");
  EXPECT_EQ(entry(catalogue(cfg), "imessage"), (Source{"imessage", "iMessage", true, ""}));
}

// Messages never set up (the default place, nothing there) is a source still to give, not a broken one;
// a database once at the default place and gone since is missing again.
TEST_F(CatalogueTest, MessagesNeverSetUpIsNotBroken) {
  const auto cfg = config();
  ASSERT_EQ(cfg.db_path, box_.root() / "Library" / "Messages" / "chat.db");
  // The expected value leaves out the fifth field, so broken must be false, unlike for a chosen
  // path with nothing there.
  EXPECT_EQ(
      entry(catalogue(cfg), "imessage"),
      (Source{"imessage", "iMessage", false, std::string(ferrowin::platform::wording::MESSAGES_HOWTO)}));
  box_.write("Library/Messages/chat.db", "");
  EXPECT_EQ(entry(catalogue(cfg), "imessage"), (Source{"imessage", "iMessage", true, ""}));
}

TEST_F(CatalogueTest, ABrokenAccountIndexReadsAsNoAccounts) {
  // From top to bottom: cut-off JSON, an object where a list belongs, plain text, raw bytes,
  // entries that are no object or lack an ident, and an ident of the wrong type. The raw bytes
  // need their length of 3 given, since the leading NUL would otherwise make the string empty.
  const std::vector<std::string> contents{"{",
                                          "{}",
                                          "not json",
                                          std::string("\x00\xFF[", 3),
                                          "[1, {\"provider\": \"google\"}]",
                                          "[{\"provider\": \"google\", \"ident\": 7}]"};
  for (const auto& text : contents) {
    write_accounts(text);
    auto sources = catalogue(config());
    ASSERT_EQ(sources.size(), 5U) << text;
    EXPECT_EQ(entry(sources, "gmail").note, CONNECT_GOOGLE) << text;
  }
  // The file has to go first, as a directory cannot be created under a name a file still holds.
  fs::remove(config().accounts_path);
  fs::create_directories(config().accounts_path);  // a folder where the file should be
  EXPECT_EQ(entry(catalogue(config()), "gmail").note, CONNECT_GOOGLE);
}

TEST_F(CatalogueTest, NeverListsADeferredPlatform) {
  fs::create_directories(box_.path("exp"));
  write_accounts(json::array({account("telegram", "+15550100")}).dump());
  auto cfg = config();
  // Gives the deferred platforms real folders, on top of the Telegram account above, so their
  // absence from the list cannot be put down to missing setup.
  cfg.instagram_export = cfg.messenger_export = cfg.telegram_export = box_.path("exp");
  std::vector<std::string> keys;
  for (const auto& s : catalogue(cfg)) keys.push_back(s.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"imessage", "gmail", "canvas", "whatsapp", "android"}));

  for (auto key : {"telegram", "instagram", "messenger"}) EXPECT_FALSE(offered(key)) << key;
  for (auto key : {"imessage", "gmail", "canvas", "whatsapp", "android"}) EXPECT_TRUE(offered(key)) << key;
  EXPECT_EQ(path_for(cfg, "telegram_export"), box_.path("exp")) << "the lookup itself does not judge";
}

TEST_F(CatalogueTest, ReadsWellFormedIndexEntriesAndSkipsTheRest) {
  // The first entry shows that provider and ident suffice, with the other fields falling back to
  // defaults. The second lacks an ident, the third has text where the scopes list belongs and the
  // fourth is no object; each is dropped without losing its neighbours.
  write_accounts(R"([{"provider": "google", "ident": "a@example.com"},
                     {"provider": "google"},
                     {"provider": "google", "ident": "b@example.com", "scopes": "mail"},
                     "stray",
                     {"provider": "telegram", "ident": "+15550100", "scopes": ["x"], "added_at": "2026-04-25T21:05:12+00:00",
                      "needs_reconnect": true}])");
  EXPECT_EQ(
      accounts::read_accounts_file(config().accounts_path),
      (std::vector<accounts::Account>{{"google", "a@example.com", {}, "", false},
                                      {"telegram", "+15550100", {"x"}, "2026-04-25T21:05:12+00:00", true}}));
}

}  // namespace
}  // namespace ferrowin::sources
