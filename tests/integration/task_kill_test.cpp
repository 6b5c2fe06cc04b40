// The real ferrowin killed while it files Google Tasks, and started again: the presses made after a
// restart, and the course feed's next pass, never leave an item with two tasks. The fake Google holds
// back its answer to every insert after making the task, so kills land in the moment that matters: the
// task is on Google's list while the app has not yet written down its id.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "accounts/accounts_file.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_canvas.hpp"
#include "tests/support/fake_google_tasks.hpp"
#include "tests/support/google_account.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/process.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using testing::FakeGoogle;
using testing::FakeTasks;
using namespace std::chrono_literals;

const std::string ME(FakeGoogle::DEFAULT_ACCOUNT);

// The test and the app share the queue file: the test adds items and reads records through
// stores::Queue while the app files them as tasks. Comparing those records with the fake's own
// list shows what a kill left undone. The member order matters, since keyring and queue_path are
// built from sandbox and tasks from google.
class TaskKill : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  testing::SecretService keyring{sandbox.path("keyring")};
  FakeGoogle google;
  FakeTasks tasks{google};
  testing::FakeCanvas canvas;
  std::filesystem::path queue_path = sandbox.path("data/review.db");
  // The moments of the kills: the same for every run of the test, spread over the filing.
  std::mt19937 moments{20270103};

  void SetUp() override {
    google.add_client("client", "secret");
    // The grant is stored under the provider and the account name, and the accounts file below
    // lists the same account with the same scopes. The client must be registered before it can be
    // granted anything.
    keyring.store("google:" + ME, google.grant("client", ME, testing::ALL_GOOGLE_SCOPES));
    accounts::write_accounts_file(
        sandbox.path("data/accounts.json"),
        {accounts::Account{"google", ME, testing::ALL_GOOGLE_SCOPES, "2025-03-01T00:00:00+00:00"}});
    // Widens the gap between the making of a task and its record to at least 120 ms, so that
    // random kills have a fair chance to fall into it.
    tasks.delay_inserts(120ms);
  }

  // Message and mail reading are off and the timed check is set to 0, so the items come from add()
  // or the course feed alone. No background pass files tasks between the presses.
  std::filesystem::path config(bool read_canvas) {
    return sandbox.write(
        "config.toml",
        "[source]\ndb_path = \"" + sandbox.path("chat.db").string() + "\"\nstate_path = \"" +
            sandbox.path("data/state.db").string() + "\"\nqueue_path = \"" + queue_path.string() +
            "\"\naccounts_path = \"" + sandbox.path("data/accounts.json").string() + "\"\ncanvas_feed = \"" +
            canvas.feed_url() + "\"\n[scope]\nread_imessage = false\nread_gmail = false\nread_canvas = " +
            (read_canvas ? "true" : "false") +
            "\n[decide]\non_device_model = false\n[run]\nauto_check_seconds = 0\ncheck_for_updates = false\n"
            "[connect]\ngoogle_client_id = \"client\"\ngoogle_client_secret = \"secret\"\n");
  }
  util::SpawnOptions spawn_options() const {
    util::SpawnOptions spawn;
    spawn.discard_stderr = true;
    // FERROWIN_GOOGLE_BASE sends the Google calls to the fake, and the keyring's variable leads to
    // the test's own secrets.
    spawn.env = testing::with_test_clock({"HOME=" + sandbox.root().string(), "TZ=America/New_York",
                                          "FERROWIN_NO_MODEL=1", "FERROWIN_GOOGLE_BASE=" + google.base(),
                                          keyring.env(), "PATH=/usr/bin:/bin",
                                          "XDG_DATA_HOME=" + sandbox.path("xdg").string()});
    return spawn;
  }

  // A running app on its own port, killed when dropped.
  struct App {
    util::Child child;
    int port;
  };
  App start() {
    const int port = testing::free_port();
    App app{util::Child::spawn({FERROWIN_BIN, "--config", config(false).string(), "--no-browser", "--port",
                                std::to_string(port)},
                               spawn_options()),
            port};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (auto line = app.child.read_line(deadline)) {
      if (line->starts_with("Ferrowin is open at ")) return app;
    }
    // ADD_FAILURE and not ASSERT, because a fatal assertion may stand only in a function that
    // returns void. The caller still gets the app and goes on, with the test marked as failed.
    ADD_FAILURE() << "the app did not start";
    return app;
  }

  // Writes straight into the database the app will open, so no pass is needed to produce the item.
  // The title "Forms " plus the guid is what later ties a task back to its item.
  void add(const std::string& guid) {
    core::Signal s;
    s.source = "imessage";
    s.guid = guid;
    s.sent_at = util::now_utc();
    s.body = "can you send the forms for " + guid + "?";
    s.sender = "+15550001";
    ASSERT_TRUE(stores::Queue(queue_path)
                    .add(s, {.due_at = util::now_utc() + std::chrono::days(3), .title = "Forms " + guid}));
  }
  // Gives null for any status but 200, and a discarded value instead of an exception when the body
  // is not JSON, so an answer cut short can be told from a good one.
  json press(int port, const std::string& guid) {
    const auto reply =
        testing::http_raw(port,
                          testing::http_text("POST", "/api/schedule", "127.0.0.1:" + std::to_string(port), "",
                                             json{{"guid", guid}, {"to", "tasks"}}.dump()),
                          20s);
    return reply.status == 200 ? json::parse(reply.body, nullptr, false) : json();
  }
  // How many tasks on the list carry each title.
  std::map<std::string, int> titles(const std::string& list) {
    std::map<std::string, int> out;
    for (const json& task : tasks.tasks(list)) ++out[task.value("title", "")];
    return out;
  }
};

