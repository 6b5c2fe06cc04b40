#include "phone/tailscale.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace ferrowin::phone {
namespace {

using namespace std::chrono_literals;

TEST(TailscaleName, ReadFromRecordedStatusTexts) {
  // The trailing dot of a DNS name is dropped, and what remains must end in .ts.net with something
  // before it. Only an explicit false for Online rejects a name; wrong types, a null Self and
  // unreadable text all give nullopt rather than an error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {R"({"Self":{"DNSName":"box.tail1234.ts.net.","Online":true}})", "box.tail1234.ts.net"},
      {R"({"Self":{"DNSName":"box.tail1234.ts.net."}})", "box.tail1234.ts.net"},  // Online missing: true
      {R"({"Self":{"DNSName":"box.tail1234.ts.net","Online":true}})", "box.tail1234.ts.net"},
      {R"({"Self":{"DNSName":"box.tail1234.ts.net.","Online":false}})", std::nullopt},
      {R"({"Self":{"DNSName":"box.example.com.","Online":true}})", std::nullopt},  // not MagicDNS
      {R"({"Self":{"DNSName":"","Online":true}})", std::nullopt},
      {R"({"Self":{"DNSName":".ts.net.","Online":true}})", std::nullopt},
      {R"({"Self":{"DNSName":42}})", std::nullopt},
      {R"({"BackendState":"NeedsLogin","Self":null})", std::nullopt},
      {R"({"BackendState":"Stopped"})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"([{"Self":{"DNSName":"box.tail1234.ts.net."}}])", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tailscale_name_in(text), expected) << text;
  }
}

class CachedCert : public ::testing::Test {
 protected:
  testing::Sandbox box;
  // Lays out the three files cached_cert looks at: certificate, key and the name it was issued
  // for, written with a line end that must not spoil the comparison.
  void place(const std::string& name, std::chrono::hours age, bool with_key = true) {
    const CertPaths p = cert_paths(box.root());
    box.write("phone-cert.pem", "cert");
    if (with_key) box.write("phone-key.pem", "key");
    box.write("phone-cert.name", name + "\n");
    // Age is taken from the certificate's modification time, so it is set back after the write,
    // which would otherwise reset it to now.
    std::filesystem::last_write_time(p.cert, std::filesystem::file_time_type::clock::now() - age);
  }
};

TEST_F(CachedCert, FreshForThisNameWithItsKey) {
  place("box.tail1234.ts.net", 24h);
  const auto found = cached_cert(box.root(), "box.tail1234.ts.net");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, box.path("phone-cert.pem"));
  EXPECT_EQ(found->second, box.path("phone-key.pem"));
}

TEST_F(CachedCert, TooOldAnotherNameOrNoKeyIsNotUsed) {
  // 61 days is refused and 59 accepted, which puts the limit between them.
  place("box.tail1234.ts.net", 61 * 24h);
  EXPECT_FALSE(cached_cert(box.root(), "box.tail1234.ts.net").has_value());
  place("box.tail1234.ts.net", 59 * 24h);
  EXPECT_TRUE(cached_cert(box.root(), "box.tail1234.ts.net").has_value());
  EXPECT_FALSE(cached_cert(box.root(), "other.tail1234.ts.net").has_value());
  // Removed only after the same certificate was accepted, so the missing key is the sole reason
  // for the refusal that follows.
  std::filesystem::remove(box.path("phone-key.pem"));
  EXPECT_FALSE(cached_cert(box.root(), "box.tail1234.ts.net").has_value());
  EXPECT_FALSE(cached_cert(box.path("nowhere"), "box.tail1234.ts.net").has_value());
}

