/*
 * Checks the sealing of relay messages and the stored relay state. A 32-byte secret yields an
 * encryption key and an authentication key; sealing produces Base64 over the IV, the ciphertext
 * and a tag, and opening checks the tag before it decrypts. The crypto tests share one fixed
 * secret and go from known answers to round trips, altered bytes and malformed text. The state
 * tests start from fresh(), which supplies a box and a secret, then save and load through a
 * Sandbox.
 */
#include "phone/relay.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace ferrowin::phone::relay {
namespace {

// Builds n consecutive byte values starting at from: counting(100, 16) gives 0x64 to 0x73, the IV
// used below.
std::string counting(int from, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(from + static_cast<int>(i));
  return out;
}

// The first byte is zero, so this must be handled by its length and never as a C string.
const std::string SECRET = counting(0, 32);

std::string hex(const Key& key) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. The high half comes
  // first: 0x1e gives "1", then "e".
  for (unsigned char b : key) (out += digits[b >> 4]) += digits[b & 15];
  return out;
}

// The expected values were computed outside this program, with Python's hmac and hashlib and
// `openssl enc -aes-256-cbc`, for the secret 00 01 .. 1f and the IV 64 65 .. 73.
TEST(RelayCrypto, KnownAnswers) {
  const Keys k = keys(SECRET);
  EXPECT_EQ(hex(k.encryption), "191e1eac0374c89e965b57fc16c50636442da802f12189fd392f3063a52263d4");
  EXPECT_EQ(hex(k.authentication), "866e5d64669cc5c20e8e606b767278d3b16c3fd1c1b9864d0e4b8bd4cea6a8ea");
  const nlohmann::json change{{"id", "c1"}, {"note", "caf\u00e9 \u2713"}, {"type", "decide"}};
  EXPECT_EQ(payload_text(change), R"({"id":"c1","note":"caf\u00e9 \u2713","type":"decide"})");
  // Fixing the IV makes the output repeatable. The payload is 53 bytes, padded to 64; with a
  // 16-byte IV and a 32-byte tag that is 112 bytes, or 152 Base64 characters.
  EXPECT_EQ(
      detail::seal_with_iv(SECRET, CHANGE, change, false, counting(100, 16)),
      "ZGVmZ2hpamtsbW5vcHFyc6WDHyI72anYuOpvTCbjFMXGU6BExkUp1cQVumRByUvDw7rDIaf+xZu87jcm/vQAOFH0k789H5/5eBfSu"
      "zq/SoXXcuytJIkyaMahCjlg5gNUMbqCSM3pZ4e4NxAF0I5plw==");
}

TEST(RelayCrypto, RoundTripsAndRefusesTheOtherPurpose) {
  const nlohmann::json snapshot{{"answers", {{"/api/items", {{"items", nlohmann::json::array({1, 2, 3})}}}}},
                                {"taken_at", "2027-01-04T00:00:00+00:00"}};
  for (bool compress : {false, true}) {
    const std::string sealed = seal(SECRET, SNAPSHOT, snapshot, compress);
    EXPECT_EQ(open_sealed(SECRET, SNAPSHOT, sealed, compress), snapshot);
    try {
      // The purpose is bound into the tag, so a snapshot cannot be passed off as a change even
      // with the right secret. The error is the same as for altered bytes.
      open_sealed(SECRET, CHANGE, sealed, compress);
      ADD_FAILURE() << "opened under the other purpose";
    } catch (const RelayError& e) {
      EXPECT_STREQ(e.what(), "signature does not match");
    }
  }
  EXPECT_NE(seal(SECRET, CHANGE, snapshot), seal(SECRET, CHANGE, snapshot)) << "a fresh IV each time";
  std::string other = SECRET;
  other[0] = 'x';
  EXPECT_THROW(open_sealed(other, SNAPSHOT, seal(SECRET, SNAPSHOT, snapshot)), RelayError);
}

// Flipping one byte anywhere fails on the tag, before any decryption: a flipped ciphertext byte
// would otherwise surface as a padding or JSON error.
TEST(RelayCrypto, AnyAlteredByteFailsOnTheTag) {
  const nlohmann::json change{{"id", "c1"}, {"type", "done"}};
  const std::string sealed = seal(SECRET, CHANGE, change);
  const std::string raw = [&] {
    // Standard Base64 back to bytes through the URL-safe reader.
    std::string text = sealed;
    // Swaps the two letters in which the alphabets differ, since the URL-safe reader is the
    // decoder at hand.
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return *from_base64url(text);
  }();
  const std::size_t n = raw.size();
  // The offsets touch each part and its borders. Here n is 80: 0 and 15 are the ends of the IV, 16
  // and 47 the ends of the ciphertext with 40 between, and 48 and 79 the ends of the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, n / 2, n - 33, n - 32, n - 1}) {
    std::string bad = raw;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    std::string text = base64url(bad);
    // Without the standard letters and the padding, the text would be refused as not Base64 and
    // never reach the tag check.
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text += '=';
    try {
      open_sealed(SECRET, CHANGE, text);
      ADD_FAILURE() << "byte " << at << " altered and still opened";
    } catch (const RelayError& e) {
      EXPECT_STREQ(e.what(), "signature does not match") << "byte " << at;
    }
  }
}

