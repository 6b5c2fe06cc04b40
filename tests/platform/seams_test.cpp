// The null layers say plainly that there is nothing there, and the factories fall back to them.
#include <gtest/gtest.h>

#include "platform/local_calendar.hpp"
#include "platform/secret_store.hpp"
#include "platform/window.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::platform {
namespace {

TEST(NullLayers, KeepNothingAndSaySo) {
  const auto secrets = null_secret_store();
  EXPECT_FALSE(secrets->available());
  EXPECT_EQ(secrets->read("google"), std::nullopt);
  try {
    secrets->write("google", "token");
    // Reached only if write returns; the null store has to throw instead of dropping the secret
    // silently.
    ADD_FAILURE() << "the null store accepted a secret";
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(std::string(error.what()), NO_SECRET_STORE);
  }
  // Erasing from the null store is no error, because nothing is kept there anyway.
  EXPECT_NO_THROW(secrets->erase("google"));

  const auto calendar = make_local_calendar();
  EXPECT_EQ(calendar->unavailable(), std::string(LOCAL_CALENDAR_NOT_AVAILABLE));
  EXPECT_EQ(calendar->add({.title = "x", .start = util::now_utc()}), std::nullopt);

  const auto window = null_window();
  bool served = false;
  EXPECT_FALSE(window->available());
  // With no window, run returns false without calling its first callback, so served stays false.
  EXPECT_FALSE(window->run(
      "http://127.0.0.1:1", [&] { served = true; }, [] {}));
  EXPECT_FALSE(served);
  EXPECT_FALSE(window->quit());
}

TEST(SecretStoreFactory, FallsBackToTheNullStoreWithoutSecretTool) {
  // The search path names only a folder that does not exist, so the factory cannot find
  // secret-tool and has to return a store that is unavailable.
  ferrowin::testing::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_FALSE(make_secret_store()->available());
}

}  // namespace
}  // namespace ferrowin::platform
