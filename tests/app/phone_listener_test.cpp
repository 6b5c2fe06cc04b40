// The phone's listener beside the page's: the Phone panel's switch and new link, and a port that
// cannot be had.
#include "app/phone_listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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

class PhoneListenerTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  std::shared_ptr<web::Context> make() {
    web::ServeOptions o;
    o.queue_path = sandbox.path("data/review.db");
    o.open_url = [](const std::string&) { return true; };
    return web::make_context(o);
  }
};

TEST_F(PhoneListenerTest, ThePhonePanelSwitchesTheListenerAndANewLinkRefusesTheOldKey) {
  auto ctx = make();
  PhoneListener phone(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {0}});
  const Json off = api::phone_info(*ctx, Call{"/api/phone", json::object(), false});
  EXPECT_EQ(
      off.dump(),
      R"({"enabled":false,"anywhere":null,"synced":null,"sync_error":null,"links":[],"offline":false,"tailscale":null})");

  const Json on = api::change_phone(*ctx, Call{"/api/phone", {{"enabled", true}}, false});
  EXPECT_EQ(on["enabled"], true);
  ASSERT_TRUE(phone.running());
  const auto saved = phone::load(ctx->data_folder());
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
  PhoneListener taken(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {holder.port()}});
  const Json refused = api::change_phone(*ctx, Call{"/api/phone", {{"enabled", true}}, false});
  EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("Could not open a port for the phone: "));
  EXPECT_FALSE(phone::load(ctx->data_folder()).enabled);
}

}  // namespace
}  // namespace ferrowin::app