TEST_F(TaskKill, PressesAfterAKillNeverMakeASecondTask) {
  std::vector<std::string> guids;
  int kills_with_a_task_unrecorded = 0;
  // Three new items in each of ten rounds, so the last round presses 30 at once. Old items are
  // pressed again on purpose: those are the ones a kill may have left with a task and no record.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 3; ++i) {
      guids.push_back("r" + std::to_string(round) + "-" + std::to_string(i));
      add(guids.back());
    }
    App app = start();
    // Everything is pressed again after each restart, as a person does who cannot tell what went.
    std::vector<std::future<json>> presses;
    for (const std::string& guid : guids)
      presses.push_back(std::async(std::launch::async, [&, guid] { return press(app.port, guid); }));
    // A pause of 0 to 400 ms against an answer held back for 120 ms lets the kills fall before,
    // during and after the inserts.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 400)(moments)));
    app.child.kill();
    app.child.wait();
    // wait() and not get(): a press cut off by the kill may have thrown, and get() would throw
    // that again here. The futures must finish within the round because the presses refer to app.
    for (auto& p : presses) p.wait();
    std::size_t recorded = 0;
    for (const std::string& guid : guids) {
      recorded += stores::Queue(queue_path).get("imessage", guid)->scheduled.contains("tasks") ? 1 : 0;
    }
    // More tasks on the list than records in the queue, say 7 against 6, means that a task exists
    // whose id was not written down. Without at least one such round the test would have proved
    // nothing, hence the check after the loop.
    if (tasks.tasks(tasks.default_list()).size() > recorded) ++kills_with_a_task_unrecorded;
  }
  EXPECT_GT(kills_with_a_task_unrecorded, 0) << "no kill fell between a task's making and its record";

  tasks.delay_inserts(0ms);
  App app = start();
  for (const std::string& guid : guids) {
    // One press at a time now, with the answer checked. Items filed long ago must answer ok as
    // well, not report an error for being done.
    const json answer = press(app.port, guid);
    EXPECT_EQ(answer.value("ok", false), true) << guid << ": " << answer.dump();
  }
  const auto filed = titles(tasks.default_list());
  for (const std::string& guid : guids) {
    EXPECT_EQ(filed.contains("Forms " + guid) ? filed.at("Forms " + guid) : 0, 1) << guid;
    const auto item = stores::Queue(queue_path).get("imessage", guid);
    // The recorded id has to lead to a real task with the right title; counting titles alone would
    // miss an item that points to another's task.
    const auto task = tasks.task(item->scheduled["tasks"].value("id", ""));
    ASSERT_TRUE(task) << guid << " records a task Google does not have";
    EXPECT_EQ((*task)["title"], "Forms " + guid);
  }
  // Catches extra tasks whose title matches none of the items, which the loop above would not see.
  EXPECT_EQ(tasks.tasks(tasks.default_list()).size(), guids.size());
}

