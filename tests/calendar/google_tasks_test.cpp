// Google Tasks through the authenticated call, against the fake Google on loopback: lists found by
// exact title or made, tasks filed with the local due day and the message's link, ticked and put back,
// and Google's refusals and bad answers turned into errors for the user.

#include "calendar/google_tasks.hpp"

#include <gtest/gtest.h>

#include "calendar/google_body.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_tasks.hpp"

namespace ferrowin::calendar {
namespace {

using ferrowin::testing::FakeFault;
using ferrowin::testing::FakeGoogle;
using ferrowin::testing::FakeTasks;
using testing::at;
using testing::zone;

// The access is assigned in SetUp and not where it is declared because a token has to be earned
// first: the client is registered, a grant for it gives a refresh token, and that is exchanged for
// an access token.
class GoogleTasksTest : public ::testing::Test {
 protected:
  FakeGoogle google;
  FakeTasks fake{google};
  GoogleAccess access;

  void SetUp() override {
    google.add_client("client", "secret");
    const std::string refresh = google.grant("client", std::string(FakeGoogle::DEFAULT_ACCOUNT),
                                             {"https://www.googleapis.com/auth/tasks"});
    // The auth object is pointed at the fake server's own address, so the calls made with this
    // access stay on loopback.
    access = GoogleAccess{accounts::GoogleAuth(google.base()), google.access_token_for(refresh).value()};
  }

  // Returns "(no error)" when nothing is thrown, so a call that wrongly succeeds fails the
  // comparison and does not pass unnoticed.
  std::string refusal(const std::function<void()>& call) {
    try {
      call();
    } catch (const PlannerError& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(GoogleTasksTest, ListIsFoundByExactTitleOrMadeOnce) {
  // The lower-case title is added first, so a match that ignored case would return this list and
  // fail the check below.
  fake.add_list("varnet");
  const std::string first = fake.add_list("Varnet");
  fake.add_list("Varnet");
  EXPECT_EQ(task_list(access, "Varnet"), first);  // the first of two with the title
  // The returned id alone could not show that nothing was created on the way; the number of POST
  // requests does.
  EXPECT_EQ(google.count("/tasks/v1/users/@me/lists", "POST"), 0u);

  const std::string made = task_list(access, "Coursework");
  // The second call has to find the list the first one made, which keeps the POST count at one.
  EXPECT_EQ(task_list(access, "Coursework"), made);
  EXPECT_EQ(google.count("/tasks/v1/users/@me/lists", "POST"), 1u);
  EXPECT_EQ(fake.lists().back()["title"], "Coursework");
}

TEST_F(GoogleTasksTest, TaskCarriesTheLocalDueDayNotesAndLink) {
  // 02:30 UTC on the 10th is still the 9th in New York.
  const Scheduled added = add_task(access, "Send Ann the forms", at("2025-03-10T02:30:00+00:00"),
                                   "notes here", "https://mail.google.com/mail/u/me@example.com/#all/abc",
                                   std::nullopt, zone("America/New_York"));
  EXPECT_EQ(added.how, ROUTE_GOOGLE_TASKS);
  ASSERT_TRUE(added.ident);
  const auto task = fake.task(*added.ident).value();
  EXPECT_EQ(added.link, task["webViewLink"]);
  // The due field carries a day, written as midnight UTC. The instant given is 22:30 on 9 March in
  // New York, so the date is the 9th; taking the UTC date would file the task a day late.
  EXPECT_EQ(task["due"], "2025-03-09T00:00:00.000Z");
  EXPECT_EQ(task["notes"], "notes here");
  EXPECT_EQ(task["links"][0]["description"], "Original message");
  // No list was named, so the task goes to the default list.
  EXPECT_EQ(fake.tasks(fake.default_list()).size(), 1u);

  const std::string list = fake.add_list("Varnet");
  const Scheduled undated = add_task(access, "Read chapter 3", std::nullopt, "", std::nullopt, list);
  const auto filed = fake.task(*undated.ident).value();
  // An absent due time or link leaves no key at all in the task.
  EXPECT_FALSE(filed.contains("due"));
  EXPECT_FALSE(filed.contains("links"));
  EXPECT_EQ(fake.tasks(list).size(), 1u);
}

TEST_F(GoogleTasksTest, TickingOffAndPuttingBack) {
  const std::string list = fake.add_list("Varnet");
  const Scheduled added = add_task(access, "Essay", at("2025-03-10T12:00:00+00:00"), "", std::nullopt, list);
  set_task_done(access, list, *added.ident, true);
  auto task = fake.task(*added.ident).value();
  EXPECT_EQ(task["status"], "completed");
  EXPECT_TRUE(task.contains("completed"));
  set_task_done(access, list, *added.ident, false);
  task = fake.task(*added.ident).value();
  EXPECT_EQ(task["status"], "needsAction");
  // Putting a task back must also remove the completion time, not just change the status.
  EXPECT_FALSE(task.contains("completed"));
  EXPECT_EQ(refusal([&] { set_task_done(access, list, "no-such-task", true); }), "Not Found");
}

TEST_F(GoogleTasksTest, RefusalsAndBadAnswersBecomeReadableErrors) {
  fake.switch_api_off(true);
  // The user gets this program's own fixed text for a switched-off API, compared as a whole.
  EXPECT_EQ(refusal([&] { add_task(access, "x", std::nullopt); }), TASKS_API_OFF);
  fake.switch_api_off(false);

  // The access still holds the token it was given in SetUp, which the server now refuses.
  google.expire_access_tokens();
  EXPECT_NE(refusal([&] { task_list(access, "Varnet"); }).find("invalid authentication credentials"),
            std::string::npos);
}

TEST_F(GoogleTasksTest, AnswersThatCannotBeUsedFailWithoutFilingAnything) {
  struct Case {
    FakeFault fault;
    std::string message_part;
  };
  const Case cases[] = {
      {FakeFault::server_error, "Backend Error"},
      {FakeFault::malformed, "could not be read"},
      {FakeFault::huge, "too large to take"},
  };
  // Both entry points are tried under each fault, since add_task without a list name and task_list
  // are separate ways in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_part);
    fake.fail(c.fault);
    EXPECT_NE(refusal([&] { add_task(access, "x", std::nullopt); }).find(c.message_part), std::string::npos);
    EXPECT_NE(refusal([&] { task_list(access, "Varnet"); }).find(c.message_part), std::string::npos);
  }
  fake.fail(FakeFault::none);
  // Three adds failed above, and none may have left a task behind.
  EXPECT_TRUE(fake.tasks(fake.default_list()).empty());
}

}  // namespace
}  // namespace ferrowin::calendar
