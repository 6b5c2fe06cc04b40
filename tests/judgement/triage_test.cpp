// Triage and task phrasing: names for people, titles and checklists from queue rows, the rules-first
// ordering of model questions.
#include "judgement/triage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "judgement/phrasing.hpp"
#include "judgement/prefilter.hpp"
#include "stores/review_item.hpp"
#include "tests/judgement/fixtures.hpp"
#include "tests/support/sandbox.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Gt;
using ::testing::Le;
using Strings = std::vector<std::string>;
using OptText = std::optional<std::string>;
using namespace fixtures;

// Each row fixes sender, thread, source and contacts, so the order of the fallbacks shows in the
// results. The same thread number gives "Sam Reyes" for an iMessage row but only its last four
// digits for a Gmail row, because a mail thread is not looked up as a person.
TEST(TriageDisplayName, PicksTheBestNameByTheRules) {
  struct Case {
    OptText sender;
    OptText thread;
    std::string_view source;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "+1 (555) 010-2299", core::IMESSAGE, "\u20262299"},
      {"jane_doe.smith@example.com", std::nullopt, core::IMESSAGE, "Jane Doe Smith"},
      {std::nullopt, std::nullopt, core::IMESSAGE, "You"},
      {"", "", core::IMESSAGE, "You"},
      // A mail thread name is a subject line, never a name.
      {"Sam Reyes", "Workshop - 9/17", core::GMAIL, "Sam Reyes"},
      {"+15550001111", "Book Club", core::IMESSAGE, "Sam Reyes"},
      {std::nullopt, "+15550001111", core::IMESSAGE, "Sam Reyes"},
      {std::nullopt, "+15550001111", core::GMAIL, "\u20261111"},
      {"+15559998888", "Book Club", core::IMESSAGE, "Book Club"},
      {"+15559998888", "team@lists.example.com", core::IMESSAGE, "\u20268888"},
      {"alex@example.com", std::nullopt, core::GMAIL, "Alex Kim"},
      {"o'neil.MARY--ann@example.com", std::nullopt, core::IMESSAGE, "O'Neil Mary Ann"},
      {"\u00e9lodie.durand2x@example.fr", std::nullopt, core::IMESSAGE, "\u00c9lodie Durand2X"},
      {"@example.com", std::nullopt, core::IMESSAGE, "@example.com"},
      {"._@example.com", std::nullopt, core::IMESSAGE, "._@example.com"},
      {"(+) - . 12", std::nullopt, core::IMESSAGE, "(+) - . 12"},  // phone-shaped, too few digits
      {"12345", std::nullopt, core::IMESSAGE, "12345"},
      {"", "Book Club", core::IMESSAGE, "Book Club"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender.value_or("<none>") + " / " + c.thread.value_or("<none>"));
    EXPECT_EQ(display_name(c.sender, c.thread, c.source, known_contacts()), c.want);
  }
  // A lookup that fails means no contacts name, never a failure.
  const ContactLookup broken = [](std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("contacts unreadable");
  };
  // With the exception swallowed, the number goes on to the next rule and is shown by its last
  // four digits, as an unknown number would be.
  EXPECT_EQ(display_name("+15550001111", std::nullopt, core::IMESSAGE, broken), "\u20261111");
}

// A leading plus is allowed once and does not count towards the seven: "+1234567" passes, while
// "+123456" fails although it is seven characters long. Punctuation is accepted between digits,
// but one letter disqualifies the handle.
TEST(TriagePhoneShaped, NeedsSevenPhoneCharacters) {
  const std::pair<const char*, bool> cases[] = {
      {"+1 (555) 010-2299", true}, {"555-0102", true}, {"1234567", true},  {"+1234567", true},
      {"+123456", false},          {"555010", false},  {"12a4567", false}, {"+", false},
      {"++1234567", false},        {"", false},
  };
  for (const auto& [handle, want] : cases) EXPECT_EQ(phone_shaped(handle), want) << handle;
}

