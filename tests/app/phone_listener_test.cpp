// The phone's listener beside the page's: the Phone panel's switch and new link, and a port that
// cannot be had.
#include "app/phone_listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "phone/phone.hpp"
#include "tests/support/sandbox.hpp"
#include "web/api.hpp"

namespace ferrowin::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using nlohmann::json;
using ::testing::HasSubstr;
using web::Call;
using web::Listener;
using web::Server;
namespace api = web::api;

// The tests reach the same data folder in two ways, through ctx->data_folder() and through sandbox
// paths starting with data/, so the queue path set in make() has to stay under data/.
class PhoneListenerTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  std::shared_ptr<web::Context> make() {
    web::ServeOptions o;
    o.queue_path = sandbox.path("data/review.db");
    // The stub reports success without opening anything, so no test starts a browser.
    o.open_url = [](const std::string&) { return true; };
    return web::make_context(o);
  }
};

TEST_F(PhoneListenerTest, ThePhonePanelSwitchesTheListenerAndANewLinkRefusesTheOldKey) {
  auto ctx = make();
  // Port 0 lets the system pick a free port. change_phone is given only the context, so the switch
  // reaches this listener through the context it was built with.
  PhoneListener phone(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {0}});
  const Json off = api::phone_info(*ctx, Call{"/api/phone", json::object(), false});
  EXPECT_EQ(
      off.dump(),
      R"({"enabled":false,"anywhere":null,"synced":null,"sync_error":null,"links":[],"offline":false,"tailscale":null})");

  const Json on = api::change_phone(*ctx, Call{"/api/phone", {{"enabled", true}}, false});
  EXPECT_EQ(on["enabled"], true);
  ASSERT_TRUE(phone.running());
  const auto saved = phone::load(ctx->data_folder());
  // The later check compares the renewed key with this one, so the test stops here if none was
  // saved.
  ASSERT_TRUE(saved.enabled && saved.key);
  EXPECT_TRUE(fs::exists(ctx->data_folder() / "relay.json")) << "the relay was given its mailbox";
  EXPECT_TRUE(ctx->relay_wake().is_set());

  api::change_phone(*ctx, Call{"/api/phone", {{"reset", true}}, false});
  const auto renewed = phone::load(ctx->data_folder());
  EXPECT_TRUE(renewed.enabled);
  EXPECT_NE(renewed.key, saved.key);
  EXPECT_TRUE(phone.running()) << "a new link keeps the listener";

  const Json switched_off = api::change_phone(*ctx, Call{"/api/phone", {{"enabled", false}}, false});
  EXPECT_EQ(switched_off["enabled"], false);
  EXPECT_FALSE(phone.running());
  EXPECT_EQ(phone::load(ctx->data_folder()).key, renewed.key) << "switching off keeps the key";

  // No port to be had: the setting is saved as off and the page is told why.
  Server holder(ctx, Listener{.address = "127.0.0.1", .ports = {0}, .remote = true});
  // Server already holds its port once constructed, without run(), and that port is the only one
  // offered to this listener, so opening must fail. It shares the context with the first listener,
  // whose port 0 would have succeeded: the request is answered by the listener built last.
  PhoneListener taken(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {holder.port()}});
  const Json refused = api::change_phone(*ctx, Call{"/api/phone", {{"enabled", true}}, false});
  EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("Could not open a port for the phone: "));
  // Access was already off before this request, so the check shows that a refused switch does not
  // leave the setting on.
  EXPECT_FALSE(phone::load(ctx->data_folder()).enabled);
}

