// The Secret Service layer against a real GNOME Keyring on a private session bus, and without one.
#include "platform/secret_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/processes.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/files.hpp"

namespace ferrowin::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(SecretServiceStore, KeepsReplacesAndForgetsSecretsWithoutPuttingThemInArguments) {
  ferrowin::testing::Sandbox sandbox;
  // Declared outside the inner block so that the pids outlive the service and can be checked after
  // it has shut down.
  std::vector<pid_t> started;
  {
    ferrowin::testing::SecretService service(sandbox.path("keyring"));
    started = service.processes();
    EXPECT_GE(started.size(), 2u) << "the session's bus and keyring";
    ferrowin::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", service.bus_address().c_str());
    // Runs the real secret-tool, writing down the arguments of every run.
    const auto args_log = sandbox.path("args.log");
    // The wrapper appends each argument on its own line and then execs the real tool with the same
    // arguments, so the store works as usual while the log grows.
    const auto wrapper =
        sandbox.write("bin/secret-tool", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + args_log.string() +
                                             "'\nexec /usr/bin/secret-tool \"$@\"\n");
    // The store runs this script as a program, so it needs its execute bit.
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const auto store = secret_service_store(wrapper.string());

    EXPECT_TRUE(store->available());
    EXPECT_TRUE(store->answers());
    EXPECT_EQ(store->read("google:a@example.com"), std::nullopt);
    // Slashes, spaces and a character outside ASCII must all come back unchanged. The words
    // "refresh token" are what the argument log is searched for below.
    const std::string secret = "1//refresh token with spaces ✓";
    store->write("google:a@example.com", secret);
    EXPECT_EQ(store->read("google:a@example.com"), secret);
    // Asked of the service itself and not of the store, so a store that merely agreed with itself
    // would fail here.
    EXPECT_EQ(service.lookup("google:a@example.com"), secret)
        << "filed under service Ferrowin and the account";
    store->write("google:a@example.com", "replaced");
    EXPECT_EQ(store->read("google:a@example.com"), "replaced");
    // Put in behind the store's back, to show that trimming happens on reading: two leading spaces
    // and the newline go, "padded" stays.
    service.store("client:google_id", "  padded\n");
    EXPECT_EQ(store->read("client:google_id"), "padded") << "surrounding white space is not part of a value";
    service.store("client:google_secret", " \n");
    EXPECT_EQ(store->read("client:google_secret"), std::nullopt) << "an empty value is no value";
    store->erase("google:a@example.com");
    EXPECT_EQ(store->read("google:a@example.com"), std::nullopt);
    EXPECT_NO_THROW(store->erase("google:a@example.com")) << "forgetting what is not there";

    // Finding the account name first proves that the log was really written; without that, the two
    // checks for absent secrets would also pass on a log that recorded nothing.
    const std::string args = util::read_file(args_log).value_or("");
    EXPECT_THAT(args, HasSubstr("google:a@example.com"));
    EXPECT_THAT(args, Not(HasSubstr("refresh token")));
    EXPECT_THAT(args, Not(HasSubstr("replaced")));
  }
  // The inner block has closed, so the bus and the keyring started for it must be gone by now or
  // shortly after.
  for (const pid_t pid : started)
    EXPECT_TRUE(ferrowin::testing::ends_soon(pid)) << "process " << pid << " left running";
}

TEST(SecretServiceStore, WithoutAServiceItSaysSoAndNeverPretends) {
  ferrowin::testing::Sandbox sandbox;
  // A bus address where nothing listens: secret-tool is installed but no Secret Service answers.
  ferrowin::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                   ("unix:path=" + sandbox.path("no-bus").string()).c_str());
  // Without a display, D-Bus cannot autolaunch a session bus of its own in place of the dead
  // address.
  ferrowin::testing::ScopedEnv display("DISPLAY", nullptr);
  const auto store = secret_service_store();
  // available only tells that the tool can be run, while answers tells whether a Secret Service
  // responds, so the two differ here.
  EXPECT_TRUE(store->available());
  EXPECT_FALSE(store->answers());
  EXPECT_THROW(store->write("google:a@example.com", "secret"), SecretStoreError);
  // A read that could not reach the service throws; returning nullopt would look the same as a
  // secret that was never stored.
  EXPECT_THROW(store->read("google:a@example.com"), SecretStoreError);

  const auto none = null_secret_store();
  EXPECT_FALSE(none->answers());
}

// What secret-tool says when it fails is told in words, with what would mend it; the bus library's
// own lines never reach the person.
TEST(SecretServiceStore, ItsComplaintsAreToldInWordsWithTheirCause) {
  using Cause = SecretStoreError::Cause;
  // One complaint as the fake tool prints it, the words expected after the store's fixed opening,
  // and the cause callers can branch on.
  struct Case {
    std::string complaint;
    std::string words;
    Cause cause;
  };
  // The last row is passed on nearly as it came: the "secret-tool: " prefix is dropped and the
  // line break becomes a space, giving "something new and more".
  const Case cases[] = {
      {"secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY",
       "no desktop session bus (D-Bus) is running, so no secret store can be reached", Cause::not_running},
      {"secret-tool: Could not connect: No such file or directory",
       "no desktop session bus (D-Bus) is running, so no secret store can be reached", Cause::not_running},
      {"secret-tool: The name org.freedesktop.secrets was not provided by any .service files",
       "no secret store (Secret Service) is running on the desktop's session bus", Cause::not_running},
      {"secret-tool: Cannot create an item in a locked collection", "the keyring is locked", Cause::refused},
      {"secret-tool: Prompt dismissed", "the keyring's unlock prompt was closed", Cause::refused},
      {"secret-tool: something new\nand more", "something new and more", Cause::refused},
  };
  ferrowin::testing::Sandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint);
    // The text goes through a file that the script prints with cat, so the shell never expands
    // "$DISPLAY" inside it.
    sandbox.write("complaint.txt", c.complaint + "\n");
    // Stands in for secret-tool: it prints the complaint on standard error and exits 1, so the
    // write has to fail. Each round overwrites the script of the round before.
    const auto tool = sandbox.write(
        "bin/secret-tool", "#!/bin/sh\ncat '" + sandbox.path("complaint.txt").string() + "' >&2\nexit 1\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    try {
      secret_service_store(tool.string())->write("google:a@example.com", "secret");
      ADD_FAILURE() << "no error";
    } catch (const SecretStoreError& error) {
      EXPECT_EQ(std::string(error.what()), "the secret store could not keep the secret: " + c.words);
      EXPECT_EQ(error.cause, c.cause);
    }
  }

  // Without secret-tool at all, what is missing is the tool.
  ferrowin::testing::ScopedEnv path("PATH", sandbox.path("empty").c_str());
  // The search path now names a folder without secret-tool in it, so the factory's store reports
  // no_tool, which is neither not_running nor refused.
  const auto missing = make_secret_store();
  EXPECT_FALSE(missing->available());
  try {
    missing->write("google:a@example.com", "secret");
    ADD_FAILURE() << "no error";
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(error.cause, Cause::no_tool);
  }
}

}  // namespace
}  // namespace ferrowin::platform
