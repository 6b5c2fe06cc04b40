// Notices of new items: passes of the running app over a real queue, the desktop notifier speaking to
// a stand-in notification service on the test's own session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "platform/notifier.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/notification_service.hpp"
#include "tests/support/sandbox.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "web/api.hpp"
#include "web/context.hpp"

namespace ferrowin::web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class NotifyTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  testing::NotificationService service{sandbox.path("bus"), FAKE_NOTIFICATIONS};
  testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", service.bus_address().c_str()};
  fs::path queue_path = sandbox.path("data/review.db");
  fs::path config_path = sandbox.path("config.toml");
  // What the next pass queues: guid and title.
  std::vector<std::pair<std::string, std::string>> next_pass;
  std::atomic<int> presented{0};
  bool window_focused = false;

  std::unique_ptr<Context> make(const std::string& settings = "") {
    sandbox.write("config.toml", settings);
    ServeOptions o;
    o.queue_path = queue_path;
    o.config_path = config_path;
    o.cfg = core::Config::load(config_path);
    o.scan_fn = [this] {
      stores::Queue queue(queue_path);
      core::Scan scan;
      // Later items are due sooner, so the queue's order is not the order they were added in.
      int n = 0;
      for (const auto& [guid, title] : next_pass) {
        core::Signal s;
        s.source = "imessage";
        s.guid = guid;
        s.sent_at = util::parse_iso("2030-05-10T09:00:00+00:00").value();
        s.body = "can you send the form by friday?";
        s.sender = "+15550001";
        s.thread_id = "chat42";
        const auto due = util::parse_iso("2030-05-20T09:00:00+00:00").value() - std::chrono::hours(++n);
        if (queue.add(s, {.due_at = due, .title = title})) ++scan.added;
      }
      next_pass.clear();
      return scan;
    };
    o.notifier = platform::desktop_notifier();
    o.present = [this] { ++presented; };
    o.focused = [this] { return window_focused; };
    return std::make_unique<Context>(std::move(o));
  }
};

// One notice per pass that queued items, counting only what that pass added and naming the first the
// list shows; a pass that queued nothing says nothing (the next notice is the next pass's).
TEST_F(NotifyTest, APassThatQueuedItemsSaysHowManyAndNamesTheFirst) {
  auto ctx = make();
  next_pass = {{"old", "Already waiting"}};
  ctx->background_pass();
  ASSERT_TRUE(service.next_notice().has_value());

  next_pass = {{"a", "Send the form"}, {"b", "Dinner at Sam's"}, {"c", "Call the dentist"}};
  ctx->background_pass();
  const auto notice = service.next_notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ((*notice)["title"], "3 new to review");
  EXPECT_EQ((*notice)["body"], "Call the dentist") << "the soonest due comes first in the list";
  EXPECT_EQ((*notice)["app"], "Ferrowin");
  EXPECT_EQ((*notice)["actions"][0], "default");

  ctx->background_pass();  // nothing new
  next_pass = {{"a", "Send the form"}};
  ctx->background_pass();  // only what is already there
  // The page's own pass speaks too, and markup in a title is shown as written.
  next_pass = {{"d", "Tea & <cake>"}};
  EXPECT_EQ(api::scan(*ctx, Call{"", nlohmann::json::object(), false})["added"], 1);
  const auto after = service.next_notice();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["title"], "1 new to review");
  EXPECT_EQ((*after)["body"], "Tea &amp; &lt;cake&gt;");
  EXPECT_EQ((*after)["replaces"], (*notice)["id"]) << "one notice at a time";
  EXPECT_FALSE(service.next_notice(300ms).has_value());
}

// The switch in the sidebar turns notices off and on again; a focused window takes none either.
TEST_F(NotifyTest, NoneWithTheSwitchOffOrWhileTheWindowHasTheFocus) {
  auto ctx = make("[run]\nnotify = false\n");
  next_pass = {{"a", "Off in the file"}};
  ctx->background_pass();

  EXPECT_EQ(api::change_desktop(*ctx, Call{"", {{"notify", true}}, false})["ok"], true);
  EXPECT_TRUE(core::Config::load(config_path).notify);
  window_focused = true;
  next_pass = {{"b", "Seen in the window"}};
  ctx->background_pass();
  window_focused = false;

  EXPECT_EQ(api::change_desktop(*ctx, Call{"", {{"notify", false}}, false})["ok"], true);
  EXPECT_EQ(util::read_file(config_path).value_or(""), "[run]\nnotify = false\n");
  EXPECT_EQ(api::desktop(*ctx, Call{})["notify"], false);
  next_pass = {{"c", "Switched off"}};
  ctx->background_pass();

  api::change_desktop(*ctx, Call{"", {{"notify", true}}, false});
  next_pass = {{"d", "Back on"}};
  ctx->background_pass();
  const auto notice = service.next_notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ((*notice)["body"], "Back on") << "the first notice is the one after the switch came back on";
  EXPECT_EQ((*notice)["title"], "1 new to review");
}

// A click on the notice brings the app forward and asks the page, through its focus request, to select
// the item named.
TEST_F(NotifyTest, AClickBringsTheAppForwardOnTheItem) {
  auto ctx = make();
  next_pass = {{"later", "Later"}, {"soon", "Soon"}};
  ctx->background_pass();
  const auto notice = service.next_notice();
  ASSERT_TRUE(notice.has_value());
  const auto changes_before = ctx->state().changes()["focus"];
  ASSERT_TRUE(service.click((*notice)["id"].get<std::uint32_t>()));
  for (int i = 0; i < 200 && presented == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(presented, 1);
  EXPECT_NE(ctx->state().changes()["focus"], changes_before) << "the status poll sees a focus request";
  EXPECT_EQ(api::focus(*ctx, Call{})["focus"],
            (Json{{"guid", "soon"}, {"source", "imessage"}, {"action", "select"}}));
  // A click on some other notice is not ours.
  ASSERT_TRUE(service.click(9999));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(presented, 1);
}

}  // namespace
}  // namespace ferrowin::web
