// An item's task filed at most once against the fake Google Tasks: an attempt left unfinished (the task
// made, its answer never recorded) is found on its list instead of filed again, and only what that
// attempt sent, on that list and recorded by no other item, counts as found.

#include "calendar/task_filing.hpp"

#include <gtest/gtest.h>

#include "calendar/google_body.hpp"
#include "calendar/google_tasks.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_tasks.hpp"
#include "tests/support/google_account.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::calendar {
namespace {

using ferrowin::testing::FakeFault;
using ferrowin::testing::FakeGoogle;
using ferrowin::testing::FakeTasks;
using testing::at;
using testing::zone;

const std::string INSERT_DEFAULT = "/tasks/v1/lists/@default/tasks";

class TaskFilingTest : public ::testing::Test {
 protected:
  ferrowin::testing::Sandbox sandbox;
  FakeGoogle google;
  FakeTasks fake{google};
  GoogleAccess access = ferrowin::testing::google_access(google);
  stores::Queue queue{sandbox.path("review.db")};

  void SetUp() override {
    for (const char* guid : {"a", "b", "c"}) {
      core::Signal s;
      s.source = "imessage";
      s.guid = guid;
      s.sent_at = at("2030-05-01T09:00:00Z");
      s.body = "send the forms";
      ASSERT_TRUE(queue.add(s));
    }
  }
  TaskPlan plan(const std::string& guid, const std::string& title = "Send the forms") const {
    return TaskPlan{.source = "imessage",
                    .guid = guid,
                    .title = title,
                    .due = at("2030-05-10T15:00:00Z"),
                    .notes = "send the forms\n\n— Sam, via imessage"};
  }
  // An attempt that reached Google and ended before its answer was recorded.
  std::string interrupted(const TaskPlan& p) {
    const Scheduled made = file_task_once(queue, access, p, zone("America/New_York"));
    return made.ident.value();
  }
  std::size_t filed() const { return fake.tasks(fake.default_list()).size(); }
};

TEST_F(TaskFilingTest, AnUnfinishedAttemptIsFoundOnItsListInsteadOfFiledAgain) {
  const std::string first = interrupted(plan("a"));
  ASSERT_TRUE(queue.task_intent("imessage", "a"));
  // Ticked off in Google meanwhile: it is found all the same.
  set_task_done(access, fake.default_list(), first);
  const Scheduled again = file_task_once(queue, access, plan("a", "A new title"), zone("America/New_York"));
  EXPECT_EQ(again.ident, first);
  EXPECT_TRUE(again == ROUTE_GOOGLE_TASKS);
  EXPECT_EQ(again.link, fake.task(first).value()["webViewLink"]);
  EXPECT_EQ(google.count(INSERT_DEFAULT, "POST"), 1u);
  EXPECT_EQ(filed(), 1u);

  // Recording the task ends the attempt: a later filing (a press with "again") makes a new task.
  queue.mark_scheduled("imessage", "a", "tasks", again.record());
  EXPECT_FALSE(queue.task_intent("imessage", "a"));
  EXPECT_NE(file_task_once(queue, access, plan("a"), zone("America/New_York")).ident, first);
  EXPECT_EQ(filed(), 2u);
}

TEST_F(TaskFilingTest, OnlyWhatTheAttemptSentAndNoOtherItemRecordsIsTakenForIt) {
  // The same words filed for another item, and recorded there, are that item's task.
  const Scheduled other = file_task_once(queue, access, plan("b"), zone("America/New_York"));
  queue.mark_scheduled("imessage", "b", "tasks", other.record());
  // An attempt whose insert never reached Google: a task with other words is not it either.
  queue.intend_task(
      "imessage", "a",
      stores::TaskIntent{.list = "@default",
                         .task = nlohmann::json(task_body("Send the forms", at("2030-05-10T15:00:00Z"),
                                                          "send the forms\n\n— Sam, via imessage",
                                                          std::nullopt, zone("America/New_York")))});
  const Scheduled near =
      file_task_once(queue, access, plan("c", "Send the forms "), zone("America/New_York"));
  queue.mark_scheduled("imessage", "c", "tasks", near.record());
  const Scheduled mine = file_task_once(queue, access, plan("a"), zone("America/New_York"));
  EXPECT_NE(mine.ident, other.ident);
  EXPECT_NE(mine.ident, near.ident);
  EXPECT_EQ(filed(), 3u);
  EXPECT_EQ(google.count(INSERT_DEFAULT, "GET"), 1u) << "the list is searched once, for the attempt";
}

TEST_F(TaskFilingTest, TwoItemsWithTheSameWordsEndWithOneTaskEach) {
  // Both attempts cut short; whichever item looks first takes the one task there, the other files its own.
  const std::string made = interrupted(plan("a"));
  queue.intend_task("imessage", "b", *queue.task_intent("imessage", "a"));
  const Scheduled b = file_task_once(queue, access, plan("b"));
  queue.mark_scheduled("imessage", "b", "tasks", b.record());
  const Scheduled a = file_task_once(queue, access, plan("a"));
  queue.mark_scheduled("imessage", "a", "tasks", a.record());
  EXPECT_EQ(b.ident, made);
  EXPECT_NE(a.ident, made);
  EXPECT_EQ(filed(), 2u);
}

TEST_F(TaskFilingTest, TheSearchReachesPastTheFirstPageAndSkipsListsThatAreGone) {
  const std::string list = fake.add_list("Varnet");
  TaskPlan on_list = plan("a");
  on_list.list_id = list;
  for (int i = 0; i < 130; ++i) {
    TaskPlan filler = plan("b", "Filler " + std::to_string(i));
    filler.list_id = list;
    queue.mark_scheduled("imessage", "b", "tasks", file_task_once(queue, access, filler).record());
  }
  const std::string first = interrupted(on_list);
  EXPECT_EQ(file_task_once(queue, access, on_list).ident, first);
  EXPECT_EQ(fake.tasks(list).size(), 131u);

  // An attempt on a list deleted since: nothing of it can be there, so the task goes on the list asked for.
  queue.intend_task("imessage", "a",
                    stores::TaskIntent{.list = "gone", .task = {{"title", "Send the forms"}}});
  EXPECT_TRUE(file_task_once(queue, access, plan("a")).ident);
  EXPECT_EQ(filed(), 1u);
}

TEST_F(TaskFilingTest, AListThatCannotBeSearchedFilesNothing) {
  interrupted(plan("a"));
  fake.fail(FakeFault::server_error);
  EXPECT_THROW(file_task_once(queue, access, plan("a")), PlannerError);
  fake.fail(FakeFault::none);
  EXPECT_EQ(google.count(INSERT_DEFAULT, "POST"), 1u);
  EXPECT_TRUE(queue.task_intent("imessage", "a")) << "the attempt is still unsettled";

  // A refused insert keeps its attempt too: whether Google made the task cannot always be told.
  fake.switch_api_off(true);
  EXPECT_THROW(file_task_once(queue, access, plan("b", "Return the books")), PlannerError);
  EXPECT_TRUE(queue.task_intent("imessage", "b"));
  fake.switch_api_off(false);
  file_task_once(queue, access, plan("b", "Return the library books"));
  EXPECT_EQ(filed(), 2u);
}

}  // namespace
}  // namespace ferrowin::calendar
