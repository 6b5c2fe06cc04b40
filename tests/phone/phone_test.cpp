/*
 * Pins down who may reach the phone page and with what: the client address, the Host header, the
 * cookie and key, the stored state, the links handed out and the paths kept to the computer. Most
 * tests walk a table of inputs and expected answers through one function, adding the input to the
 * failure text because all rows share a single assertion. The tests that touch disk each build
 * their own Sandbox, so no state passes between them. Where a function returns an optional, an
 * empty one means there is nothing to offer.
 */
#include "phone/phone.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace ferrowin::phone {
namespace {

TEST(PrivateClient, RangesTheirEdgesAndWhatIsNot) {
  const std::vector<std::pair<const char*, bool>> cases{
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"9.255.255.255", false},
      {"11.0.0.0", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.0.0", true},
      {"192.168.255.255", true},
      {"192.167.255.255", false},
      {"192.169.0.0", false},
      {"169.254.1.1", true},
      {"169.255.0.0", false},
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.101.102.103", true},
      {"100.63.255.255", false},
      {"100.128.0.1", false},
      {"127.0.0.1", false},
      {"127.1.2.3", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"::1", false},
      {"::ffff:192.168.1.20", true},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe00::1", false},
      {"2001:db8::1", false},
      {"", false},
      {"192.168.1", false},
      {"192.168.1.256", false},
      {"[fe80::1]", false},
      {"fe80::1%eth0", false},
      {"bogus", false},
      {"192.168.1.20 ", false},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(private_client(address), expected) << address;
  }
}

TEST(HostAllowed, NamesThisMachineOnTheListenersPortOnly) {
  // The port is compared as written, so 08788 fails although its value is 8788. A name needs
  // something before .local, and an address counts only when it is the whole host, which is why
  // 192.168.1.10.nip.io is refused.
  const std::vector<std::tuple<const char*, int, bool>> cases{
      {"box.local:8788", 8788, true},
      {"BOX.LOCAL:8788", 8788, true},
      {"box.tail1234.ts.net:8788", 8788, true},
      {"192.168.1.10:8788", 8788, true},
      {"[fe80::1]:8788", 8788, true},
      {"100.101.102.103:8790", 8790, true},
      {"box.local", 8788, false},       // no port
      {"box.local:8789", 8788, false},  // another port
      {"box.local:08788", 8788, false},
      {"127.0.0.1:8788", 8788, false},  // loopback
      {"localhost:8788", 8788, false},
      {"evil.example.com:8788", 8788, false},  // a domain rebound to a home address
      {"192.168.1.10.nip.io:8788", 8788, false},
      {".local:8788", 8788, false},
      {"[::1]:8788", 8788, false},
      {":8788", 8788, false},
      {"", 8788, false},
  };
  for (const auto& [host, port, expected] : cases) {
    EXPECT_EQ(host_allowed(host, port), expected) << host;
  }
}

TEST(CookieValue, FirstCookieOfTheName) {
  // An empty value and a missing cookie are different answers: "ferrowin_phone=" yields an empty
  // string, while the bare name without an equals sign yields nullopt. Only the first equals sign
  // splits, so "a=b" survives as a value.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"ferrowin_phone=abc", "abc"},
      {"a=1; ferrowin_phone=abc; b=2", "abc"},
      {"  ferrowin_phone=abc  ;x=y", "abc"},
      {"ferrowin_phone=first; ferrowin_phone=second", "first"},
      {"ferrowin_phone=a=b", "a=b"},
      {"ferrowin_phone=", ""},
      {"ferrowin_phones=abc", std::nullopt},
      {"xferrowin_phone=abc", std::nullopt},
      {"ferrowin_phone", std::nullopt},
      {"", std::nullopt},
      {";;;", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(cookie_value(header), expected) << header;
  }
}

TEST(KeyMatches, OnlyTheSameNonEmptyKey) {
  const std::string key = new_key();
  EXPECT_TRUE(key_matches(key, key));
  EXPECT_FALSE(key_matches("", key));
  EXPECT_FALSE(key_matches(key, ""));
  // Two empty strings are equal, yet must not match, or an unset key would admit a request that
  // carries none.
  EXPECT_FALSE(key_matches("", ""));
  EXPECT_FALSE(key_matches(key.substr(0, 31), key));
  EXPECT_FALSE(key_matches(key + "x", key));
  std::string flipped = key;
  // Picks a letter that differs from the present one, so the last character really changes
  // whatever key was drawn.
  flipped[31] = flipped[31] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(key_matches(flipped, key));
}

TEST(NewKey, ThirtyTwoUrlSafeCharactersEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string key = new_key();
    ASSERT_EQ(key.size(), KEY_CHARS);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << key;
    seen.insert(key);
  }
  // The set drops duplicates, so it holds 50 only if no key was repeated.
  EXPECT_EQ(seen.size(), 50U);
}