// A sentence ends at a line break or at a mark followed by white space, so the stops inside
// "e.g.this" do not end it. Up to 58 code points are kept whole; from 59 on, the text is cut to 55
// and an ellipsis is added.
TEST(TriagePhrasing, SubjectIsTheFirstSentenceCutInCodePoints) {
  const std::string long_first = "Please bring the folding chairs and the big cooler to the lake house ok.";
  // Guards the table row below: a sentence of 58 code points or fewer would come back whole, and
  // the expected cut would no longer apply.
  ASSERT_GT(util::code_points(long_first), 58u);
  // Seventy two-byte characters: a cut to 55 code points keeps 110 bytes, which is why the
  // expected value uses substr(0, 110). Cutting by bytes would give a different length.
  std::string e70;
  for (int i = 0; i < 70; ++i) e70 += "\u00e9";
  // The comma is the 55th character, so it is the last one inside the cut. The expected result has
  // 54 letters and then the ellipsis, which shows that trailing punctuation is dropped before the
  // ellipsis is added.
  std::string comma_at_55 = std::string(54, 'a') + ", and then some more words here";
  const std::pair<std::string, std::string> cases[] = {
      {"I'll send the deck tonight. Promise.", "I'll send the deck tonight."},
      {"  Wait!  Really?  ", "Wait!"},
      {"line one\nline two. More", "line one"},
      {"see e.g.this one   and   that.\tnext", "see e.g.this one and that."},
      {long_first, long_first.substr(0, 55) + "\u2026"},
      {std::string(58, 'x'), std::string(58, 'x')},
      {std::string(59, 'x'), std::string(55, 'x') + "\u2026"},
      {comma_at_55, std::string(54, 'a') + "\u2026"},
      {e70, e70.substr(0, 110) + "\u2026"},
      {"", ""},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(subject(body), want) << body;
}

// Spaces, colons, hyphens and en dashes are stripped from both ends, but an em dash stays. Titles
// rely on that, since an empty subject leaves one that starts with the em dash of "you said you
// would".
TEST(TriagePhrasing, TidyingCollapsesStripsAndCapitalises) {
  const std::pair<const char*, const char*> cases[] = {
      {"  : hello   world - ", "Hello world"},
      {"\u2013 -x\u2013\u2013", "X"},
      {"\u2014 keeps em dashes", "\u2014 keeps em dashes"},
      {"\u00e9mile\tcalled", "\u00c9mile called"},
      {" :- ", ""},
      {"", ""},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(tidy_title(title), want) << title;
}

// Builds a queue row as JSON. An absent sender becomes JSON null, while an empty string stays a
// string, and due and source are taken as raw JSON so that a test can pass null or a value of the
// wrong type.
nlohmann::ordered_json row(OptText sender, Strings intents, std::string body,
                           nlohmann::ordered_json due = nullptr, nlohmann::ordered_json source = "imessage") {
  return {{"source", source},
          {"sender", sender ? nlohmann::ordered_json(*sender) : nlohmann::ordered_json(nullptr)},
          {"thread", nullptr},
          {"body", body},
          {"due_at", due},
          {"intents", intents}};
}

// The first intent decides the checklist and, for other people, the verb: {"plan", "ask"} gives
// "Meet" and the plan steps. No intent gives "Reply to" with the name alone, "invite" also leaves
// the subject out, and an unknown key such as "birthday" falls back to "Handle" with the single
// step "Reply".
TEST(TriageFromItem, TitlesAndChecklistsFollowThePrimaryIntent) {
  // The first sentence is over the subject limit, so the title must carry the 55-character cut,
  // while the quote checked below still holds the whole body.
  const std::string long_first =
      "Please bring the folding chairs and the big cooler to the lake house ok. Thanks";
  struct Case {
    nlohmann::ordered_json row;
    std::string title;
    Strings steps;
  };
  const Case cases[] = {
      {row("+15550001111", {}, "  got a sec?  "), "Reply to Sam Reyes", {"Work out what they need", "Reply"}},
      {row(std::nullopt, {"promise"}, "I'll send the deck tonight. Promise."),
       "I'll send the deck tonight. \u2014 you said you would",
       {"Do the thing you said", "Tell them it's done"}},
      {row("", {"promise"}, "- call mom\nthen dinner"),
       "Call mom \u2014 you said you would",
       {"Do the thing you said", "Tell them it's done"}},
      {row("alex@example.com", {"plan", "ask"}, "Dinner friday at 7?\nlmk"),
       "Meet Alex Kim: Dinner friday at 7?",
       {"Confirm the time", "Add it to your calendar", "Tell them you're in"}},
      {row("alex@example.com", {"invite"}, "party sat"),
       "Respond to Alex Kim",
       {"Decide if you're going", "Reply either way"}},
      {row("alex@example.com", {"birthday"}, "cake time"), "Handle Alex Kim: cake time", {"Reply"}},
      {row("+15559990000", {"deadline"}, long_first),
       "Deliver \u20260000: " + long_first.substr(0, 55) + "\u2026",
       {"Check what's actually needed", "Do it", "Send it over"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.dump());
    const Task task = from_item(c.row, known_contacts());
    EXPECT_EQ(task.title, c.title);
    EXPECT_EQ(task.steps, c.steps);
    // The quote is the body with only its ends trimmed: inner line breaks and later sentences
    // survive, unlike in the title.
    EXPECT_EQ(task.quote, std::string(util::trim(c.row["body"].get<std::string>())));
    EXPECT_EQ(task.note, "");
  }
}

TEST(TriageFromItem, ReadsDueTimeSourceAndTolerantRows) {
  // The source is passed as JSON null here, so the "imessage" expected below is the default and
  // not a value read from the row.
  const Task dated = from_item(
      row("+15550001111", {"plan"}, "dinner fri", "2025-03-07T19:00:00-05:00", nullptr), known_contacts());
  ASSERT_TRUE(dated.due_at.has_value());
  // The offset of the row is kept: the time is not converted to UTC on the way through.
  EXPECT_EQ(dated.due_at->iso(), "2025-03-07T19:00:00-05:00");
  EXPECT_EQ(dated.source, "imessage");
  // Comparing the dumped text also pins the order of the keys, which a comparison of parsed values
  // might not show.
  EXPECT_EQ(to_json(dated).dump(),
            R"({"title":"Meet Sam Reyes: dinner fri","who":"Sam Reyes","due_at":"2025-03-07T19:00:00-05:00",)"
            R"("source":"imessage","quote":"dinner fri","intents":["plan"],"steps":["Confirm the time",)"
            R"("Add it to your calendar","Tell them you're in"],"note":""})");

  // An empty string, unreadable text and a number each leave the task without a due time instead
  // of making the whole row fail.
  for (const nlohmann::ordered_json& due :
       {nlohmann::ordered_json(""), nlohmann::ordered_json("not a time"), nlohmann::ordered_json(42)}) {
    EXPECT_FALSE(from_item(row("+15550001111", {}, "x", due), known_contacts()).due_at) << due.dump();
  }
  // Not an object, or members of the wrong type: still a task, addressed to nobody in particular.
  const Task odd = from_item(nlohmann::ordered_json::array(), known_contacts());
  // The name falls back to "You", and that alone selects the "you said you would" form, with an
  // empty subject before the dash. The steps follow the intents, and with none present they are
  // the reply steps.
  EXPECT_EQ(odd.title, "\u2014 you said you would");
  EXPECT_EQ(odd.who, "You");
  EXPECT_EQ(odd.source, "imessage");
  EXPECT_EQ(odd.steps, (Strings{"Work out what they need", "Reply"}));

  // The typed row reads like its JSON form.
  core::ReviewItem item;
  item.source = "gmail";
  item.guid = "gm:me@example.com:1";
  item.body = "Report due Friday";
  item.sender = "alex@example.com";
  item.thread = "Workshop - 9/17";
  item.intents = {"deadline"};
  item.due_at = "2025-03-07T09:00:00+00:00";
  const Task typed = from_item(item, known_contacts());
  // Comparing the complete JSON form makes the test fail if the two overloads read any member
  // differently.
  EXPECT_EQ(to_json(typed), to_json(from_item(stores::to_json(item), known_contacts())));
  EXPECT_EQ(typed.title, "Deliver Alex Kim: Report due Friday");
  EXPECT_EQ(typed.source, "gmail");
}

// ---- assessing ----

struct Asked {
  // Records what assess() asks of the model: how often availability was probed, the batch of
  // queries in each call, and the budget handed over with it.
  int probes = 0;
  std::vector<std::vector<Query>> calls;
  std::vector<double> budgets;
};

// Builds options whose model is a recorder. The callbacks hold a reference to asked, which must
// therefore outlive the returned options, but they own a copy of the readings.
AssessOptions fake_model(Asked& asked, std::map<std::string, ModelRead> readings, bool up = true) {
  AssessOptions o;
  o.lookup = known_contacts();
  o.available = [&asked, up] {
    ++asked.probes;
    return up;
  };
  // Returns the same readings whatever was asked, so a test has to know beforehand which query id
  // each item will get.
  o.ask = [&asked, readings](const std::vector<Query>& queries, double budget) {
    asked.calls.push_back(queries);
    asked.budgets.push_back(budget);
    return readings;
  };
  return o;
}

// Each test gets a new fixture, so the learner starts untrained on its own database and adds
// nothing to the rule scores listed below.
class TriageAssess : public ::testing::Test {
 protected:
  // Must stay declared before the learner, whose database path comes from it: members are
  // initialised in declaration order and destroyed in reverse.
  testing::Sandbox sandbox;
  Learner learner{sandbox.path("learned.db").string()};

  // Rule scores (no intent -0.8, soft intent +0.8, time +0.6, habit -0.5, vague -0.3, strong +1.2):
  //   "habit" 0.9, "quiet" -0.2, "vague" 0.5, "dull" -0.5 (exactly as far from the line as "vague"),
  //   "strong" 1.8 (not borderline), "undated" 0.8 (no due time).
  std::vector<Found> candidates() const {
    // Soft intent 0.8 plus time 0.6 minus habit 0.5 gives 0.9. The other scores add up the same
    // way, for example "dull": -0.8 + 0.6 - 0.3 = -0.5.
    Found habit{signal_of("habit", "can you check the oven"), read_of(true, 0.7, "habitual")};
    Found quiet{signal_of("quiet", "saw the game, wild finish"), read_of(true)};
    // Outside the context window, so it leaves the score alone but still goes to the model.
    quiet.near = {core::Neighbour{"first!", core::Direction::Outbound, at("2025-03-03T08:00:00+00:00")},
                  core::neighbour_of(quiet.signal)};
    Found vague{signal_of("vague", "can you check the oven"), read_of(false, 0.4)};
    Found dull{signal_of("dull", "saw the game, wild finish"), read_of(true, 0.4)};
    Found strong{signal_of("strong", "rent payment is due"), read_of(true)};
    Found undated{signal_of("undated", "can you check the oven"), std::nullopt};
    return {habit, quiet, vague, dull, strong, undated};
  }
};

TEST_F(TriageAssess, AsksAboutBorderlineItemsClosestToTheLineFirst) {
  Asked asked;
  const ModelRead yes{.schedulable = true, .confidence = 1.0, .title = "Game night", .reason = ""};
  const ModelRead no{.schedulable = false, .confidence = 1.0, .title = "Oven check", .reason = ""};
  // Ids are positions in the order of asking, not in the input: "0" is the quiet item, at index 1,
  // and "3" is the habit item, at index 0. A reading matched by input position would land on the
  // wrong item.
  const auto items =
      assess(candidates(), learner, false, true, 7.5, fake_model(asked, {{"0", yes}, {"3", no}}));

  ASSERT_EQ(items.size(), 6u);
  // The same candidates judged by rules alone, as the baseline that the unanswered items are
  // compared with further down.
  const auto first = assess(candidates(), learner, false, false);
  const double want_scores[] = {0.9, -0.2, 0.5, -0.5, 1.8, 0.8};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(first[i].ruling.score, want_scores[i], 1e-9) << i;

  // The borderline items go to the model as one batch, not in a call each.
  ASSERT_EQ(asked.calls.size(), 1u);
  // What is left of the budget once availability is known.
  EXPECT_THAT(asked.budgets, ElementsAre(AllOf(Le(7.5), Gt(7.0))));
  const auto& queries = asked.calls[0];
  // By distance from the line, ties in input order: quiet, vague, dull, habit.
  ASSERT_EQ(queries.size(), 4u);
  // Quiet and dull share one text, and so do vague and habit, so the texts alone cannot prove the
  // order of the ties. The all-day flags below tell vague from habit, and the context marks the
  // first query as quiet.
  const std::pair<const char*, const char*> order[] = {{"0", "saw the game, wild finish"},
                                                       {"1", "can you check the oven"},
                                                       {"2", "saw the game, wild finish"},
                                                       {"3", "can you check the oven"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(queries[i].id, order[i].first);
    EXPECT_EQ(queries[i].text, order[i].second);
  }
  EXPECT_TRUE(queries[1].all_day);  // the vague item's read has no time of day
  EXPECT_FALSE(queries[3].all_day);
  const Query& q = queries[0];
  EXPECT_FALSE(q.outbound);
  EXPECT_EQ(q.who, "\u20260000");
  EXPECT_EQ(q.date, at("2025-03-07T19:00:00+00:00"));
  EXPECT_EQ(q.sent_at, at("2025-03-03T12:00:00+00:00"));
  // The neighbours given to the quiet item include its own message. The context holds just the
  // other one, so the model does not see the message twice.
  EXPECT_THAT(q.context, ElementsAre(core::Neighbour{"first!", core::Direction::Outbound,
                                                     at("2025-03-03T08:00:00+00:00")}));

  // Input order kept; readings replace the ruling of the items they answer, and only those.
  EXPECT_EQ(items[1].signal().guid, "quiet");
  EXPECT_EQ(items[1].model, yes);
  EXPECT_EQ(items[1].evidence.model, yes);
  // A reading with confidence 1.0 moves the score by 1.12 in the direction of its answer: quiet
  // rises from -0.2 to 0.92 and is kept, while habit falls from 0.9 to -0.22 and is not.
  EXPECT_NEAR(items[1].ruling.score, -0.2 + 1.12, 1e-9);
  EXPECT_TRUE(items[1].ruling.keep);
  EXPECT_EQ(items[1].title(), "Game night");
  EXPECT_NEAR(items[0].ruling.score, 0.9 - 1.12, 1e-9);
  EXPECT_FALSE(items[0].ruling.keep);
  EXPECT_EQ(items[0].title(), "");  // a reading that says not schedulable gives no title
  for (std::size_t i : {2u, 3u, 4u, 5u}) {
    EXPECT_FALSE(items[i].model) << i;
    EXPECT_EQ(items[i].title(), "") << i;
    // Exact equality is intended: without a reading, the score must be the very value the rules
    // gave.
    EXPECT_EQ(items[i].ruling.score, first[i].ruling.score) << i;
  }
}

TEST_F(TriageAssess, UndatedItemsAreAskedAboutOnlyWhenTheyMayBeKept) {
  Asked asked;
  // The third argument lets undated items be kept, which makes the sixth candidate worth asking
  // about. The strong item stays out, so five queries are expected.
  const auto items = assess(candidates(), learner, true, true, 5.0, fake_model(asked, {}));
  ASSERT_EQ(asked.calls.size(), 1u);
  ASSERT_EQ(asked.calls[0].size(), 5u);
  // The undated item (0.8) and the habit one (0.9) are last, in that order; nothing got a reading.
  EXPECT_EQ(asked.calls[0][3].text, "can you check the oven");
  EXPECT_FALSE(asked.calls[0][3].date);
  EXPECT_TRUE(asked.calls[0][4].date);
  // The model was asked but returned an empty map, so the items must come back without a reading.
  for (const auto& item : items) EXPECT_FALSE(item.model);
}

// Consent and budget are checked before availability, so the first three cases expect no probe. An
// unavailable model costs one probe and gets no query.
TEST_F(TriageAssess, NoQuestionWithoutConsentBudgetOrModel) {
  struct Case {
    const char* name;
    bool consult;
    double budget;
    bool up;
    int probes;
  };
  const Case cases[] = {
      {"consult off", false, 45.0, true, 0},
      {"zero budget", true, 0.0, true, 0},
      {"negative budget", true, -1.0, true, 0},
      {"model unavailable", true, 45.0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Asked asked;
    const auto items = assess(candidates(), learner, false, c.consult, c.budget, fake_model(asked, {}, c.up));
    EXPECT_EQ(asked.probes, c.probes);
    EXPECT_TRUE(asked.calls.empty());
    for (const auto& item : items) EXPECT_FALSE(item.model);
  }
  // Nothing borderline: the model is not even probed.
  Asked asked;
  auto strong = candidates();
  // Removes habit, quiet, vague and dull, and the next line drops undated. Only the strong item is
  // left, at 1.8, too far from the line to be borderline.
  strong.erase(strong.begin(), strong.begin() + 4);
  strong.pop_back();
  assess(strong, learner, false, true, 45.0, fake_model(asked, {}));
  EXPECT_EQ(asked.probes, 0);
}

TEST_F(TriageAssess, GathersTheEvidence) {
  // There is no date reading here, so the due time and the "stated" flag can come only from the
  // signal's own stated_due, set on the next line.
  Found stated{signal_of("stated", "rent payment is due", "+15550001111"), std::nullopt};
  stated.signal.stated_due = at("2025-03-05T17:00:00+00:00");
  Found mine{signal_of("mine", "i'll send it friday", std::nullopt), read_of(false)};
  Found stranger{signal_of("stranger", "rent payment is due"), read_of(true)};
  AssessOptions options;
  options.lookup = known_contacts();
  const auto items = assess({stated, mine, stranger}, learner, false, false, 45.0, options);

  const Evidence& e = items[0].evidence;
  EXPECT_EQ(e.due, at("2025-03-05T17:00:00+00:00"));
  EXPECT_TRUE(e.time_stated);
  EXPECT_TRUE(items[0].time_known());
  EXPECT_FALSE(items[0].all_day());
  // sender_known has three states: true for a contact, false for a sender who was looked up and
  // not found, and empty when there was no sender or the lookup failed.
  EXPECT_EQ(e.sender_known, true);
  EXPECT_FALSE(e.learned);  // an untrained learner has no opinion
  EXPECT_FALSE(items[0].verdict.confident);
  EXPECT_THAT(e.intent_keys, ElementsAreArray(items[0].keys));
  EXPECT_EQ(e.direction, "inbound");

  EXPECT_EQ(items[1].evidence.direction, "outbound");
  EXPECT_FALSE(items[1].evidence.sender_known);  // no sender, no question asked
  EXPECT_FALSE(items[1].evidence.time_stated);
  EXPECT_TRUE(items[1].all_day());
  EXPECT_EQ(items[2].evidence.sender_known, false);

  // A failing lookup leaves the answer open.
  options.lookup = [](std::string_view) -> std::optional<std::string> { throw std::runtime_error("locked"); };
  EXPECT_FALSE(assess({stated}, learner, false, false, 45.0, options)[0].evidence.sender_known);
}

// The real helper path: a stand-in judge program that logs each start and calls everything it is
// asked about schedulable.
TEST_F(TriageAssess, TheDefaultModelIsTheJudgeHelper) {
  // The script logs its start, reports itself available, then answers line by line. It cuts the id
  // out by text: {"id": "2", ...} loses its prefix and then everything from the next quote on,
  // leaving 2. This needs "id" to be the first key, spaced exactly like that.
  std::string script = R"(#!/bin/sh
echo x >> 'STARTS'
echo '{"available": true}'
while IFS= read -r line; do
  id=${line#'{"id": "'}; id=${id%%'"'*}
  echo "{\"id\": \"$id\", \"schedulable\": true, \"confidence\": 1.0, \"title\": \"Title $id\"}"
done
)";
  // Puts the real log path in place of the marker. The single quotes around it in the script keep
  // a path with spaces in one piece.
  script.replace(script.find("STARTS"), 6, sandbox.path("starts").string());
  const auto judge = sandbox.write("ferrowin-judge", script);
  // The helper is started as a program, so the file needs the execute permission.
  std::filesystem::permissions(judge, std::filesystem::perms::owner_all);
  // An availability answer remembered from earlier would skip the probe, and the count of starts
  // below would be one short.
  detail::forget_availability();
  // The available and ask callbacks are left unset, so assess() takes its default route to the
  // named judge program.
  AssessOptions contacts_only;
  contacts_only.lookup = known_contacts();
  contacts_only.judge.named = judge;

  assess(candidates(), learner, false, false, 45.0, contacts_only);
  assess(candidates(), learner, false, true, 0.0, contacts_only);
  // The log gets its first line when the script starts, so an empty log shows that the helper was
  // not run by either call.
  EXPECT_EQ(sandbox.read("starts"), "");  // neither a probe nor a question

  const auto items = assess(candidates(), learner, false, true, 20.0, contacts_only);
  EXPECT_EQ(sandbox.read("starts"), "x\nx\n");  // the probe, then one run for every question
  // Titles follow the input order while the ids follow the order of asking: habit was asked last
  // and gets "Title 3", quiet first and gets "Title 0". Strong and undated were not asked about.
  const char* titles[] = {"Title 3", "Title 0", "Title 1", "Title 2", "", ""};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].title(), titles[i]) << i;
    EXPECT_EQ(items[i].model.has_value(), i < 4) << i;
  }
  detail::forget_availability();
}

}  // namespace
}  // namespace ferrowin::judgement