TEST(RelayCrypto, RefusesWhatIsNotASealedText) {
  // The encoding is judged before the length. The shortest sealed text is 64 bytes, a 16-byte IV,
  // one 16-byte block and a 32-byte tag, so 63 fails; the empty text decodes to nothing and is
  // also too short.
  const std::vector<std::pair<std::string, std::string>> cases{
      {std::string(84, 'A'), "too short"},  // 63 bytes once decoded
      {"", "too short"},
      {"AAAA AAAA", "not Base64"},
      {"AAA-", "not Base64"},  // URL-safe letters are not standard Base64
      {"AAAAA", "not Base64"},
      {std::string(86, 'A') + "=", "not Base64"},  // wrong length
  };
  for (const auto& [blob, message] : cases) {
    try {
      open_sealed(SECRET, CHANGE, blob);
      ADD_FAILURE() << blob;
    } catch (const RelayError& e) {
      EXPECT_EQ(e.what(), message) << blob;
    }
  }
  // Proves that 31 bytes throw; the try block after it only compares the message and would pass
  // quietly if nothing were thrown.
  EXPECT_THROW(keys(counting(0, 31)), RelayError);
  try {
    keys(counting(0, 31));
  } catch (const RelayError& e) {
    EXPECT_STREQ(e.what(), "the relay key must be 32 bytes");
  }
}

TEST(RelayState, SavedOwnerOnlyAndReadBack) {
  testing::Sandbox box;
  RelayState state = fresh(RelayState{});
  state.enabled = true;
  state.log = nlohmann::json::array({{{"id", "c1"}, {"outcome", "applied"}}});
  save(box.root(), state);
  struct stat info {};
  ASSERT_EQ(::stat(box.path("relay.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const RelayState back = load(box.root());
  EXPECT_TRUE(back.enabled);
  EXPECT_EQ(back.box, state.box);
  EXPECT_EQ(back.secret, state.secret);
  EXPECT_EQ(back.log, state.log);
  // Stops the test here if either is missing, as the lines below dereference both.
  ASSERT_TRUE(back.box && back.secret);
  EXPECT_EQ(back.box->size(), 24U);
  EXPECT_EQ(back.secret->size(), 32U);
  EXPECT_EQ(box.read("relay.json").find(*back.secret), std::string::npos) << "the secret is stored encoded";
}

TEST(RelayState, AnInvalidFileReadsAsADisabledRelayWithNoBox) {
  testing::Sandbox box;
  const std::string short_secret = base64url(counting(0, 31));
  // Each text spoils one part: a 31-byte secret, an empty or missing box, an undecodable secret,
  // or no object at all. One bad half discards the other too, and the stored enabled flag with it.
  const std::vector<std::string> texts{
      R"({"enabled": true, "box": "abc", "secret": ")" + short_secret + R"("})",
      R"({"enabled": true, "box": "", "secret": ")" + base64url(SECRET) + R"("})",
      R"({"enabled": true, "secret": ")" + base64url(SECRET) + R"("})",
      R"({"enabled": true, "box": "abc", "secret": "***"})",
      "not json",
      "[]",
  };
  for (const std::string& text : texts) {
    box.write("relay.json", text);
    const RelayState state = load(box.root());
    EXPECT_FALSE(state.enabled) << text;
    EXPECT_FALSE(state.box.has_value()) << text;
    EXPECT_FALSE(state.secret.has_value()) << text;
  }
  EXPECT_FALSE(load(box.path("nowhere")).enabled);
}

TEST(RelayState, TheLogKeepsItsLastTwoHundred) {
  testing::Sandbox box;
  RelayState state = fresh(RelayState{});
  for (int i = 0; i < 250; ++i) state.log.push_back({{"id", std::to_string(i)}, {"outcome", "applied"}});
  save(box.root(), state);
  const RelayState back = load(box.root());
  ASSERT_EQ(back.log.size(), LOG_ENTRIES);
  // Of the ids 0 to 249 the oldest 50 are dropped, leaving 50 to 249, which is 200 entries.
  EXPECT_EQ(back.log.front()["id"], "50");
  EXPECT_EQ(back.log.back()["id"], "249");
}

TEST(RelayState, AResetCutsOffTheOldLink) {
  RelayState state = fresh(RelayState{});
  state.log.push_back({{"id", "c1"}});
  state.retry.push_back({{"id", "c2"}});
  // Box and secret are both replaced, and the log and the retry queue are emptied, so nothing from
  // the old pairing carries over.
  const RelayState reset = fresh(state);
  EXPECT_NE(reset.box, state.box);
  EXPECT_NE(reset.secret, state.secret);
  EXPECT_TRUE(reset.log.empty());
  EXPECT_TRUE(reset.retry.empty());
  const std::string old = seal(*state.secret, SNAPSHOT, {{"a", 1}}, true);
  EXPECT_THROW(open_sealed(*reset.secret, SNAPSHOT, old, true), RelayError);
  const auto the_link = link(state, "https://relay.example/app/");
  ASSERT_TRUE(the_link.has_value());
  // Box and key follow the # because a browser does not send that part of an address to the
  // server.
  EXPECT_EQ(*the_link, "https://relay.example/app/#b=" + *state.box + "&k=" + base64url(*state.secret));
  EXPECT_EQ(link(RelayState{}, "https://relay.example/app/"), std::nullopt);
}

}  // namespace
}  // namespace ferrowin::phone::relay