// The fake tool first on the search path, as `tailscale`.
class FakeTailscale : public ::testing::Test {
 protected:
  testing::Sandbox box;
  // Must stay declared after box and before on_path: members are initialised in order, and this
  // one creates the link inside the sandbox and builds the text on_path uses. The old PATH is kept
  // behind it.
  std::string path = [this] {
    std::filesystem::create_directories(box.path("bin"));
    std::filesystem::create_symlink(FAKE_TAILSCALE, box.path("bin/tailscale"));
    const char* old = std::getenv("PATH");
    return box.path("bin").string() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
  }();
  testing::ScopedEnv on_path{"PATH", path.c_str()};
  // Nothing here creates this folder, so fetch_cert starts without it.
  std::filesystem::path folder = box.path("data");
};

TEST_F(FakeTailscale, NameFromTheTool) {
  EXPECT_EQ(tailscale_cli(), box.path("bin/tailscale"));
  EXPECT_EQ(tailscale_name(), "box.tail1234.ts.net");
  // The variable names a file whose text the fake tool reports as its status.
  testing::ScopedEnv offline("FAKE_TAILSCALE_STATUS",
                             box.write("s.json", R"({"Self":{"Online":false}})").c_str());
  EXPECT_EQ(tailscale_name(), std::nullopt);
}

TEST_F(FakeTailscale, ACertificateIssuedIsKeptPrivateAndRecorded) {
  const auto got = fetch_cert(folder, "box.tail1234.ts.net");
  // The streamed std::get runs only when the assertion fails, that is, when the variant does hold
  // the text; on success it would throw.
  ASSERT_TRUE(std::holds_alternative<CertPair>(got)) << std::get<std::string>(got);
  struct stat info {};
  ASSERT_EQ(::stat(cert_paths(folder).key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_TRUE(cached_cert(folder, "box.tail1234.ts.net").has_value());
  EXPECT_FALSE(cached_cert(folder, "other.tail1234.ts.net").has_value());
}

TEST_F(FakeTailscale, RefusalsFailuresAndTimeOutsSayWhy) {
  {
    testing::ScopedEnv refuse("FAKE_TAILSCALE_CERT", "refuse");
    // The advice quotes the user's name, so USER is fixed to make the expected sentence the same
    // on every machine.
    testing::ScopedEnv user("USER", "sam");
    const auto got = fetch_cert(folder, "box.tail1234.ts.net");
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got),
              "Access denied: cert access denied. To let Ferrowin ask for one, run once: sudo tailscale set "
              "--operator=sam");
  }
  {
    testing::ScopedEnv fail("FAKE_TAILSCALE_CERT", "fail");
    const auto got = fetch_cert(folder, "box.tail1234.ts.net");
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "Tailscale gave no certificate.");
  }
  {
    testing::ScopedEnv hang("FAKE_TAILSCALE_CERT", "hang");
    const auto started = std::chrono::steady_clock::now();
    // The call is given 300 ms, while the check below allows 20 s: enough for a slow machine, yet
    // still proof that the hanging tool was not waited for.
    const auto got = fetch_cert(folder, "box.tail1234.ts.net", 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "Tailscale did not answer in time.");
  }
  // None of the three failures may leave something behind that would later pass for a certificate.
  EXPECT_FALSE(cached_cert(folder, "box.tail1234.ts.net").has_value());
}

TEST(Tailscale, MissingToolIsSaidSo) {
  // Replacing PATH does not hide a tool installed at one of these fixed places, so the test is
  // skipped there.
  for (const char* place : {"/usr/bin/tailscale", "/usr/local/bin/tailscale", "/snap/bin/tailscale"}) {
    if (std::filesystem::exists(place)) GTEST_SKIP() << "Tailscale is installed at " << place;
  }
  testing::Sandbox box;
  // The sandbox root holds no programs, so the search path is valid but finds nothing.
  testing::ScopedEnv empty("PATH", box.root().c_str());
  EXPECT_FALSE(tailscale_cli().has_value());
  EXPECT_FALSE(tailscale_name().has_value());
  const auto got = fetch_cert(box.path("data"), "box.tail1234.ts.net");
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "Tailscale is not installed.");
}

}  // namespace
}  // namespace ferrowin::phone
