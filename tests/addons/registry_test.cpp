/*
 * Checks how the add-on table, a request path and the settings file together decide what is
 * switched on and served. A path is first matched to its owning add-on, and the settings are then
 * read to see whether that add-on is enabled; core paths pass regardless. Unreadable or malformed
 * settings count as nothing enabled. The carry-over tests cover the one step that writes: it
 * switches both add-ons on when a state file exists and the settings have no addons key yet. The
 * file tests work in sandbox folders, so the settings on disk are the state their calls share.
 */
#include "addons/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::addons {
namespace {

using Ids = std::set<std::string>;
namespace fs = std::filesystem;

TEST(Registry, EntriesInOrderAndFoundById) {
  // ASSERT stops the test if the count is wrong, before the entries are indexed. The order matters
  // too, since the catalogue lists add-ons in it.
  ASSERT_EQ(ADDONS.size(), 2u);
  const Addon& orvel = ADDONS[0];
  EXPECT_EQ(orvel.id, "orvel");
  EXPECT_EQ(orvel.name, "Orvel");
  EXPECT_EQ(orvel.subtitle, "Scholarships");
  EXPECT_EQ(orvel.summary,
            "Scholarship deadlines worked back into steps, essay drafts you approve, and a filler for the "
            "application forms.");
  EXPECT_EQ(orvel.entry, "orvel.js");
  // Copying both ranges into vectors compares the whole list, so an extra file or route fails the
  // test as well.
  EXPECT_EQ(std::vector<std::string_view>(orvel.static_files.begin(), orvel.static_files.end()),
            std::vector<std::string_view>{"orvel.js"});
  EXPECT_EQ(std::vector<std::string_view>(orvel.routes.begin(), orvel.routes.end()),
            std::vector<std::string_view>{"/api/orvel"});

  const Addon& gantrey = ADDONS[1];
  EXPECT_EQ(gantrey.id, "gantrey");
  EXPECT_EQ(gantrey.name, "Gantrey");
  EXPECT_EQ(gantrey.subtitle, "Freebies");
  EXPECT_EQ(gantrey.summary,
            "Birthday rewards and sign-up freebies near you, planned around when they can be claimed.");
  EXPECT_EQ(gantrey.entry, "gantrey.js");
  EXPECT_EQ(std::vector<std::string_view>(gantrey.static_files.begin(), gantrey.static_files.end()),
            std::vector<std::string_view>{"gantrey.js"});
  EXPECT_EQ(std::vector<std::string_view>(gantrey.routes.begin(), gantrey.routes.end()),
            std::vector<std::string_view>{"/gantrey"});

  // Comparing addresses shows that by_id returns the table's own entry and not a copy. The lookup
  // is case-sensitive, and an unknown id gives a null pointer.
  EXPECT_EQ(by_id("orvel"), &ADDONS[0]);
  EXPECT_EQ(by_id("gantrey"), &ADDONS[1]);
  EXPECT_EQ(by_id("Orvel"), nullptr);
  EXPECT_EQ(by_id(""), nullptr);
}

TEST(Registry, OwnershipOfPaths) {
  struct Case {
    std::string_view path;
    std::string_view owner;  // empty: a core path
  };
  // A route owns its exact path and whatever follows it after "/" or "?". "/api/orvel/profile"
  // therefore belongs to orvel, but "/api/orvels" is a core path although it starts with the same
  // text. The query is left out of the match, so "/api/hub?/api/orvel" stays with the core.
  const Case cases[] = {
      {"/api/orvel", "orvel"},
      {"/api/orvel/profile?tab=essays&x=/y", "orvel"},
      {"/api/orvel?anything", "orvel"},
      {"/api/orvel/fill/log?since=3", "orvel"},
      {"/api/orvels", ""},
      {"/api/orvelprofile", ""},
      {"/api/orve", ""},
      {"/static/orvel.js", "orvel"},
      {"/static/orvel.js?v=7", "orvel"},
      {"/static/orvel.jsx", ""},
      {"/static/orvel.js/", ""},
      {"/static/sub/orvel.js", "orvel"},  // the static handler would serve orvel.js for this
      {"/static/gantrey.js", "gantrey"},
      {"/gantrey", "gantrey"},
      {"/gantrey/", "gantrey"},
      {"/gantrey/data/offers.json?x=1", "gantrey"},
      {"/gantreys", ""},
      {"/static/", ""},
      {"/static/hub.js", ""},
      {"/orvel.js", ""},
      {"/api/hub", ""},
      {"/api/hub?/api/orvel", ""},
      {"/api/addons", ""},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const Addon* found = owner(c.path);
    // No owner becomes an empty view, which equals the empty owner in the table.
    EXPECT_EQ(found == nullptr ? std::string_view() : found->id, c.owner);
    // owns has to agree with owner for each add-on, which also shows that no path here has two
    // owners.
    for (const Addon& addon : ADDONS) EXPECT_EQ(owns(addon, c.path), addon.id == c.owner);
  }
}

class RegistryFiles : public ::testing::Test {
 protected:
  testing::Sandbox box;
};

TEST_F(RegistryFiles, EnabledOnlyForBooleanTrue) {
  struct Case {
    const char* label;
    std::optional<std::string> text;  // absent: no file
    Ids on;
  };
  // Only a TOML boolean switches an add-on on; the text "true" and the numbers 1 and 1.0 don't. An
  // unknown id is ignored. A syntax error anywhere voids the whole file, so orvel stays off even
  // when its own line is correct and comes first.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"no table", "[scope]\ninclude_groups = false\n", {}},
      {"empty table", "[addons]\n", {}},
      {"both on", "[addons]\norvel = true\ngantrey = true\n", {"orvel", "gantrey"}},
      {"one off", "[addons]\norvel = false\ngantrey = true\n", {"gantrey"}},
      {"string true", "[addons]\norvel = \"true\"\n", {}},
      {"number one", "[addons]\norvel = 1\ngantrey = 1.0\n", {}},
      {"unknown id", "[addons]\nother = true\norvel = true\n", {"orvel"}},
      {"inline table", "addons = { gantrey = true }\n", {"gantrey"}},
      {"malformed", "[addons]\norvel = true\ngantrey = \n", {}},
      {"malformed elsewhere", "[addons]\norvel = true\n[scope\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own file name, so the first one really has no file and no case sees
    // another's text.
    fs::path settings = box.path(std::string(c.label) + ".toml");
    if (c.text) box.write(settings.filename().string(), *c.text);
    EXPECT_EQ(enabled(settings), c.on);
  }
  // Having no settings path at all is a normal input and means that nothing is enabled.
  EXPECT_EQ(enabled(std::nullopt), Ids{});
  EXPECT_EQ(enabled(box.root()), Ids{});  // a folder cannot be read as a file
}

// The same path is rewritten between calls, so a cached result would fail here. The last text is
// broken after a valid gantrey line, and the answer is then empty, not the last good one.
TEST_F(RegistryFiles, EnabledReadsTheFileEveryTime) {
  fs::path settings = box.write("config.toml", "[addons]\norvel = true\n");
  EXPECT_EQ(enabled(settings), Ids{"orvel"});
  box.write("config.toml", "[addons]\norvel = false\ngantrey = true\n");
  EXPECT_EQ(enabled(settings), Ids{"gantrey"});
  box.write("config.toml", "[addons]\ngantrey = true\n[broken\n");
  EXPECT_EQ(enabled(settings), Ids{});
}

TEST_F(RegistryFiles, AllowedGatesOnlyAddonPaths) {
  // Here orvel is on, while gantrey holds text instead of a boolean and so is off. One file thus
  // covers both outcomes.
  fs::path settings = box.write("config.toml", "[addons]\norvel = true\ngantrey = \"true\"\n");
  fs::path broken = box.write("broken.toml", "[addons\norvel = true\n");
  // Core paths stay open even when the settings are broken or absent, so a bad file can't lock the
  // user out of the main program. "/api/orvels" is included because it merely resembles an add-on
  // path.
  for (std::string_view core_path : {"/", "/api/hub", "/api/addons", "/static/hub.js", "/api/orvels"}) {
    SCOPED_TRACE(std::string(core_path));
    EXPECT_TRUE(allowed(core_path, settings));
    EXPECT_TRUE(allowed(core_path, broken));
    EXPECT_TRUE(allowed(core_path, std::nullopt));
  }
  EXPECT_TRUE(allowed("/api/orvel/profile?x=1", settings));
  EXPECT_TRUE(allowed("/static/orvel.js", settings));
  EXPECT_FALSE(allowed("/gantrey/offers.json", settings));
  EXPECT_FALSE(allowed("/static/gantrey.js", settings));
  // When the settings can't be read, add-on paths are closed. The broken file does contain "orvel
  // = true", but it doesn't parse.
  EXPECT_FALSE(allowed("/api/orvel", broken));
  EXPECT_FALSE(allowed("/api/orvel", std::nullopt));
  EXPECT_FALSE(allowed("/api/orvel", box.path("missing.toml")));
}

TEST_F(RegistryFiles, CatalogueInRegistryOrderWithExtras) {
  fs::path settings = box.write("config.toml", "[addons]\ngantrey = true\n");
  // ordered_json keeps keys in the order they were added, so "ready" must come out before "note"
  // in the text compared below.
  std::map<std::string, nlohmann::ordered_json> extra;
  extra["orvel"] = nlohmann::ordered_json::object();
  extra["orvel"]["ready"] = false;
  extra["orvel"]["note"] = "Reads its awards from /x/page.html.";
  extra["gantrey"] = {{"ready", true}};
  // This id isn't in the registry, so its extras must not show up in the catalogue.
  extra["other"] = {{"ready", true}};

  // Both heads stop right after "enabled":, so each expectation can add its own value and extras.
  const std::string orvel_head =
      R"({"id":"orvel","name":"Orvel","subtitle":"Scholarships","summary":"Scholarship deadlines worked )"
      R"(back into steps, essay drafts you approve, and a filler for the application forms.",)"
      R"("entry":"orvel.js","enabled":)";
  const std::string gantrey_head =
      R"({"id":"gantrey","name":"Gantrey","subtitle":"Freebies","summary":"Birthday rewards and sign-up )"
      R"(freebies near you, planned around when they can be claimed.","entry":"gantrey.js","enabled":)";

  // The extras were stored by name, gantrey first, yet the output follows the registry. Each
  // add-on's extras come after its "enabled" value.
  EXPECT_EQ(catalogue(settings, extra).dump(),
            "[" + orvel_head + R"(false,"ready":false,"note":"Reads its awards from /x/page.html."},)" +
                gantrey_head + R"(true,"ready":true}])");
  // Without extras each entry ends at "enabled", and a missing settings file still lists both
  // add-ons, switched off.
  EXPECT_EQ(catalogue(box.path("missing.toml")).dump(),
            "[" + orvel_head + "false}," + gantrey_head + "false}]");
}

