/*
 * Checks how a collecting pass turns messages into review items and what it reports about them.
 * The summary tests work on Scan values alone, while the others run collect, collect_all or ingest
 * on files in a sandbox. Database messages go in through a builder that is closed before the pass,
 * and export messages wait in a stream that ingest takes through a sink. Results are read back
 * from two stores: the review queue shows what was added, the state store what counts as seen.
 * Message times are offsets from the present, so the wording of dates must hold on any day.
 */
#include "collect/collect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/generators/chatdb_builder.hpp"
#include "core/scan.hpp"
#include "sources/messages/snapshot.hpp"
#include "stores/review_queue.hpp"
#include "stores/state_store.hpp"
#include "tests/support/sandbox.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin::collect {
namespace {

using core::describe;
using core::Scan;
using core::to_json;
using testing::Sandbox;

TEST(ScanSummary, DescribesAddedSkippedAndProblems) {
  struct Case {
    const char* name;
    Scan scan;
    std::string expected;
  };
  Scan groups;
  groups.skip("groups", 3);
  Scan rescanned_with_problem;
  rescanned_with_problem.rescanned = true;
  rescanned_with_problem.problem("gmail (sam@example.com)", "token refused");
  Scan ordered;
  // The counts are thread 1, source_off 4 and outbound 1. The largest comes first, and the two
  // ties keep the order in which they were first counted. source_off has no phrase of its own, so
  // its key is printed.
  ordered.added = 2;
  ordered.skip("thread");
  ordered.skip("source_off", 4);
  ordered.skip("outbound");
  const Case cases[] = {
      {"groups", groups,
       "Found 0 new item(s) to review.\nSkipped 3 in group chats — change that in Settings."},
      {"rescan and problem", rescanned_with_problem,
       "Found 0 new item(s) to review. Settings changed, so the window was read again.\n"
       "gmail (sam@example.com) could not be read: token refused"},
      {"highest first, ties as first counted, unnamed keys as themselves", ordered,
       "Found 2 new item(s) to review.\n"
       "Skipped 4 source_off, 1 in threads you excluded, 1 you sent yourself — change that in Settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.scan), c.expected);
  }
}

TEST(ScanSummary, MergeSumsCountsAndLetsTheLaterProblemWin) {
  Scan a;
  a.added = 1;
  a.skip("groups", 2);
  a.problem("whatsapp", "old");
  a.problem("imessage", "kept");
  Scan b;
  b.added = 3;
  b.rescanned = true;
  b.skip("thread");
  b.skip("groups");
  b.problem("whatsapp", "new");
  // Added items sum to 1 + 3 = 4 and groups to 2 + 1 = 3. The rescanned flag stays set once either
  // side has it.
  a.merge(b);
  EXPECT_EQ(a.added, 4);
  EXPECT_TRUE(a.rescanned);
  EXPECT_EQ(a.skipped, (decltype(a.skipped){{"groups", 3}, {"thread", 1}}));
  // The newer text replaces the older one in place, so whatsapp keeps its position ahead of
  // imessage. The JSON below depends on that order.
  EXPECT_EQ(a.problems, (decltype(a.problems){{"whatsapp", "new"}, {"imessage", "kept"}}));
  EXPECT_EQ(
      to_json(a).dump(),
      R"({"added":4,"skipped":{"groups":3,"thread":1},"rescanned":true,"problems":{"whatsapp":"new","imessage":"kept"}})");

  // A note about a source that was read stays a note through a merge; a problem under its label
  // replaces it, and the JSON form does not tell them apart.
  Scan noted;
  noted.note("canvas", "1 new task(s) on Varnet.");
  a.merge(noted);
  EXPECT_TRUE(a.is_note("canvas"));
  EXPECT_FALSE(a.is_note("whatsapp"));
  // The failed scan carries one problem under the label that held a note, so the label stops being
  // a note and its text is replaced.
  a.merge(core::failed("canvas", "unreachable"));
  EXPECT_FALSE(a.is_note("canvas"));
  EXPECT_EQ(*a.problem_for("canvas"), "unreachable");
}

// A Messages database of a few conversations, with times relative to the present.
class MessagesPass : public ::testing::Test {
 protected:
  Sandbox sandbox;
  // The members are built in the order written, and each step needs the one before: these paths
  // need the sandbox, the builder needs the database path, and the handle and chats need the
  // builder. All files stay inside the sandbox, and the on-device model is switched off.
  core::Config cfg = [this] {
    core::Config c;
    c.db_path = sandbox.path("chat.db");
    c.state_path = sandbox.path("data/state.db");
    c.queue_path = sandbox.path("data/review.db");
    c.learn_path = sandbox.path("data/learned.db");
    c.on_device_model = false;
    return c;
  }();
  // Held in an optional so that close() can destroy it before a pass opens the database.
  std::optional<bench::ChatDbBuilder> builder{std::in_place, cfg.db_path};
  std::int64_t sam = builder->add_handle("+15550102299");
  std::int64_t direct = builder->add_chat("+15550102299", std::nullopt, bench::DIRECT_STYLE, {sam});
  std::int64_t group = builder->add_chat("chat-group", std::string("Climbing"), bench::GROUP_STYLE, {sam});
  int guids = 0;

  // Gives the messages the ids G-1, G-2 and so on, and returns the id so that a test can look for
  // it later. Must not be called after close(), when there is no builder left.
  std::string add(const std::string& text, std::chrono::minutes ago, std::int64_t chat,
                  bool from_me = false) {
    bench::MessageSpec m;
    m.guid = "G-" + std::to_string(++guids);
    m.text = text;
    const auto when = util::now_utc() - ago;
    m.date = bench::apple_nanos_of_unix_micros(when.unix_micros());
    // The user's own messages carry no sender handle, which is written as 0.
    m.handle_id = from_me ? 0 : sam;
    m.is_from_me = from_me;
    m.chats = {chat};
    builder->add_message(m);
    return m.guid;
  }
  void close() { builder.reset(); }

  // Gathers ids over the three review states, so an item is found whether or not it has been
  // decided on.
  std::set<std::string> queued() {
    stores::Queue queue(cfg.queue_path);
    std::set<std::string> guids_found;
    for (const auto& status : {core::PENDING, core::APPROVED, core::DISMISSED}) {
      for (const auto& item : queue.list(status)) guids_found.insert(item.guid);
    }
    return guids_found;
  }
};

TEST_F(MessagesPass, AddsOnceAndRecordsProgressAfterTheQueue) {
  const std::string invite = add("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(90), direct);
  // The user's own small talk is not a candidate, but it is still a message that the pass has
  // read.
  add("haha ok", std::chrono::minutes(80), direct, true);
  close();

  const Scan first = collect(cfg);
  EXPECT_EQ(first.added, 1) << describe(first);
  EXPECT_EQ(queued(), std::set<std::string>{invite});
  EXPECT_FALSE(first.rescanned);

  // Nothing new has arrived, so the second pass must find nothing to add and leave the queue as it
  // was.
  const Scan second = collect(cfg);
  EXPECT_EQ(second.added, 0);
  EXPECT_EQ(queued(), std::set<std::string>{invite});
  stores::Store state(cfg.state_path);
  // The mark stands at the second message although just the first was queued: progress follows
  // what was read, not what was added.
  EXPECT_EQ(state.watermark(SOURCE), 2);
}

TEST_F(MessagesPass, TheConversationAroundACandidateReachesTheRules) {
  const std::string invite = add("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(90), direct);
  // This reply comes ten minutes after the question. It is not queued itself, but the rules must
  // see it while judging the invitation.
  add("yes, see you then", std::chrono::minutes(80), direct, true);
  close();
  EXPECT_EQ(collect(cfg).added, 1);
  const auto item = stores::Queue(cfg.queue_path).get(core::IMESSAGE, invite);
  ASSERT_TRUE(item.has_value());
  // The item's reason is the visible trace of the reply. Without the surrounding conversation the
  // invitation would be queued with no such remark.
  EXPECT_NE(item->why.find("you already answered it"), std::string::npos) << item->why;
}

TEST_F(MessagesPass, CountsEachSkippedMessageOnceUnderItsFirstReason) {
  for (int i = 0; i < 3; ++i) add("see you friday at 6?", std::chrono::minutes(60 + i), group);
  close();
  cfg.include_groups = false;
  // All three messages fail both tests. A count for each failed test would give six, but the scan
  // reports three under groups and nothing under thread.
  cfg.exclude = {"Climbing"};  // the thread test fails too; the group reason comes first
  const Scan scan = collect(cfg);
  EXPECT_EQ(scan.skipped, (decltype(scan.skipped){{"groups", 3}}));
  EXPECT_EQ(describe(scan),
            "Found 0 new item(s) to review.\nSkipped 3 in group chats — change that in Settings.");
}

TEST_F(MessagesPass, APassedCandidateIsMarkedSeenButNotQueued) {
  // Sent two days and ten minutes ago, its "today at 9pm" is over whatever hour the test runs,
  // since that evening ended about a day ago or more.
  const auto two_days = std::chrono::minutes(2 * 24 * 60);
  const std::string late = add("Can you call me today at 9pm?", two_days + std::chrono::minutes(10), direct);
  close();
  EXPECT_EQ(collect(cfg).added, 0);
  EXPECT_TRUE(queued().empty());
  stores::Store state(cfg.state_path);
  const std::vector<std::string> asked{late};
  // unseen() returns the ids not yet marked, so an empty answer means the message is seen. A later
  // pass need not judge it again.
  EXPECT_TRUE(state.unseen(SOURCE, asked).empty());
}

TEST_F(MessagesPass, ChangedScopeRereadsTheWindowWithoutAddingTwice) {
  const std::string invite = add("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(90), direct);
  close();
  EXPECT_EQ(collect(cfg).added, 1);
  // A different lookback changes the scope, which sends the pass back over messages it has already
  // read. The queue must still end with one copy of the invitation.
  cfg.lookback_days = 10;
  const Scan again = collect(cfg);
  EXPECT_TRUE(again.rescanned);
  EXPECT_EQ(again.added, 0);
  EXPECT_EQ(queued(), std::set<std::string>{invite});
}

TEST_F(MessagesPass, UnreadableMessagesPropagateOnlyWhenNothingElseIsConfigured) {
  close();
  cfg.db_path = sandbox.path("missing/chat.db");
  // With remote sources off and no export set, Messages is the sole source, so its failure is the
  // result of the whole pass and is thrown.
  EXPECT_THROW(collect_all(cfg, {.remote = false}), sources::ChatDBUnavailable);

  // Asking for access to be reported turns the same failure into an entry in the scan, under the
  // label imessage.
  const Scan reported = collect_all(cfg, {.remote = false, .report_access = true});
  ASSERT_NE(reported.problem_for("imessage"), nullptr);
  EXPECT_EQ(*reported.problem_for("imessage"), "no Messages database at " + cfg.db_path.string());
}

TEST_F(MessagesPass, AChangedScopeIsAdoptedEvenWhenMessagesCannotBeRead) {
  close();
  cfg.db_path = sandbox.path("missing/chat.db");
  // An empty export is enough to count as another configured source, so the Messages failure is
  // reported and the pass goes on.
  cfg.whatsapp_export = sandbox.write("wa/_chat.txt", "");
  EXPECT_FALSE(collect_all(cfg, {.remote = false}).rescanned)
      << "a first pass adopts the scope, nothing to read again";
  EXPECT_FALSE(collect_all(cfg, {.remote = false}).rescanned);
  cfg.include_groups = !cfg.include_groups;
  // The toggled setting is seen as a change although the database is still missing. The next call
  // reports no change, which shows that the new scope was stored in spite of the failure.
  const Scan changed = collect_all(cfg, {.remote = false});
  EXPECT_TRUE(changed.rescanned);
  EXPECT_NE(changed.problem_for("imessage"), nullptr);
  EXPECT_FALSE(collect_all(cfg, {.remote = false}).rescanned);
  cfg.read_imessage = false;
  EXPECT_TRUE(collect_all(cfg, {.remote = false}).rescanned)
      << "switching Messages off is a scope change too";
}

// A stream of chat messages from one export, an hour apart and ending half an hour ago.
class IngestPass : public MessagesPass {
 protected:
  std::vector<core::Signal> stream;

  // The id comes from the position in the stream, so the first message is wa-0. A message of the
  // user's own gets an outbound direction and no sender name.
  std::string push(const std::string& body, std::chrono::minutes ago, bool in_group = false,
                   bool mine = false) {
    core::Signal s;
    s.source = std::string(core::WHATSAPP);
    s.guid = "wa-" + std::to_string(stream.size());
    s.sent_at = util::now_utc() - ago;
    s.body = body;
    if (mine) {
      s.direction = core::Direction::Outbound;
    } else {
      s.sender = "Kim";
    }
    s.thread_id = in_group ? "family" : "kim";
    s.thread_name = in_group ? "Family" : "Kim";
    s.is_group = in_group;
    stream.push_back(s);
    return s.guid;
  }

  // The stream is copied signal by signal into the sink, which leaves it whole, so a test can run
  // the same export several times.
  Scan run(bool mark_all) {
    return ingest(cfg, core::WHATSAPP,
                  [this](const SignalSink& sink) {
                    for (core::Signal s : stream) sink(std::move(s));
                  },
                  {.mark_all = mark_all});
  }

  std::set<std::string> unseen_of(const std::vector<std::string>& guids_asked) {
    stores::Store state(cfg.state_path);
    return state.unseen(core::WHATSAPP, guids_asked);
  }
};

TEST_F(IngestPass, MarksCandidatesOrEveryInScopeMessageAndCountsSkips) {
  close();
  // Forty days old, so it lies outside the window. The same wording 90 minutes ago does become an
  // item, so age alone makes the difference.
  const std::string old = push("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(60 * 24 * 40));
  const std::string chat = push("haha ok", std::chrono::minutes(120));
  const std::string invite = push("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(90));
  const std::string group_line = push("lunch friday at 1?", std::chrono::minutes(80), true);
  cfg.include_groups = false;

  const Scan candidates_only = run(false);
  EXPECT_EQ(candidates_only.added, 1);
  EXPECT_EQ(candidates_only.skipped, (decltype(candidates_only.skipped){{"groups", 1}}));
  // With mark_all off, just the candidate is marked. The small talk, the old message and the
  // skipped group line all stay unseen.
  EXPECT_EQ(unseen_of({old, chat, invite, group_line}), (std::set<std::string>{old, chat, group_line}));
  EXPECT_EQ(run(false).added, 0);

  run(true);
  // With mark_all on, the small talk is marked as well. The old message and the group line are out
  // of scope and stay unseen, so a wider scope can still pick them up later.
  EXPECT_EQ(unseen_of({old, chat, invite, group_line}), (std::set<std::string>{old, group_line}));
}

TEST_F(IngestPass, AnExportCandidateSeesItsConversationWithinTheWindowOnly) {
  // A fixed zone makes the weekday named below and the reading of that weekday agree about where a
  // day begins.
  testing::ScopedEnv tz("TZ", "UTC");
  close();
  const std::string answered = push("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(6 * 60));
  push("yes, see you then", std::chrono::minutes(6 * 60 - 10), false, true);
  // The lunch is named by the weekday two days ahead, so that it has not passed on any day the test runs.
  const std::string lunch_day = testing::weekday_ahead(2);
  const std::string later =
      push("Can you come to lunch on " + lunch_day + " at 1pm?", std::chrono::minutes(60 * 24 * 3));
  // The third message moves to the front, so the file runs in order of time: the lunch question,
  // the dinner question, then the reply.
  std::rotate(stream.begin(), stream.begin() + 2, stream.end());  // the older question first in the file
  // A reply two and a half days later is not an answer to the lunch question.
  EXPECT_EQ(run(false).added, 2);
  stores::Queue queue(cfg.queue_path);
  const auto first = queue.get(core::WHATSAPP, answered);
  const auto second = queue.get(core::WHATSAPP, later);
  ASSERT_TRUE(first && second);
  // The reply came 10 minutes after the dinner question but over 66 hours after the one about
  // lunch, so it counts as an answer to the first and not to the second.
  EXPECT_NE(first->why.find("you already answered it"), std::string::npos) << first->why;
  EXPECT_EQ(second->why.find("you already answered it"), std::string::npos) << second->why;
}

// A source that writes its own dates day first has the numeric dates in its messages read so too.
TEST_F(IngestPass, NumericDatesFollowTheOrderOfTheSourcesOwnDates) {
  testing::ScopedEnv tz("TZ", "UTC");
  close();
  const std::string day_first = push("Can you come to dinner on 5/12 at 19:30?", std::chrono::minutes(90));
  // This sets the order on the message just pushed. The next one keeps its default and so has no
  // known order.
  stream.back().date_order = core::DateOrder::DayFirst;
  const std::string unknown = push("Can you come to lunch on 5/12 at 12:30?", std::chrono::minutes(80));
  EXPECT_EQ(run(false).added, 2);
  stores::Queue queue(cfg.queue_path);
  const auto december = queue.get(core::WHATSAPP, day_first);
  const auto may = queue.get(core::WHATSAPP, unknown);
  ASSERT_TRUE(december && december->due_at && may && may->due_at);
  // substr(5, 11) drops the year and its dash and stops at the minutes, so the check holds in any
  // year. Day first reads 5/12 as 5 December, and with no known order it is 12 May.
  EXPECT_EQ(december->due_at->substr(5, 11), "12-05T19:30");
  EXPECT_EQ(may->due_at->substr(5, 11), "05-12T12:30");
}

// Mail quotes the dates of what it answers: a day that had gone by when the mail was sent is not a
// due date, while one still ahead is.
TEST_F(IngestPass, AMailsDayGoneByWhenItWasSentIsNoDueDate) {
  testing::ScopedEnv tz("TZ", "UTC");
  close();
  // Writes a day as month name and number, such as "May 07". At 72 hours either way, the day is
  // well clear of the moment the mail was sent, whatever the hour of the run.
  auto day_name = [](std::chrono::hours from_now) {
    const auto day = std::chrono::floor<date::days>(util::now_utc().utc() + from_now);
    return date::format("%B %d", day);
  };
  const std::string gone = push("Can you send me the report by " + day_name(std::chrono::hours(-72)) + "?",
                                std::chrono::minutes(90));
  const std::string ahead = push("Can you send me the report by " + day_name(std::chrono::hours(72)) + "?",
                                 std::chrono::minutes(80));
  // push() labels messages as WhatsApp, so the source is changed here to have the rule for mail
  // applied.
  for (auto& s : stream) s.source = std::string(core::GMAIL);
  const Scan scan = ingest(cfg, core::GMAIL,
                           [this](const SignalSink& sink) {
                             for (core::Signal s : stream) sink(std::move(s));
                           },
                           {.mark_all = false});
  EXPECT_EQ(scan.added, 1);
  stores::Queue queue(cfg.queue_path);
  EXPECT_FALSE(queue.get(core::GMAIL, gone).has_value());
  EXPECT_TRUE(queue.get(core::GMAIL, ahead).has_value());
}

TEST_F(IngestPass, AMessageMetTwiceOrUnderItsEarlierIdIsQueuedOnce) {
  close();
  // An iPhone export unpacked into two folders: the same message, with the same id, in two threads.
  push("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(90));
  push("Can you come to lunch on Saturday at 1pm?", std::chrono::minutes(80));
  // The id is built from the sending time, and the two messages were sent ten minutes apart, so
  // their ids differ.
  for (auto& s : stream) s.guid = "wa:_chat:" + std::to_string(s.sent_at.unix_seconds_floor()) + ":1";
  // The copy is made after the ids are set and before the threads are named, so it shares the
  // dinner's id but can be given another thread.
  stream.push_back(stream[0]);
  stream.back().thread_id = "WhatsApp Chat - Kim 2";
  stream[0].thread_id = "WhatsApp Chat - Kim";
  stream[1].thread_id = "WhatsApp Chat - Kim";
  {
    // The lunch question was read by an earlier version, which knew it by its folder.
    stores::Store state(cfg.state_path);
    // substr(9) cuts off "wa:_chat:", which is nine characters, and leaves the time and the
    // counter. The folder name then takes the place of _chat.
    const std::vector<std::string> earlier{"wa:WhatsApp Chat - Kim:" + stream[1].guid.substr(9)};
    state.mark_seen(core::WHATSAPP, earlier);
  }
  // The dinner is met twice and added once, and the lunch is recognised by its earlier id and not
  // added at all.
  EXPECT_EQ(run(false).added, 1);
  EXPECT_EQ(run(false).added, 0);
  stores::Queue queue(cfg.queue_path);
  EXPECT_TRUE(queue.get(core::WHATSAPP, stream[0].guid));
  EXPECT_FALSE(queue.get(core::WHATSAPP, stream[1].guid));
}

TEST_F(IngestPass, AStreamThatFailsWritesNothing) {
  close();
  push("Can you come to dinner tomorrow at 7pm?", std::chrono::minutes(90));
  auto failing = [this](const SignalSink& sink) {
    // The sink accepts one good candidate before the failure, so there is something that could
    // have been written.
    sink(core::Signal(stream.front()));
    throw std::runtime_error("export vanished");
  };
  EXPECT_THROW(ingest(cfg, core::WHATSAPP, failing), std::runtime_error);
  // Neither file exists, so the stores are not opened until the stream has ended without an error.
  // A half-read export therefore leaves no items and no seen marks behind.
  EXPECT_FALSE(std::filesystem::exists(cfg.queue_path));
  EXPECT_FALSE(std::filesystem::exists(cfg.state_path));
}

}  // namespace
}  // namespace ferrowin::collect
