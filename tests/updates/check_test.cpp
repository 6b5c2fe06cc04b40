/*
 * Checks how a newer build is looked for, from the address of the site to the offer, and how a
 * copy of the program recognises its own bundle and version. The manifest tests serve
 * /version.json from a local FakeSite, let check() fetch it, and then ask the site what it was
 * sent. The tests of addresses, settings and paths are mostly tables of inputs with the result
 * expected for each. A failed look is simply no offer, so callers have no exception to handle.
 */
#include "updates/check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/config.hpp"
#include "tests/support/fake_site.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/http_client.hpp"

namespace ferrowin::updates {
namespace {

using testing::FakeSite;

constexpr const char* GOOD =
    R"({"version": "0.2.0", "url": "https://site.example/ferrowin-0.2.0.zip", "notes": "Faster"})";

TEST(Check, OffersANewerBuildAskingForJson) {
  FakeSite site;
  site.set_file("/version.json", GOOD, "application/json");
  const auto offer = check(manifest_address(site.url()), "0.1.0");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "0.2.0");
  EXPECT_EQ(offer->url, "https://site.example/ferrowin-0.2.0.zip");
  EXPECT_EQ(offer->notes, "Faster");
  EXPECT_EQ(site.last_accept(), "application/json");
  // Nothing about this copy is sent, not even its version.
  EXPECT_EQ(site.user_agents(), std::vector<std::string>{"Ferrowin"});
  // One look costs the site one request.
  EXPECT_EQ(site.requests("/version.json"), 1U);
}

// Each way a site can fail to offer a build is no offer, and never an exception.
TEST(Check, NothingOfferedWhenTheSiteFails) {
  // One way to fail: `set_up` prepares a fresh site, so no case inherits the state of the one
  // before.
  struct Case {
    const char* what;
    std::function<void(FakeSite&)> set_up;
  };
  const std::vector<Case> cases{
      {"no manifest", [](FakeSite&) {}},
      {"an error status", [](FakeSite& s) { s.set_status("/version.json", 500); }},
      {"a time-out", [](FakeSite& s) { s.set_mode("/version.json", FakeSite::Mode::hang); }},
      {"an endless answer", [](FakeSite& s) { s.set_mode("/version.json", FakeSite::Mode::never_ends); }},
      {"bad JSON",
       [](FakeSite& s) { s.set_file("/version.json", "{\"version\": \"0.2.0\",", "application/json"); }},
      {"a list", [](FakeSite& s) { s.set_file("/version.json", "[\"0.2.0\"]"); }},
      {"no url", [](FakeSite& s) { s.set_file("/version.json", R"({"version": "0.2.0"})"); }},
      {"no version",
       [](FakeSite& s) { s.set_file("/version.json", R"({"url": "https://site.example/f.zip"})"); }},
      {"not newer",
       [](FakeSite& s) {
         // 0.1 against the running 0.1.0 is not newer, although the two texts differ.
         s.set_file("/version.json", R"({"version": "0.1", "url": "https://site.example/f.zip"})");
       }},
      {"an http archive",
       [](FakeSite& s) {
         // The version is newer, but the archive would come over plain http from another machine,
         // so there is no offer. The manifest itself may use http only because the local site is
         // on loopback.
         s.set_file("/version.json", R"({"version": "0.2.0", "url": "http://site.example/f.zip"})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSite site;
    c.set_up(site);
    const auto started = std::chrono::steady_clock::now();
    // The 800 ms limit is what ends the hanging and the endless answer. The 5 seconds below leave
    // room for a slow machine and still show that the limit was kept.
    EXPECT_FALSE(check(manifest_address(site.url()), "0.1.0", std::chrono::milliseconds(800)).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Shows that the case really reached the site, and that a failure is not tried again.
    EXPECT_EQ(site.requests("/version.json"), 1U);
  }
  // Offline: nothing listens there.
  EXPECT_FALSE(check("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/version.json", "0.1.0"));
  // A plain-http site elsewhere than this machine is never asked.
  EXPECT_FALSE(check("http://site.example/version.json", "0.1.0"));
  EXPECT_FALSE(check("", "0.1.0"));
}

TEST(SecureAddress, HttpsOrLoopback) {
  const std::vector<std::tuple<const char*, bool>> cases{
      {"https://site.example", true},
      {"https://site.example/version.json", true},
      {"http://127.0.0.1:8080/version.json", true},
      {"http://127.9.9.9", true},
      {"http://localhost:3000", true},
      {"http://[::1]:3000/x", true},
      {"http://site.example", false},
      {"http://127.0.0.1.site.example/", false},
      {"http://127.0.0.1@site.example/", false},
      {"http://10.0.0.1/", false},
      {"http://1270.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(util::secure_address(url), expected) << url;
}

TEST(Site, SettingOverBuildAndOnlyWhenSecure) {
  testing::Sandbox box;
  // The last case loses its outer spaces first and then both slashes, so a path can be joined on
  // with a single slash. Plain http is kept for loopback and gives an empty site for another host.
  const std::vector<std::tuple<std::string, std::string>> cases{
      {"https://updates.example/", "https://updates.example"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://updates.example", ""},
      {"  https://updates.example//  ", "https://updates.example"},
  };
  for (const auto& [given, expected] : cases) {
    const auto file = box.write("config.toml", "[run]\nsite_url = \"" + given + "\"\n");
    const core::Config cfg = core::Config::load(file);
    EXPECT_EQ(cfg.site(), expected) << given;
    // An address that is dropped for being plain http adds no warning either.
    EXPECT_TRUE(cfg.warnings.empty());
  }
}

TEST(Bundle, OnlyTheInstalledLayoutIsABundle) {
  // The path has to end in lib/ferrowin/bin/ferrowin, and the answer is the part without
  // bin/ferrowin. The refused ones each miss a piece: /opt/ferrowin has no lib above it, and
  // ferrowin-judge is another program in the right folder. The paths need not exist on the
  // machine.
  EXPECT_EQ(bundle_of("/home/sam/.local/lib/ferrowin/bin/ferrowin"), "/home/sam/.local/lib/ferrowin");
  EXPECT_EQ(bundle_of("/usr/local/lib/ferrowin/bin/ferrowin"), "/usr/local/lib/ferrowin");
  EXPECT_FALSE(bundle_of("/work/ferrowin/build/app/ferrowin"));
  EXPECT_FALSE(bundle_of("/home/sam/.local/bin/ferrowin"));
  EXPECT_FALSE(bundle_of("/opt/ferrowin/bin/ferrowin"));
  EXPECT_FALSE(bundle_of("/x/lib/ferrowin/bin/ferrowin-judge"));
  // Running from this build folder is not running from a bundle.
  EXPECT_FALSE(running_bundle());

  testing::Sandbox box;
  // A missing version file and a blank one both read as "0", so callers get a version to compare
  // in either case.
  EXPECT_EQ(version_in(box.root()), "0");
  box.write("version", "\n");
  EXPECT_EQ(version_in(box.root()), "0");
  // Only the first line counts, without the spaces around it.
  box.write("version", " 0.2.0 \nanything else\n");
  EXPECT_EQ(version_in(box.root()), "0.2.0");
}

}  // namespace
}  // namespace ferrowin::updates