TEST_F(TaskKill, ACoursePassKilledWhileFilingIsCompletedByTheNextWithoutDoubles) {
  std::vector<testing::FeedEvent> events;
  // Turns the ISO date into the feed's compact form: 2025-03-01 becomes 20250301, to which the
  // time is added below.
  const auto day = [](int days) {
    const std::string iso = (util::now_utc() + std::chrono::days(days)).iso();
    return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
  };
  // The due dates run from 2 to 21 days ahead and then start over, so items 0 and 20 fall on the
  // same day and must still become separate tasks.
  for (int i = 0; i < 24; ++i) {
    events.push_back({.uid = "event-assignment-" + std::to_string(100 + i),
                      .summary = "Problem set " + std::to_string(i) + " [MATH 221 Calculus]",
                      .dtstart = day(2 + i % 20) + "T170000Z"});
  }
  canvas.set_feed(testing::canvas_feed(events));
  // Runs one pass and kills it if it is still going when patience runs out. The same helper serves
  // for the short random kills and, with 120 seconds, for the pass that must finish.
  const auto scan = [&](std::chrono::milliseconds patience) {
    util::Child child =
        util::Child::spawn({FERROWIN_BIN, "--config", config(true).string(), "scan"}, spawn_options());
    if (!child.wait_until(std::chrono::steady_clock::now() + patience)) child.kill();
    return child.wait();
  };
  // The list is found by its title, and an empty id means that it has not been made yet.
  const auto course_list = [&] {
    for (const auto& l : tasks.lists(ME)) {
      if (l["title"] == "Varnet") return l["id"].get<std::string>();
    }
    return std::string();
  };
  int kills_with_a_task_unrecorded = 0;
  for (int round = 0; round < 8; ++round) {
    scan(std::chrono::milliseconds(std::uniform_int_distribution<>(100, 1500)(moments)));
    std::size_t recorded = 0;
    for (const auto& item : stores::Queue(queue_path).list(core::APPROVED, "school"))
      recorded += item.scheduled.contains("tasks") ? 1 : 0;
    const std::string list = course_list();
    // An early kill may come before the list exists, so such a round is passed over.
    if (!list.empty() && tasks.tasks(list).size() > recorded) ++kills_with_a_task_unrecorded;
  }
  EXPECT_GT(kills_with_a_task_unrecorded, 0) << "no kill fell between a task's making and its record";

  tasks.delay_inserts(0ms);
  // An exit code of 0 shows that the pass ended by itself. It has to complete what the eight
  // killed passes left, without filing anything twice.
  ASSERT_EQ(scan(120s), 0);
  const std::string list = course_list();
  ASSERT_FALSE(list.empty());
  const auto filed = titles(list);
  for (int i = 0; i < 24; ++i) {
    // The course code moves from the brackets to the front: "Problem set 3 [MATH 221 Calculus]" is
    // filed as "MATH 221: Problem set 3".
    const std::string title = "MATH 221: Problem set " + std::to_string(i);
    EXPECT_EQ(filed.contains(title) ? filed.at(title) : 0, 1) << title;
  }
  EXPECT_EQ(tasks.tasks(list).size(), events.size());
}

}  // namespace
}  // namespace ferrowin
