// The account index over a real accounts.json, the client credentials, and the connect layer against
// the fake Google.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "accounts/account_index.hpp"
#include "accounts/connect.hpp"
#include "accounts/credentials.hpp"
#include "platform/wording.hpp"
#include "tests/accounts/memory_store.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/files.hpp"
#include "util/http_client.hpp"

namespace ferrowin::accounts {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One scope of each kind. The JSON text expected below spells out MAIL, CAL and TASKS in full, so
// a change to the first entry of those lists fails that comparison.
const std::string MAIL{MAIL_SCOPES[0]};
const std::string CAL{CALENDAR_SCOPES[0]};
const std::string TASKS{TASKS_SCOPES[0]};
const std::string LIST{CALENDARLIST_SCOPES[0]};

// Keeps the order of the accounts, which the tests compare as a sequence.
std::vector<std::string> idents(const std::vector<Account>& accounts) {
  std::vector<std::string> out;
  for (const auto& a : accounts) out.push_back(a.ident);
  return out;
}

class AccountsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: path needs sandbox, and index needs path, secrets and
  // clock, so index has to stay last.
  testing::Sandbox sandbox;
  fs::path path = sandbox.path("data/accounts.json");
  std::shared_ptr<MemoryStore> secrets = std::make_shared<MemoryStore>();
  int tick = 0;
  // Each reading is one minute after the last, starting at 2024-05-06T12:53:20 UTC. Copies of the
  // clock share tick through the captured this, so a test can tell from a time stamp which reading
  // it was.
  util::Clock clock = [this] {
    return util::Instant::from_unix_micros((1'715'000'000 + 60 * tick++) * 1'000'000LL);
  };
  Accounts index{path, *secrets, clock};
};

TEST_F(AccountsTest, LinkingKeepsOneEntryPerAccountWithItsSecretInTheStoreOnly) {
  index.remember(GOOGLE, "a@example.com", "1//old", {MAIL});
  index.remember(GOOGLE, "b@example.com", "1//b", {MAIL, CAL});
  // Sets the flag that the relink below has to clear; without this step the needs_reconnect check
  // would pass on an untouched entry.
  ASSERT_TRUE(index.mark(GOOGLE, "a@example.com", true));
  const Account again = index.remember(GOOGLE, "a@example.com", "1//new", {MAIL, TASKS});

  EXPECT_THAT(idents(index.all()), ElementsAre("b@example.com", "a@example.com"))
      << "a relink moves to the end";
  EXPECT_EQ(index.find(GOOGLE, "a@example.com"), again);
  EXPECT_FALSE(again.needs_reconnect);
  EXPECT_EQ(again.scopes, (std::vector<std::string>{MAIL, TASKS}));
  // The third reading of the clock, 12:53:20 plus two minutes. The three links took one reading
  // each and mark took none; a method that read the clock once more would shift the times expected
  // here.
  EXPECT_EQ(again.added_at, "2024-05-06T12:55:20+00:00");
  EXPECT_EQ(index.secret(again), "1//new");
  // The store's key is the provider, a colon and the ident. Other tests erase secrets under this
  // same form.
  EXPECT_EQ(secrets->secrets.at("google:a@example.com"), "1//new");

  // The file holds the members in order with two-space indentation, owner-only, and no secret.
  const std::string text = util::read_file(path).value();
  EXPECT_EQ(text, R"([
  {
    "provider": "google",
    "ident": "b@example.com",
    "scopes": [
      "https://www.googleapis.com/auth/gmail.readonly",
      "https://www.googleapis.com/auth/calendar.events"
    ],
    "added_at": "2024-05-06T12:54:20+00:00",
    "needs_reconnect": false
  },
  {
    "provider": "google",
    "ident": "a@example.com",
    "scopes": [
      "https://www.googleapis.com/auth/gmail.readonly",
      "https://www.googleapis.com/auth/tasks"
    ],
    "added_at": "2024-05-06T12:55:20+00:00",
    "needs_reconnect": false
  }
]
)");
  // The secrets used in this test all begin with 1//, so one search covers the replaced one as
  // well as the two in use.
  EXPECT_EQ(text.find("1//"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The scope is asked for by its last part, not by the full address stored in the entry.
  EXPECT_THAT(idents(index.with_scope(GOOGLE, "calendar.events")), ElementsAre("b@example.com"));
  EXPECT_TRUE(index.of(TELEGRAM).empty());
}

TEST_F(AccountsTest, MarkWritesOnlyWhatChanged) {
  index.remember(GOOGLE, "a@example.com", "1//a", {MAIL});
  const auto written = fs::last_write_time(path);
  sandbox.write("data/.keep", "");
  // Lets the file clock move on, so that a rewrite would show as a different time; without the
  // pause a rewrite could land on the same time stamp and go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The entry is already unflagged, so there is nothing to change; the next call names an account
  // that is not linked. Both answer false.
  EXPECT_FALSE(index.mark(GOOGLE, "a@example.com", false));
  EXPECT_FALSE(index.mark(GOOGLE, "nobody@example.com", true));
  EXPECT_EQ(fs::last_write_time(path), written) << "an unchanged mark does not rewrite the file";
  EXPECT_TRUE(index.mark(GOOGLE, "a@example.com", true));
  EXPECT_TRUE(index.find(GOOGLE, "a@example.com")->needs_reconnect);
}

TEST_F(AccountsTest, ABrokenIndexReadsAsEmptyAndTheNextLinkRewritesItWhole) {
  // Four ways to be unusable: text that does not parse, an object where a list belongs, an empty
  // file, and a list whose members are a number and an entry without a provider.
  for (const std::string broken :
       {"{not json", "{\"provider\": \"google\"}", "", "[1, {\"ident\": \"x\"}]"}) {
    SCOPED_TRACE(broken);
    sandbox.write("data/accounts.json", broken);
    EXPECT_TRUE(index.all().empty());
  }
  // The loop leaves its last broken text in the file, so this link starts from an index that
  // cannot be used and must still end with exactly its own entry.
  index.remember(GOOGLE, "a@example.com", "1//a", {MAIL});
  EXPECT_THAT(idents(index.all()), ElementsAre("a@example.com"));
  EXPECT_EQ(util::read_file(path).value().front(), '[');
}

TEST_F(AccountsTest, WithoutASecretStoreNothingIsLinked) {
  secrets->answering = false;
  // Caught by hand instead of with EXPECT_THROW because two texts are checked: the wording in
  // what() and the store's own cause in reason.
  try {
    index.remember(GOOGLE, "a@example.com", "1//a", {MAIL});
    ADD_FAILURE() << "a link without its secret was accepted";
  } catch (const SecretNotKept& error) {
    EXPECT_EQ(std::string(error.what()), platform::wording::NO_SECRET_STORE_LINKED);
    EXPECT_EQ(error.reason, "the secret store could not keep the secret: refused");
  }
  // A refused secret must not leave an entry behind, and here not even the file was created.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(index.secret(Account{"google", "a@example.com", {}, "", false}), std::nullopt)
      << "reading never throws";
}

TEST_F(AccountsTest, AnIndexThatCannotBeWrittenTakesTheNewSecretBackOut) {
  fs::create_directories(path);  // a folder where the file should be: the rename fails
  EXPECT_THROW(index.remember(GOOGLE, "a@example.com", "1//a", {MAIL}), util::FileError);
  // The secret and the index entry are kept together or not at all, so a failed index write has to
  // end with the secret store as empty as it began.
  EXPECT_TRUE(secrets->secrets.empty());
}

TEST_F(AccountsTest, ForgettingRemovesTheEntryEvenWhenItsSecretIsAlreadyGone) {
  index.remember(GOOGLE, "a@example.com", "1//a", {MAIL});
  index.remember(GOOGLE, "b@example.com", "1//b", {MAIL});
  secrets->secrets.erase("google:a@example.com");  // removed by hand
  // The result speaks for the index entry, not for the secret: true although the secret is
  // missing, then false on the second call because the entry is gone too.
  EXPECT_TRUE(index.forget(GOOGLE, "a@example.com"));
  EXPECT_FALSE(index.forget(GOOGLE, "a@example.com"));
  EXPECT_TRUE(index.forget(GOOGLE, "b@example.com"));
  EXPECT_TRUE(index.all().empty());
  EXPECT_TRUE(secrets->secrets.empty());
}

// Eight threads link new accounts while eight others change the flag on an existing one. Each
// change reads the whole list and writes it back, so two that overlapped without a lock could drop
// an entry.
TEST_F(AccountsTest, LinksAndMarksAtTheSameMomentLoseNothing) {
  index.remember(GOOGLE, "marked@example.com", "1//m", {MAIL});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread builds its own Accounts on the shared path, so a lock held inside a single
      // object would not be enough to pass.
      Accounts(path, *secrets, clock)
          .remember(GOOGLE, "u" + std::to_string(i) + "@example.com", "1//x", {MAIL});
    });
    threads.emplace_back(
        [&, i] { Accounts(path, *secrets, clock).mark(GOOGLE, "marked@example.com", i % 2 == 0); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(index.all().size(), 9u);
}

// ---- client credentials ----------------------------------------------------------------------------

TEST(Credentials, EnteredValuesWinOverBuiltOnesAndAreAskedForOnce) {
  auto secrets = std::make_shared<MemoryStore>();
  Credentials credentials(secrets, core::ConnectDefaults{"built-id", "built-secret", 12345, "built-hash"});
  EXPECT_EQ(credentials.google_client(), std::make_pair(std::optional<std::string>("built-id"),
                                                        std::optional<std::string>("built-secret")));
  // Called once before the count is taken, so that whatever defaults reads on first use has
  // already been read; the two calls after it must then leave the counter where it is.
  credentials.defaults();
  const int reads = secrets->reads;
  credentials.defaults();
  credentials.google_client();
  EXPECT_EQ(secrets->reads, reads) << "entered values are remembered until the next store";

  // Covers four cases in one save: a value to trim, a plain one, an id that is not a number, and a
  // name that is not a known setting and must not be stored.
  credentials.remember({{"google_id", "  typed-id "},
                        {"google_secret", "typed-secret"},
                        {"telegram_id", "letters"},
                        {"unknown", "ignored"}});
  EXPECT_EQ(secrets->secrets.at("client:google_id"), "typed-id");
  EXPECT_FALSE(secrets->secrets.contains("client:unknown"));
  const core::ConnectDefaults now = credentials.defaults();
  EXPECT_EQ(now.google_client_id, "typed-id");
  EXPECT_EQ(now.google_client_secret, "typed-secret");
  // The built id 12345 does not come back here: an entered value hides the built one even when it
  // cannot be read as a number.
  EXPECT_EQ(now.telegram_api_id, std::nullopt) << "an api_id entered as letters reads as none";
  EXPECT_EQ(now.telegram_api_hash, "built-hash");

  // Three spaces trim to nothing, which counts as empty and removes the entry, while 777 replaces
  // the earlier letters.
  credentials.remember({{"google_secret", "   "}, {"telegram_id", "777"}});
  EXPECT_FALSE(secrets->secrets.contains("client:google_secret")) << "an empty value removes the entry";
  EXPECT_EQ(credentials.google_client().second, "built-secret") << "so the build setting applies again";
  EXPECT_EQ(credentials.telegram_api_id(), 777);
}

TEST(Credentials, AStoreThatRefusesPartWayLeavesTheOldPairInPlace) {
  auto secrets = std::make_shared<MemoryStore>();
  secrets->secrets = {{"client:google_id", "old-id"}, {"client:google_secret", "old-secret"}};
  Credentials credentials(secrets, core::ConnectDefaults{});
  // Only the second half of the pair is refused, so without an undo the save could leave new-id
  // beside old-secret, a pair that never belonged together.
  secrets->refuse_writes_to = "client:google_secret";
  try {
    credentials.remember({{"google_id", "new-id"}, {"google_secret", "new-secret"}});
    ADD_FAILURE() << "no error";
  } catch (const SecretNotKept& error) {
    EXPECT_EQ(std::string(error.what()), platform::wording::NO_SECRET_STORE_SAVED);
  }
  EXPECT_EQ(credentials.google_client(),
            std::make_pair(std::optional<std::string>("old-id"), std::optional<std::string>("old-secret")));

  // Now the store refuses altogether, not just one entry, and the caller must still get the same
  // type of error.
  secrets->answering = false;
  EXPECT_THROW(credentials.remember({{"google_id", "x"}}), SecretNotKept);
}

TEST(Credentials, TheSettingsFileWinsOverEnteredValues) {
  testing::Sandbox sandbox;
  auto secrets = std::make_shared<MemoryStore>();
  secrets->secrets = {{"client:google_id", "typed-id"}, {"client:google_secret", "typed-secret"}};
  const Credentials credentials(secrets, core::ConnectDefaults{});
  // The id is set in the file and the secret is present but empty, so the one load shows both
  // outcomes: file-id wins over typed-id, while the empty secret falls back to typed-secret.
  const auto file = sandbox.write("config.toml",
                                  "[connect]\ngoogle_client_id = \"file-id\"\ngoogle_client_secret = \"\"\n");
  const core::Config cfg = core::Config::load(file, credentials.defaults());
  EXPECT_EQ(cfg.google_client_id, "file-id");
  EXPECT_EQ(cfg.google_client_secret, "typed-secret") << "an empty value in the file does not count";
}

// ---- the connect layer -----------------------------------------------------------------------------

class ConnectTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  testing::FakeGoogle google;
  std::shared_ptr<MemoryStore> secrets = std::make_shared<MemoryStore>();
  Connect connect{secrets};

  // The id and secret must match those in cfg, since the fake is asked for tokens with them.
  void SetUp() override { google.add_client("id", "secret"); }

  // Builds a fresh config on each call, but always with the same accounts file and the fake's
  // address, so accounts linked through one call are seen through the next.
  core::Config cfg(const std::string& target = "auto") const {
    core::Config c;
    c.accounts_path = sandbox.path("accounts.json");
    c.google_client_id = "id";
    c.google_client_secret = "secret";
    c.calendar_target = target;
    c.env.google_base = google.base();
    return c;
  }
  // Creates the grant directly at the fake and files it as a finished connection would, skipping
  // the consent step. Returns the refresh token so a test can look for it in requests or ask
  // whether it was revoked.
  std::string link(const std::string& email, const std::vector<std::string>& scopes) {
    const std::string refresh = google.grant("id", email, scopes);
    connect.store(cfg()).remember(GOOGLE, email, refresh, scopes);
    return refresh;
  }
};

TEST_F(ConnectTest, TheListingSaysWhatEachGrantCoversAndNothingSecret) {
  // The first account holds one scope for each yes-or-no column and the second only mail, so the
  // listing has both true and false to show.
  link("a@example.com", {"openid", MAIL, CAL, TASKS, LIST});
  link("old@example.com", {MAIL});
  connect.store(cfg()).mark(GOOGLE, "old@example.com", true);
  const Json listing = connect.listing(cfg());
  ASSERT_EQ(listing.size(), 2u);
  std::vector<std::string> keys;
  // The JSON type keeps insertion order, so this compares the order of the keys as well as their
  // names.
  for (const auto& [key, value] : listing[0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("provider", "ident", "label", "mail", "calendar", "tasks", "calendars",
                                "added_at", "needs_reconnect"));
  EXPECT_EQ(listing[0]["calendars"], true);
  EXPECT_EQ(listing[1]["tasks"], false) << "connected before the Tasks scope existed";
  EXPECT_EQ(listing[1]["needs_reconnect"], true);
  for (const auto& secret : google.secrets()) EXPECT_EQ(listing.dump().find(secret), std::string::npos);
  // An account that needs reconnecting still counts as a mailbox.
  EXPECT_THAT(idents(connect.mailboxes(cfg())), ElementsAre("a@example.com", "old@example.com"));
}

TEST_F(ConnectTest, TheCalendarTargetDecidesTheChoicesTokenAndTasksAccount) {
  std::map<std::string, std::string> refresh_of;
  for (const auto& [email, scopes] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{{"old@example.com", {MAIL, CAL}},
                                                                     {"a@example.com", {MAIL, CAL, TASKS}},
                                                                     {"b@example.com", {MAIL, CAL, TASKS}}})
    refresh_of[email] = link(email, scopes);
  struct Case {
    std::string target;
    std::string current;
    std::optional<std::string> token_of;
    std::string tasks;
  };
  for (const Case& c : std::vector<Case>{
           {"auto", "mac", std::nullopt, "a@example.com"},
           {" apple ", "mac", std::nullopt, "a@example.com"},
           {"", "mac", std::nullopt, "a@example.com"},
           {"google", "old@example.com", "old@example.com", "a@example.com"},
           {"b@example.com", "b@example.com", "b@example.com", "b@example.com"},
           {"  b@example.com ", "b@example.com", "b@example.com", "b@example.com"},
           {"stranger@example.com", "old@example.com", "old@example.com", "a@example.com"},
       }) {
    SCOPED_TRACE(c.target);
    const Json choices = connect.calendar_choices(cfg(c.target));
    EXPECT_EQ(choices["current"], c.current);
    const auto token = connect.calendar_token(cfg(c.target));
    EXPECT_EQ(token.has_value(), c.token_of.has_value());
    if (token) {
      EXPECT_EQ(google.requests().back().path, "/token");
      EXPECT_NE(
          google.requests().back().body.find(util::form_encode({{"refresh_token", refresh_of[*c.token_of]}})),
          std::string::npos);
    }
    EXPECT_EQ(connect.tasks_account(cfg(c.target))->ident, c.tasks);
  }
  const Json choices = connect.calendar_choices(cfg());
  EXPECT_EQ(choices["options"][0],
            (Json{{"value", "mac"}, {"label", "This computer"}, {"detail", "Calendar app"}}));
  EXPECT_EQ(choices["options"][1], (Json{{"value", "old@example.com"},
                                         {"label", "old@example.com"},
                                         {"detail", "Google"},
                                         {"stale", false}}));
  // This computer plus the three linked accounts, which all have the calendar scope.
  EXPECT_EQ(choices["options"].size(), 4u);
}

TEST_F(ConnectTest, WithoutGoogleCalendarAccountsOnlyThisComputerIsOffered) {
  link("mail-only@example.com", {MAIL});
  // Asking for Google with no calendar account linked falls back to this computer; the token and
  // tasks calls then return nothing and do not throw.
  const Json choices = connect.calendar_choices(cfg("google"));
  EXPECT_EQ(choices["options"].size(), 1u);
  EXPECT_EQ(choices["current"], "mac");
  EXPECT_EQ(connect.calendar_token(cfg("google")), std::nullopt);
  EXPECT_EQ(connect.tasks_account(cfg()), std::nullopt);
  EXPECT_EQ(connect.tasks_token(cfg()), std::nullopt);
}

TEST_F(ConnectTest, TokensNameWhatIsMissing) {
  // The inner handler checks the message and throws again, so that EXPECT_THROW can still check
  // the type and fail if nothing was thrown at all.
  EXPECT_THROW(
      {
        try {
          connect.google_token(cfg(), "nobody@example.com");
        } catch (const AuthError& e) {
          EXPECT_STREQ(e.what(), "nobody@example.com is not connected.");
          throw;
        }
      },
      AuthError);
  const std::string refresh = link("a@example.com", {MAIL});
  const std::string access = connect.google_token(cfg(), "a@example.com");
  // Asks the fake whose access token this is, which proves the exchange used the right account's
  // grant.
  EXPECT_EQ(connect.google(cfg()).identity(access), "a@example.com");
  // Removes the secret but leaves the index entry, so the account is still listed and the message
  // must differ from the one for an account that was never connected.
  secrets->secrets.erase("google:a@example.com");
  try {
    connect.google_token(cfg(), "a@example.com");
    ADD_FAILURE() << "no error";
  } catch (const AuthError& e) {
    EXPECT_STREQ(e.what(), "The saved grant for a@example.com is gone. Connect it again.");
  }
}

TEST_F(ConnectTest, DisconnectingRevokesTheGrantAndUnlinksEvenWhenGoogleRefuses) {
  const std::string refresh = link("a@example.com", {MAIL});
  EXPECT_TRUE(connect.forget(cfg(), GOOGLE, "a@example.com"));
  // Asked of the fake itself, because a true result from forget only shows that the account was
  // unlinked here.
  EXPECT_TRUE(google.revoked(refresh));
  EXPECT_FALSE(secrets->secrets.contains("google:a@example.com"));
  EXPECT_FALSE(connect.forget(cfg(), GOOGLE, "a@example.com"));

  const std::string ended = link("b@example.com", {MAIL});
  google.end_grants_of("b@example.com");  // Google will refuse the revocation
  EXPECT_TRUE(connect.forget(cfg(), GOOGLE, "b@example.com"));
  EXPECT_TRUE(connect.store(cfg()).all().empty());

  core::Config away = cfg();
  // Points at a port with no fake behind it. The copy keeps the same accounts file, so it can
  // forget an account that was linked through the working address.
  away.env.google_base = "http://127.0.0.1:" + std::to_string(testing::free_port());
  link("c@example.com", {MAIL});
  EXPECT_TRUE(connect.forget(away, GOOGLE, "c@example.com"))
      << "an unreachable Google does not keep it linked";
}

}  // namespace
}  // namespace ferrowin::accounts