// Waits up to 30 s for `done`.
template <class Done>
bool soon(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The deadline is looked at only after done() has returned false, so the condition runs at
    // least once, and a slow one can carry the wait past 30 s.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(PhoneListenerTest, ACertificateArrivingOrRenewedOpensTheListenerAgainWithIt) {
  const std::string name = "box.tail1234.ts.net";
  fs::create_directories(sandbox.path("bin"));
  // The fake is copied under the name tailscale and its folder comes first in PATH, so it is found
  // before a real one in /usr/bin.
  fs::copy_file(FAKE_TAILSCALE, sandbox.path("bin/tailscale"));
  const std::string path = sandbox.path("bin").string() + ":/usr/bin:/bin";
  // Both variables are set before the listener is built and, being declared earlier, are destroyed
  // after it, so its background work sees them throughout.
  testing::ScopedEnv search("PATH", path.c_str());
  const std::string log = sandbox.path("tailscale.log").string();
  testing::ScopedEnv logged("FAKE_TAILSCALE_LOG", log.c_str());
  const auto ctx = make();
  // Access is saved as on before the listener exists, so start() finds it on and no call to
  // change_phone is needed.
  phone::save(ctx->data_folder(), true, phone::new_key());
  PhoneListenerOptions options{.address = "127.0.0.1", .ports = {0}};
  // One second for both waits lets the background checks come round well within the 30 s that
  // soon() allows.
  options.renew_after = std::chrono::seconds(1);
  options.retry_after = std::chrono::seconds(1);
  PhoneListener phone(ctx, options);
  EXPECT_EQ(phone.info()["tailscale"], "Not checked yet.");
  phone.start();
  ASSERT_TRUE(soon([&] { return phone.secure() == name; })) << phone.info().dump();
  EXPECT_EQ(phone.openings(), 2u) << "plain first, then with the certificate";
  const Json info = phone.info();
  EXPECT_EQ(info["offline"], true);
  EXPECT_TRUE(info["tailscale"].is_null());
  ASSERT_EQ(info["links"].size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The port
  // after the colon is picked by the system and is left uncompared.
  EXPECT_EQ(info["links"][0].get<std::string>().rfind("https://" + name + ":", 0), 0u);

  // Counts how often "cert " stands in the fake's log, searching on from one character past each
  // match. FAKE_TAILSCALE_LOG names the same file that is read here.
  const auto cert_calls = [&] {
    const std::string text = sandbox.read("tailscale.log");
    std::size_t calls = 0;
    for (std::size_t at = text.find("cert "); at != std::string::npos; at = text.find("cert ", at + 1))
      ++calls;
    return calls;
  };
  EXPECT_EQ(cert_calls(), 1u);
  // 61 days old: asked for again, and the listener takes the new one.
  fs::last_write_time(ctx->data_folder() / "phone-cert.pem",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 61));
  // The wait is for exactly 3, so a further reopening between two polls would make it time out,
  // not pass.
  ASSERT_TRUE(soon([&] { return phone.openings() == 3u; }));
  EXPECT_EQ(cert_calls(), 2u);
  // Issued for another machine: not used, asked for again.
  sandbox.write("data/phone-cert.name", "other.tail1234.ts.net\n");
  ASSERT_TRUE(soon([&] { return phone.openings() == 4u; }));
  EXPECT_EQ(cert_calls(), 3u);
  // The other machine's name written above has been replaced, so the new certificate is recorded
  // as this machine's.
  EXPECT_EQ(sandbox.read("data/phone-cert.name"), name);
  // 1.5 s is longer than the one-second waits set above, so a needless request would have had time
  // to show in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(cert_calls(), 3u) << "a usable certificate is not asked for again";
  EXPECT_EQ(phone.openings(), 4u);
}

TEST_F(PhoneListenerTest, WithoutTailscaleItServesPlainHttpAndSaysWhy) {
  // PATH holds only this empty folder, so no tailscale can be found, even on a machine that has
  // one.
  fs::create_directories(sandbox.path("bin"));
  const std::string path = sandbox.path("bin").string();
  testing::ScopedEnv search("PATH", path.c_str());
  const auto ctx = make();
  phone::save(ctx->data_folder(), true, phone::new_key());
  PhoneListener phone(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {0}});
  phone.start_up();
  // The plain listener is open as soon as start_up() returns, while the reason about Tailscale
  // arrives later and has to be polled for.
  ASSERT_TRUE(phone.running());
  ASSERT_TRUE(soon([&] { return phone.info()["tailscale"] == "Tailscale is not installed."; }));
  EXPECT_EQ(phone.info()["offline"], false);
  EXPECT_FALSE(phone.secure());
  EXPECT_TRUE(fs::exists(ctx->data_folder() / "relay.json")) << "phone access on gives the relay a mailbox";
}

}  // namespace
}  // namespace ferrowin::app
