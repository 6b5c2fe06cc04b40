#include "stores/review_columns.hpp"

#include <gtest/gtest.h>

#include "tests/support/sandbox.hpp"

namespace ferrowin::stores {
namespace {

// The column table is the one link between the item's fields and the file: a field it leaves out, or
// two columns naming the same field, would come back changed.
TEST(ReviewColumns, EveryFieldGoesToItsOwnColumnAndComesBack) {
  ferrowin::testing::Sandbox sandbox;
  auto db = util::Db::open(sandbox.path("review.db").string());
  db.exec(review_create_table());
  core::ReviewItem item;  // every field away from its default
  item.source = "gmail";
  item.guid = "g1";
  item.body = "body";
  item.sender = "Ann";
  item.thread = "Trip";
  item.thread_raw = "chat7";
  item.sent_at = "2024-05-10T09:00:00+00:00";
  item.due_at = "2024-05-17T17:00:00+00:00";
  item.matched = {"deadline"};
  item.intents = {"ask", "pay"};
  item.plan_score = 0.25;
  item.time_known = true;
  item.score = 0.5;
  item.why = "why";
  item.summary = "summary";
  item.is_group = true;
  item.date_kind = "weekday";
  item.all_day = true;
  item.end_at = "2024-05-17T18:00:00+00:00";
  item.certainty = 0.75;
  item.title = "title";
  item.scheduled = {{"tasks", {{"done", true}}}};
  item.link = "https://example.org/1";
  item.status = std::string(core::APPROVED);
  item.decided_at = "2024-05-11T09:00:00+00:00";

  auto insert = db.prepare(review_insert());
  bind_review_item(insert, item);
  insert.run();
  auto row = db.prepare(review_select());
  ASSERT_TRUE(row.step());
  EXPECT_EQ(read_review_item(row), item);
  EXPECT_EQ(to_json(item).size(), REVIEW_COLUMNS.size()) << "two columns share a name";
}

}  // namespace
}  // namespace ferrowin::stores