TEST_F(RegistryFiles, CarryOverSwitchesBothOnForAnEarlierInstallation) {
  const std::string table = "[addons]\ngantrey = true\norvel = true\n";  // the writer orders keys by name
  struct Case {
    const char* label;
    std::optional<std::string> before;  // absent: no settings file
    std::string after_prefix;           // the written file is this followed by an empty line and the table
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, "# Ferrowin settings. Read from "},
      {"other tables kept", "[scope]\ninclude_groups = false\n\n[run]\nbatch_limit = 9\n",
       "[scope]\ninclude_groups = false\n\n[run]\nbatch_limit = 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A separate folder per case matters because carry_over writes the settings, and a leftover
    // file would change the next case.
    testing::Sandbox dir;
    // The existence of this file is what marks an earlier installation.
    fs::path state = dir.write("hub.json", "{}");
    fs::path settings = dir.path("config.toml");
    if (c.before) dir.write("config.toml", *c.before);
    EXPECT_EQ(carry_over(settings, state), (Ids{"orvel", "gantrey"}));
    std::string after = dir.read("config.toml");
    EXPECT_TRUE(after.starts_with(c.after_prefix)) << after;
    EXPECT_TRUE(after.ends_with("\n\n" + table)) << after;
    if (c.before) {
      // Exact equality can be tested when the earlier text is known. It ends in a line break, so
      // one more gives the empty line before the table, and the user's own text is kept as it was.
      // A new file has a longer header, of which only the start is compared.
      EXPECT_EQ(after, c.after_prefix + "\n" + table);
    }
    // Reading the file back shows that what was written is valid and takes effect.
    EXPECT_EQ(enabled(settings), (Ids{"orvel", "gantrey"}));
  }
}