TEST(PhoneFile, ReadsOnlyWhatItCanTrust) {
  testing::Sandbox box;
  const std::string key(32, 'k');
  // An unusable key also turns enabled off, so the first field is never true beside a missing key.
  // The reverse does not hold: a non-boolean "yes" reads as off but keeps the valid key.
  const std::vector<std::pair<std::string, PhoneState>> cases{
      {R"({"enabled": true, "key": ")" + key + R"("})", {true, key}},
      {R"({"enabled": false, "key": ")" + key + R"("})", {false, key}},
      {R"({"enabled": true, "key": null})", {false, std::nullopt}},
      {R"({"enabled": true, "key": ")" + key.substr(1) + R"("})", {false, std::nullopt}},  // too short
      {R"({"enabled": true, "key": 12345})", {false, std::nullopt}},
      {R"({"enabled": true, "key": ")" + key + R"(;\r\nX: y"})", {false, std::nullopt}},  // not a key
      {R"({"enabled": "yes", "key": ")" + key + R"("})", {false, key}},
      {R"([1, 2])", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    box.write("phone.json", text);
    EXPECT_EQ(load(box.root()), expected) << text;
  }
  EXPECT_EQ(load(box.path("nowhere")), PhoneState{});
}

TEST(PhoneFile, SavedWholeAndOwnerOnly) {
  testing::Sandbox box;
  const std::string key = new_key();
  EXPECT_EQ(save(box.root(), true, key), (PhoneState{true, key}));
  struct stat info {};
  ASSERT_EQ(::stat(box.path("phone.json").c_str(), &info), 0);
  // The mask strips the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // Asking for enabled without a key stores and returns a disabled state, the same rule load
  // applies.
  EXPECT_EQ(save(box.root(), true, std::nullopt), (PhoneState{false, std::nullopt}));
  EXPECT_EQ(save(box.root(), false, key), (PhoneState{false, key}));
  EXPECT_FALSE(std::filesystem::exists(box.path("phone.json.tmp")));
}

TEST(Links, OneHttpsLinkWithACertificateElseNameThenAddress) {
  const std::string k = "KEY";
  // A certificate name wins alone, since the other hosts would not match the certificate. Without
  // it the .local name comes before the address, and whichever is absent is left out.
  EXPECT_EQ(links(k, 8788, "box.tail1234.ts.net", "box", "192.168.1.10"),
            (std::vector<std::string>{"https://box.tail1234.ts.net:8788/?k=KEY"}));
  EXPECT_EQ(links(k, 8789, std::nullopt, "box", "192.168.1.10"),
            (std::vector<std::string>{"http://box.local:8789/?k=KEY", "http://192.168.1.10:8789/?k=KEY"}));
  EXPECT_EQ(links(k, 8788, std::nullopt, std::nullopt, "192.168.1.10"),
            (std::vector<std::string>{"http://192.168.1.10:8788/?k=KEY"}));
  EXPECT_EQ(links(k, 8788, std::nullopt, "box", std::nullopt),
            (std::vector<std::string>{"http://box.local:8788/?k=KEY"}));
  EXPECT_TRUE(links(k, 8788, std::nullopt, std::nullopt, std::nullopt).empty());
}

TEST(LocalName, OfferedOnlyWhileAnMdnsResponderRuns) {
  testing::Sandbox box;
  EXPECT_FALSE(local_name(box.path("no-socket")).has_value());
  // A plain file at the socket's path must not be enough; mere existence would offer a name nobody
  // answers for.
  box.write("not-a-socket", "");
  EXPECT_FALSE(local_name(box.path("not-a-socket")).has_value());
}

TEST(GrantCookie, AttributesAndSecureOverHttps) {
  // Max-Age is 365 days in seconds: 365 * 86400 = 31536000. Secure is added only for https,
  // because a browser would not send such a cookie back over plain http.
  EXPECT_EQ(grant_cookie("KEY", false),
            "ferrowin_phone=KEY; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(grant_cookie("KEY", true),
            "ferrowin_phone=KEY; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax; Secure");
}

TEST(ComputerOnly, PrefixesRefusedOnThePhone) {
  for (const char* path : {"/api/update", "/api/open-link", "/api/connect/setup", "/api/disconnect",
                           "/api/telegram/code", "/api/phone", "/oauth/callback", "/api/open-settings"}) {
    EXPECT_TRUE(computer_only(path)) << path;
  }
  // /api/telegram stays open although /api/telegram/code is refused, so the refused prefix must
  // not be shortened to its parent.
  for (const char* path : {"/", "/api/items", "/api/snapshot", "/api/sync", "/api/decide", "/api/telegram"}) {
    EXPECT_FALSE(computer_only(path)) << path;
  }
}

TEST(LanAddress, PrivateOrNothing) {
  // The answer depends on the machine running the test, so no address is accepted and only a found
  // one is checked.
  const auto address = lan_address();
  if (address) {
    EXPECT_TRUE(private_client(*address)) << *address;
  }
}

}  // namespace
}  // namespace ferrowin::phone
