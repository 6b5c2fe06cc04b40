/*
 * Pins how evidence about one message is weighed into a score, a keep decision and two ordered
 * lists of reasons. Tables start from a neutral message, change a few fields, pass it to judge and
 * compare the result with the sum of the weights expected to apply. Further tables call answered,
 * followed_up, superseded and is_automated_sender directly, or build a Judgement by hand to test
 * certainty, borderline and why. Times are offsets from one fixed sending moment, so no result
 * depends on the clock. Reason lists are compared whole in most tables, which makes their order
 * part of the contract.
 */
#include "judgement/evidence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "judgement/prefilter.hpp"

namespace ferrowin::judgement {
namespace {

using core::Direction;
using core::Neighbour;
using std::chrono::hours;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

// Marks a case with no hand-worked score. NaN compares unequal even to itself, so check has to
// test for it with std::isnan rather than ==.
constexpr double UNSTATED = std::numeric_limits<double>::quiet_NaN();

// Due times are set as offsets from this moment, not read from the body, so the day a text names
// need not agree: this is a Wednesday, and 72 hours later is a Saturday, though many bodies say
// friday.
const util::Instant SENT = *util::parse_iso("2026-03-04T10:00:00+00:00");

// The offset counts from SENT. Zero means the same moment and a negative value means an earlier
// message; the tests below expect neither to count as a later reply.
Neighbour in(std::string body, util::Micros after) {
  return {std::move(body), Direction::Inbound, SENT + after};
}
Neighbour out(std::string body, util::Micros after) {
  return {std::move(body), Direction::Outbound, SENT + after};
}

// Confidence and orientation are what the date steps weigh, so they are the parameters. The day
// itself stays at 72 hours, and a case that moves due does not move it unless it also sets when.
DateRead date_read(double confidence, std::string orientation = "future") {
  DateRead d;
  d.when = SENT + hours(72);
  d.kind = "weekday";
  d.confidence = confidence;
  d.all_day = true;
  d.orientation = std::move(orientation);
  return d;
}

// An inbound one-to-one message due three days after it was sent, from nobody in particular: only
// the intent step applies to it.
Evidence plain(std::string body = "lunch friday", Strings intents = {}) {
  // The 72 hours lie beyond the 48-hour window for "it is soon", so that reason appears only when
  // a case moves due closer. A body with booking, marketing or code wording still sets off its own
  // rule.
  Evidence e;
  e.body = std::move(body);
  e.is_group = false;
  e.direction = "inbound";
  e.sent_at = SENT;
  e.due = SENT + hours(72);
  e.intent_keys = std::move(intents);
  return e;
}

// One judge call with its expected outcome. The score is given twice on purpose: exact is built
// from the weight constants and follows them when they change, while decimal is a literal and
// fails, which shows that the tuning itself moved.
struct Case {
  const char* name;
  Evidence evidence;
  // Passed straight to judge. When true, a message with no due time is weighed like any other;
  // when false, it is dropped whatever its score.
  bool include_undated;
  double exact;    // the applying weights summed in step order
  double decimal;  // the score as a person would write it, when known
  bool keep;
  // Compared as whole vectors, so the reasons must be listed in the order the steps run, with none
  // left out.
  Strings for_;
  Strings against;
  double certainty = -1.0;  // unchecked when negative
  std::string why = {};     // unchecked when empty
};

// Runs one case and compares each stated part of the outcome. The checks are EXPECTs, so one
// mismatch still lets the remaining ones report.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const Judgement j = judge(c.evidence, c.include_undated);
  // A tolerance is needed because adding the constants as doubles can drift: 0.8 + -1.1 gives
  // slightly less than -0.3, whereas the score is expected to be the double nearest -0.3.
  EXPECT_NEAR(j.score, c.exact, 1e-6) << "not the in-order sum";
  // The sum is exact in the weights' own hundredths: a score a person writes as -0.3 is the double
  // nearest -0.3, not a hair off it. Scaled weights are kept to millionths.
  if (!std::isnan(c.decimal)) {
    EXPECT_NEAR(j.score, c.decimal, 1e-6);
    // Exact equality is asked only when the literal is a whole number of hundredths. -0.3 times
    // 100 is -30 and qualifies; 2.797714... times 100 is about 279.77, so that score gets only the
    // tolerance above.
    if (std::abs(c.decimal * 100 - std::round(c.decimal * 100)) < 1e-9) {
      EXPECT_EQ(j.score, c.decimal);
    }
  }
  EXPECT_EQ(j.keep, c.keep);
  EXPECT_EQ(j.for_, c.for_);
  EXPECT_EQ(j.against, c.against);
  // Zero is a legitimate certainty, so the marker for "unchecked" is negative and the test is >=
  // 0.
  if (c.certainty >= 0) {
    EXPECT_EQ(j.certainty(), c.certainty);
  }
  if (!c.why.empty()) {
    EXPECT_EQ(j.why(), c.why);
  }
}

// Takes the evidence by value, changes that copy through the reference given to the callable, and
// returns it. This lets a table row build its evidence in a single expression.
template <typename F>
Evidence with(Evidence e, F change) {
  change(e);
  return e;
}

TEST(Judge, WorkedExamples) {
  // Full confidence in a plan adds 1.12, which lifts a soft intent from 0.8 to 1.92. Zero
  // confidence puts lean() at 0.5, so 2 * 0.5 - 1 is 0 and the reading adds neither weight nor
  // reason.
  const ModelRead sure_plan{true, 1.0, "Dinner with Jess", "Dinner with Jess."};
  const ModelRead no_opinion{true, 0.0, "", "Dinner with Jess."};
  const Case cases[] = {
      {"invoice from a contact, due in 47 hours",
       with(plain("can you send the invoice by friday?", {"plan", "deadline", "payment", "ask"}),
            [](Evidence& e) {
              // One hour inside the 48-hour window, so the message counts as soon.
              e.due = SENT + hours(47);
              // 0.82 lies between the vague limit of 0.5 and the sharp limit of 0.9, so this date
              // adds no weight of its own. It must be assigned before the next line reaches into
              // the optional.
              e.date = date_read(0.82);
              e.date->when = *e.due;
              e.sender = "+15551234567";
              e.sender_known = true;
            }),
       false,
       0.0 + W_INTENT_STRONG + W_SOON + W_KNOWN,
       1.7,
       true,
       {"it names a deadline", "it is soon", "it is from someone in your contacts"},
       {},
       0.915,
       "it names a deadline; it is soon; it is from someone in your contacts"},
      {"weights that balance exactly are kept",
       with(plain("Meet you at 7pm"),
            [](Evidence& e) {
              // -0.8 for no intent, 0.6 for the stated time and 0.2 for soon make 0, and zero is
              // kept. Added as plain doubles, these three end just below zero, which would drop
              // the message, so this case depends on the sum being exact in hundredths.
              e.due = SENT + hours(9);
              e.time_stated = true;
            }),
       false,
       0.0 + P_NO_INTENT + W_TIME_STATED + W_SOON,
       0.0,
       true,
       {"a time was named", "it is soon"},
       {"it names a day but asks nothing"},
       0.5},
      {"group chatter from a stranger",
       with(plain("the ferry leaves from pier 3 on saturday morning"),
            [](Evidence& e) {
              // With no intent and no "you" in the text, the group penalty of 0.7 joins the 0.8
              // for asking nothing, giving -1.5. The sender being unknown costs nothing by itself.
              e.is_group = true;
              e.sender = "+15550001111";
              e.sender_known = false;
              e.date = date_read(0.82);
            }),
       false,
       0.0 + P_NO_INTENT + P_GROUP_CHATTER,
       -1.5,
       false,
       {},
       {"it names a day but asks nothing", "group chatter, not aimed at you"},
       0.109,
       "it names a day but asks nothing; group chatter, not aimed at you"},
      {"a code pre-empts marketing, booking and short number",
       with(plain("Your code is 482913. 20% off your appointment, booked friday", {"payment"}),
            [](Evidence& e) {
              // The text also matches marketing and booking, and the sender is a five-digit
              // number, yet only the code penalty applies: 1.2 - 3.0 = -1.8. If the other rules
              // were added too, the score would differ.
              e.sender = "+1 2345";
              e.sender_known = false;
            }),
       false,
       0.0 + W_INTENT_STRONG + P_CODE,
       -1.8,
       false,
       {"it names a payment"},
       {"it is a verification code"}},
      {"marketing from a stranger",
       with(plain("Flash sale friday: 20% off everything"),
            [](Evidence& e) {
              // A sender known not to be a contact leaves the marketing rule active: -0.8 - 1.8 =
              // -2.6.
              e.sender = "+15550002222";
              e.sender_known = false;
            }),
       false,
       0.0 + P_NO_INTENT + P_PROMO,
       -2.6,
       false,
       {},
       {"it names a day but asks nothing", "it reads like marketing"}},
      {"marketing from a contact",
       with(plain("Flash sale friday: 20% off everything"),
            [](Evidence& e) {
              // The same text as the case before, but being a contact switches the marketing rule
              // off. The chain then runs on to the contact bonus: -0.8 + 0.3 = -0.5.
              e.sender = "+15550002222";
              e.sender_known = true;
            }),
       false,
       0.0 + P_NO_INTENT + W_KNOWN,
       -0.5,
       false,
       {"it is from someone in your contacts"},
       {"it names a day but asks nothing"}},
      {"marketing in a group falls through to booking",
       with(plain("Flash sale friday: 20% off, appointment slots open"),
            [](Evidence& e) { e.is_group = true; }),
       false,
       0.0 + P_NO_INTENT + P_GROUP_CHATTER + W_BOOKING,
       -0.5,
       false,
       {"it confirms a booking or appointment"},
       {"it names a day but asks nothing", "group chatter, not aimed at you"}},
      {"automated sender in the contacts",
       with(plain("parcel at the depot friday"),
            [](Evidence& e) {
              // The automated-number rule comes before the contact rule and only one of them
              // counts, so being in the contacts does not help here: -0.8 - 0.6 = -1.4.
              e.sender = "+1 2345";
              e.sender_known = true;
            }),
       false,
       0.0 + P_NO_INTENT + P_SHORTCODE,
       -1.4,
       false,
       {},
       {"it names a day but asks nothing", "it comes from an automated number"}},
      {"undated is dropped whatever the score",
       with(plain("dinner at 7?", {"plan", "ask"}),
            [](Evidence& e) {
              // The score is still worked out as 0.8 + 0.6 = 1.4, but keep is false and a reason
              // is added. Code that reads the score alone would therefore miss that the message
              // was dropped.
              e.due.reset();
              e.time_stated = true;
            }),
       false,
       0.0 + W_INTENT_SOFT + W_TIME_STATED,
       1.4,
       false,
       {"it is an ask", "a time was named"},
       {"no date to act on"},
       -1.0,
       "it is an ask; a time was named \u2014 but no date to act on"},
      {"undated is weighed when asked to",
       with(plain("dinner at 7?", {"plan", "ask"}),
            [](Evidence& e) {
              // The same evidence as the case before. With include_undated true, the missing date
              // neither blocks keeping nor appears among the reasons.
              e.due.reset();
              e.time_stated = true;
            }),
       true,
       0.0 + W_INTENT_SOFT + W_TIME_STATED,
       1.4,
       true,
       {"it is an ask", "a time was named"},
       {}},
      {"undated and weighed but too weak",
       with(plain(), [](Evidence& e) { e.due.reset(); }),
       true,
       0.0 + P_NO_INTENT,
       -0.8,
       false,
       {},
       {"it names a day but asks nothing"}},
      {"a score of exactly zero is kept",
       with(plain(),
            [](Evidence& e) {
              // A second way to reach zero: -0.8 + 0.3 + 0.5. It checks that the contact and
              // learner weights also cancel exactly and that the threshold includes zero.
              e.sender = "+15550003333";
              e.sender_known = true;
              e.learned = 0.8;
            }),
       false,
       0.0 + P_NO_INTENT + W_KNOWN + W_LEARNED_YES,
       0.0,
       true,
       {"it is from someone in your contacts", "you usually keep these"},
       {"it names a day but asks nothing"},
       0.5},
      {"a sure on-device reading",
       with(plain("dinner with jess friday", {"plan"}), [&](Evidence& e) { e.model = sure_plan; }),
       false,
       0.0 + W_INTENT_SOFT + W_MODEL * (2.0 * sure_plan.lean() - 1.0),
       1.92,
       true,
       {"it is a plan", "the on-device model reads it as a real plan (Dinner with Jess)"},
       {}},
      {"an on-device reading without confidence",
       with(plain("dinner with jess friday", {"plan"}), [&](Evidence& e) { e.model = no_opinion; }),
       false,
       0.0 + W_INTENT_SOFT,
       0.8,
       true,
       {"it is a plan"},
       {}},
      {"an answered question",
       with(plain("are you free thursday?", {"plan"}),
            [](Evidence& e) { e.neighbours = {out("yes!", hours(1))}; }),
       false,
       0.0 + W_INTENT_SOFT + P_ANSWERED,
       -0.3,
       false,
       {"it is a plan"},
       {"you already answered it"}},
      {"a payment stays owed after a reply",
       with(plain("are you free thursday?", {"plan", "payment"}),
            [](Evidence& e) { e.neighbours = {out("yes!", hours(1))}; }),
       false,
       0.0 + W_INTENT_STRONG,
       1.2,
       true,
       {"it names a payment"},
       {}},
  };
  for (const Case& c : cases) check(c);
}

// Sets off thirteen weights in one message to pin the order of the steps, which the reason lists
// reveal. Only twelve reasons come out, nine for and three against, because the weak model reading
// adds weight without a reason.
TEST(Judge, EveryStepInOrder) {
  const ModelRead unsure{true, 0.1, "", "maybe"};
  // The wording does several jobs: "you" near the start makes the group message addressed, and
  // "Reminder:" matches the booking rule. The promise key with the outbound direction below brings
  // in the user's own unkept promise.
  Evidence e = plain("I'll send the deck to you by 3pm friday. Reminder: bring snacks", {"promise"});
  e.is_group = true;
  e.direction = "outbound";
  e.time_stated = true;
  // Above the 0.4 floor but below the 0.7 cap, so the thread weight is scaled by 0.55 / 0.7, about
  // 0.786. This is why the total is not a whole number of hundredths.
  e.plan_score = 0.55;
  // A later reschedule supersedes the message but does not fulfil the promise, so both the penalty
  // and the unkept-promise weight apply.
  e.neighbours = {in("sorry, need to reschedule", hours(1))};
  // Orientation and confidence are weighed separately: the habitual reading takes weight off while
  // 0.95 adds the sharp-date weight. A plan or invite intent would cancel the habit penalty; a
  // promise does not.
  e.date = date_read(0.95, "habitual");
  // Only due moves; the date reading still says 72 hours. The expected "it is soon" shows that
  // this step measures from due, not from the date reading.
  e.due = SENT + hours(5);
  e.sender = "+15550004444";
  e.sender_known = true;
  e.model = unsure;
  e.learned = 0.2;
  check({"everything at once",
         e,
         false,
         0.0 + W_INTENT_SOFT + W_TIME_STATED + W_PLAN_CONTEXT * (0.55 / 0.7) + W_ADDRESSED + P_SUPERSEDED +
             W_YOUR_PROMISE + P_HABIT + W_DATE_SHARP + W_SOON + W_BOOKING + W_KNOWN +
             W_MODEL * (2.0 * unsure.lean() - 1.0) + P_LEARNED_NO,
         2.797714285714286,
         true,
         {"it is a promise", "a time was named", "the thread is arranging something",
          "it speaks to you directly", "you said you would and have not since", "it names a specific day",
          "it is soon", "it confirms a booking or appointment", "it is from someone in your contacts"},
         {"a later message changed the plan", "it describes a routine, not a plan",
          "you usually dismiss these"}});
}

// The strong keys deadline, payment and reschedule are looked at before the soft ones, and the
// alphabet decides only within a group. So ask with reschedule names the reschedule, although
// "ask" sorts first. Several keys still add one weight: four of them together score 1.2, not a
// sum.
TEST(Judge, IntentReasonNamesTheAlphabeticallyFirstKey) {
  struct Row {
    Strings keys;
    std::string reason;
    double weight;
  };
  const Row rows[] = {
      {{"plan", "deadline", "payment", "ask"}, "it names a deadline", W_INTENT_STRONG},
      {{"payment", "reschedule"}, "it names a payment", W_INTENT_STRONG},
      {{"ask", "reschedule"}, "it names a reschedule", W_INTENT_STRONG},
      {{"plan", "ask"}, "it is an ask", W_INTENT_SOFT},
      {{"plan", "invite"}, "it is an invite", W_INTENT_SOFT},
      {{"plan", "promise"}, "it is a plan", W_INTENT_SOFT},
      {{"promise"}, "it is a promise", W_INTENT_SOFT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const Judgement j = judge(plain("lunch friday", row.keys));
    EXPECT_EQ(j.for_, Strings{row.reason});
    EXPECT_TRUE(j.against.empty());
    EXPECT_EQ(j.score, 0.0 + row.weight);
  }
  // With no intent keys the step still runs, giving a penalty and a reason instead of staying
  // silent.
  const Judgement none = judge(plain());
  EXPECT_EQ(none.against, Strings{"it names a day but asks nothing"});
  EXPECT_EQ(none.score, P_NO_INTENT);
}

// In a group message, "you", "u", "ur" or "your" as a whole word in any case near the start counts
// as being spoken to. Without one, the message is chatter, but only if it carries no intent.
// Outside a group neither reason applies.
TEST(Judge, GroupAddressLooksAtTheFirst120CharactersOfTheNormalisedBody) {
  // Builds padding of a known length in characters. The é used below takes two bytes in UTF-8, so
  // a window counted in bytes would close far too early and fail the boundary rows.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string addressed = "it speaks to you directly";
  const std::string chatter = "group chatter, not aimed at you";
  struct Row {
    const char* name;
    std::string body;
    Strings intents;
    bool is_group;
    std::string reason;  // empty: neither reason
  };
  // 116 é plus " you" is exactly 120 characters, so the word fits. With 117 the window ends at "
  // yo" and the match is lost. The last row is 115 + 1 + 4 = 120 as typed, but 122 once the
  // ellipsis has become three full stops, so the window must be cut after normalising.
  const Row rows[] = {
      {"you", "are you coming friday", {}, true, addressed},
      {"capital U", "U coming friday", {}, true, addressed},
      {"ur", "ur turn to host friday", {}, true, addressed},
      {"YOUR", "YOUR turn friday", {}, true, addressed},
      {"yourself is not a whole word", "treat yourself friday", {}, true, chatter},
      {"youth", "youth group friday", {}, true, chatter},
      {"with an intent", "dinner friday?", {"plan"}, true, ""},
      {"not a group", "lunch friday", {}, false, ""},
      {"ends at character 120", repeat("\u00e9", 116) + " you", {}, true, addressed},
      {"cut at character 120", repeat("\u00e9", 117) + " you", {}, true, chatter},
      {"cut at character 120, with intent", repeat("\u00e9", 117) + " you", {"plan"}, true, ""},
      // An ellipsis becomes three full stops, pushing the word past the window.
      {"counted after normalising", repeat("\u00e9", 115) + "\u2026 you", {}, true, chatter},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Evidence e = plain(row.body, row.intents);
    e.is_group = row.is_group;
    const Judgement j = judge(e);
    auto has = [](const Strings& list, const std::string& s) {
      return std::find(list.begin(), list.end(), s) != list.end();
    };
    // Each reason is checked for presence and for absence. An empty expected reason equals neither
    // string, so such a row demands that both are missing.
    EXPECT_EQ(has(j.for_, addressed), row.reason == addressed);
    EXPECT_EQ(has(j.against, chatter), row.reason == chatter);
  }
}

// The rules form a chain in the order code, marketing, booking, automated number, and the first
// match ends it. Moving one changes which reason a mixed text gets: "20% off your appointment" is
// marketing from an unknown sender but a booking from a contact.
TEST(Judge, OnlyTheFirstKindOfSenderRuleCounts) {
  const std::string code = "it is a verification code";
  const std::string promo = "it reads like marketing";
  const std::string booking = "it confirms a booking or appointment";
  const std::string automated = "it comes from an automated number";
  struct Row {
    std::string body;
    std::optional<std::string> sender;
    // Three states matter. Unset and false both leave the marketing rule on, and only true
    // switches it off.
    std::optional<bool> known;
    bool group;
    std::string reason;  // empty: none of the four
  };
  // Near misses sit beside the matches to fix the edges of each pattern: 5% and 50% off count but
  // 150% does not, "your flight" does but "my flight" does not, and "promos" and "interviewing"
  // fail as whole words.
  const Row rows[] = {
      {"Your code is 1234", std::nullopt, std::nullopt, false, code},
      {"OTP 1234 for friday", std::nullopt, std::nullopt, false, code},
      {"use 2FA friday", std::nullopt, std::nullopt, false, code},
      {"Do not share this code with anyone", std::nullopt, std::nullopt, false, code},
      {"your sign in code: 9911", std::nullopt, std::nullopt, false, code},
      {"one-time passcode 4471", std::nullopt, std::nullopt, false, code},
      {"the door code friday", std::nullopt, std::nullopt, false, ""},
      {"your code is 1234, appointment friday", "12345", std::nullopt, false, code},
      {"50% off friday", std::nullopt, std::nullopt, false, promo},
      {"5% off friday", std::nullopt, std::nullopt, false, promo},
      {"150% off friday", std::nullopt, std::nullopt, false, ""},
      {"msg&data rates may apply", std::nullopt, std::nullopt, false, promo},
      {"Msg and Data rates may apply", std::nullopt, std::nullopt, false, promo},
      {"msg & data rates may apply", std::nullopt, std::nullopt, false, promo},
      {"Dont miss friday", std::nullopt, std::nullopt, false, promo},
      {"Don\u2019t miss friday", std::nullopt, std::nullopt, false, promo},
      {"Reply STOP to opt-out", std::nullopt, std::nullopt, false, promo},
      {"promos friday", std::nullopt, std::nullopt, false, ""},
      {"50% off friday", std::nullopt, false, false, promo},
      {"50% off friday", std::nullopt, true, false, ""},
      {"50% off friday", std::nullopt, std::nullopt, true, ""},
      {"20% off your appointment friday", std::nullopt, std::nullopt, false, promo},
      {"20% off your appointment friday", std::nullopt, true, false, booking},
      {"Reminder: dentist friday", std::nullopt, std::nullopt, false, booking},
      {"reminder:tomorrow 9am", std::nullopt, std::nullopt, false, booking},
      {"xreminder: friday", std::nullopt, std::nullopt, false, ""},
      {"your flight friday", std::nullopt, std::nullopt, false, booking},
      {"my flight friday", std::nullopt, std::nullopt, false, ""},
      {"see you on friday", std::nullopt, std::nullopt, false, booking},
      {"RSVP by friday", std::nullopt, std::nullopt, false, booking},
      {"check-in friday", std::nullopt, std::nullopt, false, booking},
      {"interviewing friday", std::nullopt, std::nullopt, false, ""},
      {"your table is ready friday", "12345", std::nullopt, false, booking},
      {"parcel friday", "12345", std::nullopt, false, automated},
      {"parcel friday", "+1 234 567", std::nullopt, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body + " / " + row.sender.value_or("-"));
    Evidence e = plain(row.body);
    e.sender = row.sender;
    e.sender_known = row.known;
    e.is_group = row.group;
    const Judgement j = judge(e);
    // Collects from both lists, since booking counts for a message and the other three against it.
    // A second match from the chain would make this list longer than expected and fail the row.
    Strings found;
    for (const auto* list : {&j.for_, &j.against}) {
      for (const auto& r : *list) {
        if (r == code || r == promo || r == booking || r == automated) found.push_back(r);
      }
    }
    EXPECT_EQ(found, row.reason.empty() ? Strings{} : Strings{row.reason});
  }
}

// Automated means four to six digits after an optional single leading plus, with spaces ignored.
// "+1 2345" has five and passes; "123" and "1234567" fall just outside. A tab, a letter or a
// second plus disqualifies the whole string, and an empty or absent sender is not automated.
TEST(Judge, AutomatedSender) {
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {"+1 2345", true},   {"12345", true},
      {"1234", true},      {"+123456", true},
      {"123 456", true},   {"123", false},
      {"1234567", false},  {"++1234", false},
      {"+12345a", false},  {"", false},
      {"+", false},        {std::nullopt, false},
      {"+1\t2345", false}, {"+15551234567", false},
  };
  for (const auto& [sender, automated] : rows) {
    SCOPED_TRACE(sender.value_or("(none)"));
    EXPECT_EQ(is_automated_sender(sender), automated);
  }
  // Eleven digits are too many for the automated rule, so the chain goes on to the contact rule.
  Evidence known_number = plain();
  known_number.sender = "+15551234567";
  known_number.sender_known = true;
  EXPECT_EQ(judge(known_number).for_, Strings{"it is from someone in your contacts"});
}

// Probes both sides of each limit, so changing a >= to a > shows up here. Sharp starts at 0.9 and
// vague lies below 0.5; soon runs from the moment of sending to 48 hours later, both included; the
// learner speaks at 0.3 and below and at 0.7 and above.
TEST(Judge, DatePlanContextSoonAndLearnerThresholds) {
  const std::string none = "it names a day but asks nothing";
  // Thread context counts from 0.4 and is scaled by score / 0.7, never above 1. So 0.4 adds about
  // 0.57 and leaves roughly -0.23, while 1.5 is capped at a full 1.0 and lifts -0.8 to 0.2. A
  // habitual date costs nothing when the intent is an invite or a plan.
  const Case cases[] = {
      {"past",
       with(plain(), [](Evidence& e) { e.date = date_read(0.82, "past"); }),
       false,
       0.0 + P_NO_INTENT + P_PAST,
       UNSTATED,
       false,
       {},
       {none, "it is about something that already happened"}},
      {"past and sharp",
       with(plain(), [](Evidence& e) { e.date = date_read(0.95, "past"); }),
       false,
       0.0 + P_NO_INTENT + P_PAST + W_DATE_SHARP,
       UNSTATED,
       false,
       {"it names a specific day"},
       {none, "it is about something that already happened"}},
      {"habitual",
       with(plain(), [](Evidence& e) { e.date = date_read(0.82, "habitual"); }),
       false,
       0.0 + P_NO_INTENT + P_HABIT,
       UNSTATED,
       false,
       {},
       {none, "it describes a routine, not a plan"}},
      {"habitual invite",
       with(plain("lunch friday", {"invite"}), [](Evidence& e) { e.date = date_read(0.82, "habitual"); }),
       false,
       0.0 + W_INTENT_SOFT,
       UNSTATED,
       true,
       {"it is an invite"},
       {}},
      {"habitual plan",
       with(plain("lunch friday", {"plan"}), [](Evidence& e) { e.date = date_read(0.82, "habitual"); }),
       false,
       0.0 + W_INTENT_SOFT,
       UNSTATED,
       true,
       {"it is a plan"},
       {}},
      {"confidence 0.9",
       with(plain(), [](Evidence& e) { e.date = date_read(0.9); }),
       false,
       0.0 + P_NO_INTENT + W_DATE_SHARP,
       UNSTATED,
       false,
       {"it names a specific day"},
       {none}},
      {"confidence 0.5",
       with(plain(), [](Evidence& e) { e.date = date_read(0.5); }),
       false,
       0.0 + P_NO_INTENT,
       UNSTATED,
       false,
       {},
       {none}},
      {"confidence 0.49",
       with(plain(), [](Evidence& e) { e.date = date_read(0.49); }),
       false,
       0.0 + P_NO_INTENT + P_DATE_VAGUE,
       UNSTATED,
       false,
       {},
       {none, "the day is vague"}},
      {"due at the moment of sending",
       with(plain(), [](Evidence& e) { e.due = SENT; }),
       false,
       0.0 + P_NO_INTENT + W_SOON,
       UNSTATED,
       false,
       {"it is soon"},
       {none}},
      {"due exactly 48 hours on",
       with(plain(), [](Evidence& e) { e.due = SENT + hours(48); }),
       false,
       0.0 + P_NO_INTENT + W_SOON,
       UNSTATED,
       false,
       {"it is soon"},
       {none}},
      {"due a second past 48 hours",
       with(plain(), [](Evidence& e) { e.due = SENT + hours(48) + seconds(1); }),
       false,
       0.0 + P_NO_INTENT,
       UNSTATED,
       false,
       {},
       {none}},
      {"due before sending",
       with(plain(), [](Evidence& e) { e.due = SENT - hours(1); }),
       false,
       0.0 + P_NO_INTENT,
       UNSTATED,
       false,
       {},
       {none}},
      {"plan score 0.39",
       with(plain(), [](Evidence& e) { e.plan_score = 0.39; }),
       false,
       0.0 + P_NO_INTENT,
       UNSTATED,
       false,
       {},
       {none}},
      {"plan score 0.4 is scaled",
       with(plain(), [](Evidence& e) { e.plan_score = 0.4; }),
       false,
       0.0 + P_NO_INTENT + W_PLAN_CONTEXT * (0.4 / 0.7),
       UNSTATED,
       false,
       {"the thread is arranging something"},
       {none}},
      {"plan score above 0.7 is capped",
       with(plain(), [](Evidence& e) { e.plan_score = 1.5; }),
       false,
       0.0 + P_NO_INTENT + W_PLAN_CONTEXT,
       0.2,
       true,
       {"the thread is arranging something"},
       {none}},
      {"learned 0.3",
       with(plain(), [](Evidence& e) { e.learned = 0.3; }),
       false,
       0.0 + P_NO_INTENT + P_LEARNED_NO,
       UNSTATED,
       false,
       {},
       {none, "you usually dismiss these"}},
      {"learned 0.5",
       with(plain(), [](Evidence& e) { e.learned = 0.5; }),
       false,
       0.0 + P_NO_INTENT,
       UNSTATED,
       false,
       {},
       {none}},
      {"learned 0.7",
       with(plain(), [](Evidence& e) { e.learned = 0.7; }),
       false,
       0.0 + P_NO_INTENT + W_LEARNED_YES,
       UNSTATED,
       false,
       {"you usually keep these"},
       {none}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Judge, OnDeviceReading) {
  struct Row {
    ModelRead model;
    double weight;
    Strings for_;
    Strings against;
  };
  const std::string plan = "the on-device model reads it as a real plan";
  const std::string nothing = "the on-device model reads it as nothing to schedule";
  // The bracketed text is the last field without its trailing full stops. "a. b." keeps its inner
  // one, and "..." leaves nothing, so the brackets go too. The "Dinner" given before it is not
  // used. Confidence 3.0 weighs the same 1.12 as 1.0, so it is capped.
  const Row rows[] = {
      {{true, 1.0, "Dinner", "Dinner with Jess."}, 1.12, {plan + " (Dinner with Jess)"}, {}},
      {{false, 1.0, "", "Just a joke..."}, -1.12, {}, {nothing + " (Just a joke)"}},
      {{true, 1.0, "", ""}, 1.12, {plan}, {}},
      {{true, 1.0, "", "..."}, 1.12, {plan}, {}},
      {{true, 3.0, "", "a. b."}, 1.12, {plan + " (a. b)"}, {}},
      {{true, 0.1, "", "maybe"}, 0.112, {}, {}},
      {{false, 0.1, "", "maybe"}, -0.112, {}, {}},
      {{false, 0.0, "", "maybe"}, 0.0, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model.reason + (row.model.schedulable ? " yes " : " no ") +
                 std::to_string(row.model.confidence));
    Evidence e = plain("dinner friday", {"plan"});
    e.model = row.model;
    const Judgement j = judge(e);
    // The first comparison follows W_MODEL and lean() if they are retuned; the second holds them
    // to the literal weight in the row.
    EXPECT_NEAR(j.score, 0.0 + W_INTENT_SOFT + W_MODEL * (2.0 * row.model.lean() - 1.0), 1e-6);
    EXPECT_NEAR(j.score, W_INTENT_SOFT + row.weight, 1e-9);
    // The intent step runs before the model step, so its reason has to stand first in the expected
    // list.
    Strings for_{"it is a plan"};
    for_.insert(for_.end(), row.for_.begin(), row.for_.end());
    EXPECT_EQ(j.for_, for_);
    EXPECT_EQ(j.against, row.against);
  }
}

// The certainties fit a logistic curve of 1.4 times the score, rounded to three decimals: for 1.0,
// 1 / (1 + e^-1.4) is 0.802. Borderline means strictly less than 1 from zero, so 0.999 is
// borderline and 1.0 is not, though both show 0.802.
TEST(Judgement, CertaintyAndBorderline) {
  struct Row {
    double score;
    double certainty;
    bool borderline;
  };
  const Row rows[] = {
      {0.0, 0.5, true},      {1.0, 0.802, false}, {-1.0, 0.198, false}, {0.999, 0.802, true},
      {-0.999, 0.198, true}, {1.7, 0.915, false}, {40.0, 1.0, false},   {-40.0, 0.0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.score);
    // keep is true even for negative scores here, because both results are expected to depend on
    // the score alone.
    const Judgement j{true, row.score, {}, {}};
    EXPECT_EQ(j.certainty(), row.certainty);
    EXPECT_EQ(j.borderline(), row.borderline);
  }
}

// Reasons within a list are joined by semicolons. The dash and "but" appear only when both lists
// have entries, so a one-sided judgement reads as a plain list, and two empty lists still give a
// sentence.
TEST(Judgement, Why) {
  struct Row {
    Strings for_;
    Strings against;
    std::string why;
  };
  const Row rows[] = {
      {{}, {}, "nothing either way"},
      {{"a", "b"}, {}, "a; b"},
      {{}, {"c", "d"}, "c; d"},
      {{"a", "b"}, {"c", "d"}, "a; b \u2014 but c; d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The extra parentheses are required: without them the preprocessor would split the braced
    // list at its commas and pass EXPECT_EQ too many arguments.
    EXPECT_EQ((Judgement{false, 0.0, row.for_, row.against}.why()), row.why);
  }
}

// A question is open when the message is inbound and has a question mark or an ask or invite
// intent. A payment, promise or deadline intent blocks it even then, since a "yes" does not
// discharge what is owed. The reply must be the user's own and strictly later than the message.
TEST(Answered, NeedsAnOpenQuestionAndALaterSettlingReply) {
  struct Row {
    const char* name;
    std::string body;
    Strings intents;
    std::string direction;
    std::vector<Neighbour> neighbours;
    bool answered;
  };
  const auto yes_later = std::vector<Neighbour>{out("yes!", hours(1))};
  // The reply rows vary one thing at a time. "YES" and a typographic apostrophe still match,
  // "yesterday" does not contain the whole word "yes", and in the last row an earlier yes and the
  // other side's message are passed over until the later "got it" settles it.
  const Row rows[] = {
      {"availability question, then yes", "are you free thursday?", {"plan"}, "inbound", yes_later, true},
      {"payment stays owed", "are you free thursday?", {"plan", "payment"}, "inbound", yes_later, false},
      {"promise stays owed", "will you bring it thursday?", {"promise"}, "inbound", yes_later, false},
      {"deadline stays owed", "due thursday?", {"deadline"}, "inbound", yes_later, false},
      {"reschedule can be answered",
       "can we do thursday instead?",
       {"reschedule"},
       "inbound",
       yes_later,
       true},
      {"ask intent without a question mark", "let me know thursday", {"ask"}, "inbound", yes_later, true},
      {"invite intent", "party thursday", {"invite"}, "inbound", yes_later, true},
      {"question mark alone", "thursday?", {}, "inbound", yes_later, true},
      {"not a question", "party thursday", {}, "inbound", yes_later, false},
      {"own message", "are you free thursday?", {"plan"}, "outbound", yes_later, false},
      {"reply at the same moment", "free thursday?", {"plan"}, "inbound", {out("yes", hours(0))}, false},
      {"reply before", "free thursday?", {"plan"}, "inbound", {out("yes", -hours(1))}, false},
      {"their own yes", "free thursday?", {"plan"}, "inbound", {in("yes", hours(1))}, false},
      {"case ignored", "free thursday?", {"plan"}, "inbound", {out("YES", hours(1))}, true},
      {"whole words only",
       "free thursday?",
       {"plan"},
       "inbound",
       {out("yesterday was fun", hours(1))},
       false},
      {"typographic apostrophe",
       "free thursday?",
       {"plan"},
       "inbound",
       {out("I\u2019m down", hours(1))},
       true},
      {"im down", "free thursday?", {"plan"}, "inbound", {out("im down", hours(1))}, true},
      {"sounds good", "free thursday?", {"plan"}, "inbound", {out("Sounds good!", hours(1))}, true},
      {"no reply that settles",
       "free thursday?",
       {"plan"},
       "inbound",
       {out("maybe, let me check", hours(1))},
       false},
      {"one of several",
       "free thursday?",
       {"plan"},
       "inbound",
       {out("yes", -hours(2)), in("well?", hours(1)), out("got it", hours(2))},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Evidence e = plain(row.body, row.intents);
    e.direction = row.direction;
    e.neighbours = row.neighbours;
    EXPECT_EQ(answered(e), row.answered);
  }
}

// Unlike the settling replies, delivery words match in lower case only, so "done" counts and
// "Done" does not. They must also be whole words, which rules out "resent", while curly quotes
// around "attached" do no harm.
TEST(FollowedUp, OnlyLaterLowerCaseDeliveryWordsFromTheUser) {
  struct Row {
    Neighbour neighbour;
    bool followed;
  };
  const Row rows[] = {
      {out("done", hours(1)), true},        {out("Done", hours(1)), false},
      {out("DONE", hours(1)), false},       {out("here you go", hours(1)), true},
      {out("Just did", hours(1)), false},   {out("ok just did", hours(1)), true},
      {out("uploaded it", hours(1)), true}, {out("resent it", hours(1)), false},
      {in("sent", hours(1)), false},        {out("sent", -hours(1)), false},
      {out("sent", hours(0)), false},       {out("\u201cattached\u201d", hours(1)), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.neighbour.body);
    Evidence e = plain("I'll send it friday", {"promise"});
    e.direction = "outbound";
    e.neighbours = {row.neighbour};
    EXPECT_EQ(followed_up(e), row.followed);
    const Judgement j = judge(e);
    // Ties the helper to the judgement: once the user has followed up, the weight for an unkept
    // promise must be gone, and until then it must be there.
    const bool owed =
        std::find(j.for_.begin(), j.for_.end(), "you said you would and have not since") != j.for_.end();
    EXPECT_EQ(owed, !row.followed);
  }
  // The same promise from the other person earns the intent reason but not the unkept-promise one,
  // which is reserved for outbound messages.
  Evidence theirs = plain("I'll send it friday", {"promise"});
  EXPECT_EQ(judge(theirs).for_, Strings{"it is a promise"});
}

// Either side can call a plan off, so direction is ignored, unlike in answered and followed_up.
// The reschedule must come strictly after the message, and without a due time there is no plan to
// supersede, so the result is false.
TEST(Superseded, ALaterRescheduleFromEitherSide) {
  struct Row {
    const char* name;
    std::vector<Neighbour> neighbours;
    bool has_due;
    bool superseded;
  };
  const Row rows[] = {
      {"theirs, later", {in("sorry, need to reschedule", hours(1))}, true, true},
      {"mine, later", {out("can we reschedule?", hours(1))}, true, true},
      {"at the same moment", {in("sorry, need to reschedule", hours(0))}, true, false},
      {"before", {in("sorry, need to reschedule", -hours(1))}, true, false},
      {"no due time", {in("sorry, need to reschedule", hours(1))}, false, false},
      {"a later agreement", {out("sounds good", hours(1))}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Evidence e = plain("ok 7 friday then");
    e.neighbours = row.neighbours;
    // plain always sets a due time, so the row without one has to clear it before the call.
    if (!row.has_due) e.due.reset();
    EXPECT_EQ(superseded(e), row.superseded);
  }
}

}  // namespace
}  // namespace ferrowin::judgement