TEST_F(RegistryFiles, CarryOverLeavesEverythingElseAlone) {
  struct Case {
    const char* label;
    std::optional<std::string> settings_text;  // absent: no settings file
    bool state_exists;
  };
  // Two conditions block the step: no state file, or an addons key of any kind. An empty table, an
  // inline one or even "addons = false" counts as a choice already made. Malformed settings are
  // left alone too, since rewriting them could lose what the user typed.
  const Case cases[] = {
      {"fresh installation", std::nullopt, false},
      {"fresh installation with settings", "[scope]\ninclude_groups = false\n", false},
      {"switches already chosen", "[addons]\norvel = false\n", true},
      {"empty addons table", "[scope]\n\n[addons]\n", true},
      {"inline addons table", "addons = {}\n", true},
      {"addons key of another kind", "addons = false\n", true},
      {"malformed settings", "[scope]\ninclude_groups = \n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::Sandbox dir;
    fs::path state = dir.path("hub.json");
    if (c.state_exists) dir.write("hub.json", "{}");
    fs::path settings = dir.path("config.toml");
    if (c.settings_text) dir.write("config.toml", *c.settings_text);
    EXPECT_EQ(carry_over(settings, state), Ids{});
    // The step must not create a settings file where there was none, and existing text must stay
    // the same to the byte.
    EXPECT_EQ(fs::exists(settings), c.settings_text.has_value());
    if (c.settings_text) {
      EXPECT_EQ(dir.read("config.toml"), *c.settings_text);
    }
  }
  fs::path state = box.write("hub.json", "{}");
  EXPECT_EQ(carry_over(std::nullopt, state), Ids{});
  EXPECT_EQ(carry_over(box.root(), state), Ids{});  // settings path names a folder: unreadable
}

TEST_F(RegistryFiles, CarryOverNeverActsTwice) {
  fs::path state = box.write("hub.json", "{}");
  fs::path settings = box.path("config.toml");
  ASSERT_EQ(carry_over(settings, state), (Ids{"orvel", "gantrey"}));
  // This changes orvel alone; the last check shows that gantrey keeps the value the carry-over
  // gave it.
  core::write_addons(settings, {{"orvel", false}});
  std::string chosen = box.read("config.toml");
  // The state file is still there, so it is the addons table that stops a second run from undoing
  // the user's choice.
  EXPECT_EQ(carry_over(settings, state), Ids{});
  EXPECT_EQ(box.read("config.toml"), chosen);
  EXPECT_EQ(enabled(settings), Ids{"gantrey"});
}

TEST_F(RegistryFiles, CarryOverWriteFailureChangesNothing) {
  // The name fits a file but not the writer's longer temporary sibling, so the write itself fails.
  fs::path state = box.write("hub.json", "{}");
  // Common Linux file systems allow 255 bytes in a name. The 250 here fit, but leave just five for
  // whatever the writer adds to its temporary name.
  fs::path settings = box.path(std::string(250, 'c'));
  // A failed write is reported as nothing switched on, not as an exception, and matches what
  // enabled then reads from disk.
  EXPECT_EQ(carry_over(settings, state), Ids{});
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_EQ(enabled(settings), Ids{});
}

}  // namespace
}  // namespace ferrowin::addons
