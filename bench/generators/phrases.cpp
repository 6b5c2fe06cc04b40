/*
 * Builds message texts and names by drawing from fixed tables through the caller's Dice. phrase
 * picks a pattern from the table for its kind, and fill replaces each slot in braces with an entry
 * from the matching word table; everyday_text only chooses the kind. Nothing is kept between
 * calls, so the result depends on the arguments and the state of the Dice alone. Since an entry is
 * chosen by remainder of the table's size, adding or removing one changes the texts for existing
 * seeds, and often the number of draws after it too.
 */
#include "bench/generators/phrases.hpp"

#include <array>

namespace ferrowin::bench {

namespace {

// Serves both person_name and the {name} slot. The size is written out here and in the other
// std::array tables and must match the entries: with too few, the rest would be empty views that
// pick can return, and with too many the code does not compile.
constexpr std::array<std::string_view, 32> FIRST_NAMES{
    "Maya",  "Jonah", "Priya", "Luca", "Amara", "Theo",  "Sofia", "Kenji", "Nadia",  "Omar",   "Elena",
    "Felix", "Grace", "Hugo",  "Ines", "Jamal", "Keira", "Liam",  "Mei",   "Noah",   "Olivia", "Pablo",
    "Rosa",  "Sam",   "Tara",  "Umar", "Vera",  "Wes",   "Yara",  "Zoe",   "Dmitri", "Chloe"};
// Together with the first names this gives 32 × 24 = 768 full names. handle_text drops apostrophes
// and lowers only A to Z when it makes a mail address, so a name with other letters would carry
// their bytes into the address unchanged.
constexpr std::array<std::string_view, 24> LAST_NAMES{
    "Okafor", "Lindqvist", "Patel",   "Moreau",  "Reyes",   "Kowalski", "Tanaka", "Haddad",
    "Novak",  "Byrne",     "Costa",   "Fischer", "Ibrahim", "Jensen",   "Kim",    "Larsen",
    "Mendes", "Nguyen",    "O'Neill", "Rossi",   "Schmidt", "Silva",    "Walsh",  "Young"};
// The hex escapes stand at the end of their literals. Such an escape swallows every hex digit that
// follows it, so text placed behind one and starting with a digit or a letter from a to f needs a
// literal of its own.
constexpr std::array<std::string_view, 36> GROUP_NAMES{"Weekend hikers",
                                                       "Flat 3B",
                                                       "Book club",
                                                       "Mum & Dad",
                                                       "Cousins",
                                                       "Office lunch crew",
                                                       "Climbing crew",
                                                       "Sofia's 30th \xF0\x9F\x8E\x89",
                                                       "Sunday football",
                                                       "Road trip \xE2\x9C\x88\xEF\xB8\x8F",
                                                       "CHEM 201 study group",
                                                       "Elm Street neighbours",
                                                       "Wedding party",
                                                       "Board game night",
                                                       "Band practice",
                                                       "Running club",
                                                       "Secret Santa 2024",
                                                       "Lisbon trip",
                                                       "The Walshes",
                                                       "Pub quiz team",
                                                       "Allotment",
                                                       "Five-a-side",
                                                       "Choir altos",
                                                       "Parents - Year 4",
                                                       "Ski chalet",
                                                       "Housewarming",
                                                       "Uni friends",
                                                       "Dog walkers \xF0\x9F\x90\xB6",
                                                       "Work - design team",
                                                       "Grandma's birthday",
                                                       "Supper club",
                                                       "Camping July",
                                                       "Gym buddies",
                                                       "Sisters",
                                                       "Bake off",
                                                       "Trivia Tuesdays"};

// Entries bring their own article but no preposition, because the patterns supply it: "Are you at
// {place}?" becomes "Are you at the station?". An entry such as "at the park" would double the
// word.
constexpr std::array<std::string_view, 14> PLACES{
    "the Thai place",      "Nando's",     "the park",           "mine",  "yours",   "the station",
    "that new ramen spot", "the library", "the farmers market", "Dan's", "the gym", "the office",
    "the pub on Elm",      "the cinema"};
// Entries must read as a singular, since one pattern continues with a verb: "Don't forget {event}
// is next week". Articles belong to the entry, as "dinner" and "brunch" take none.
constexpr std::array<std::string_view, 14> EVENTS{"the concert",
                                                  "book club",
                                                  "the BBQ",
                                                  "Maya's party",
                                                  "the quiz",
                                                  "dinner",
                                                  "the match",
                                                  "brunch",
                                                  "the climbing session",
                                                  "the school play",
                                                  "the wedding tasting",
                                                  "game night",
                                                  "the gig",
                                                  "the hike"};
// Singular and plural may be mixed here, because the patterns use {item} only as an object and no
// verb has to agree with it.
constexpr std::array<std::string_view, 14> ITEMS{
    "the tickets",   "the keys",      "some milk",        "the charger", "my jacket",
    "the cake",      "the projector", "a bottle of wine", "the tent",    "the receipts",
    "the spare key", "dessert",       "the board games",  "snacks"};
// Bare figures kept as text, so "24.50" keeps its final zero. The currency sign belongs to the
// pattern: in "${amount}" the dollar is an ordinary character that fill copies before it reaches
// the brace.
constexpr std::array<std::string_view, 10> AMOUNTS{"12", "15", "20", "24.50", "30",
                                                   "40", "45", "60", "85",    "120"};
// Entries carry their own preposition where they have one, so "Dinner {day} {time}?" can become
// "Dinner on Friday at 7:30?". They are fixed words, not worked out from the date of the message.
constexpr std::array<std::string_view, 14> DAYS{"tomorrow",     "tonight",
                                                "on Friday",    "next week",
                                                "this weekend", "on Monday",
                                                "next Tuesday", "on Saturday",
                                                "on Thursday",  "on Sunday",
                                                "this evening", "next Friday",
                                                "on Wednesday", "the day after tomorrow"};
// Each entry starts with "at" or "around", so a pattern can put {time} straight after {day} with
// just a space between them.
constexpr std::array<std::string_view, 10> TIMES{
    "at 3", "at 7:30",   "at noon", "around 6pm",       "at 10am",
    "at 8", "at half 5", "at 9:15", "around lunchtime", "at 4pm"};
// Each entry starts with "by" or "before", which lets it follow "is due" as well as a request:
// "Rent is due by the 12th, can you send your half?".
constexpr std::array<std::string_view, 8> DEADLINES{
    "by the 12th",     "by Friday",    "by the end of the month", "by Monday", "by the 3rd",
    "before the 20th", "by next week", "by tomorrow morning"};

// None of these patterns uses {day}, {time} or {deadline}. A new one that did would put dated
// messages among the undated kinds and push the real share above `dated_share`. The array takes
// its size from the list, so lines can be added without changing a count.
constexpr std::string_view OPENINGS[] = {"Want to grab coffee sometime?",
                                         "How's the new job going?",
                                         "Did you see the game last night?",
                                         "Sent you ${amount} for {item}",
                                         "Can you venmo me ${amount} for {event}?",
                                         "You should come to {event}!",
                                         "Have you still got {item}?",
                                         "Is {place} any good?",
                                         "haha that's brilliant",
                                         "Good morning! \xE2\x98\x80\xEF\xB8\x8F",
                                         "omw",
                                         "Thanks so much for {item}, really kind of you",
                                         "Did {name} ever reply to you?",
                                         "Can you send me the photos from {event}?",
                                         "Who's coming to {event}?",
                                         "I owe you ${amount}, what's your account?",
                                         "Just landed \xE2\x9C\x88\xEF\xB8\x8F",
                                         "Running 10 min late sorry",
                                         "Have you read the chapter yet?",
                                         "Love that \xF0\x9F\x98\x82",
                                         "Can you help me move some furniture at some point?",
                                         "What did you think of {event}?",
                                         "Do you know a good plumber?",
                                         "Happy birthday!! \xF0\x9F\x8E\x82",
                                         "Could you remind me what we owe for {item}?",
                                         "We should do {event} again",
                                         "Are you at {place}?",
                                         "Did you leave {item} at mine?",
                                         "I can split the bill for {event}, it was ${amount} each",
                                         "Any plans for the holidays?",
                                         "Hey, are you around for a quick call?",
                                         "Can you check whether we still have {item}?"};

// Every pattern has to name a day or a time, either through {day}, {time} or {deadline} or in
// fixed words, as in "Dentist moved to the 14th at 10". One without either would be counted as
// dated by the callers' shares without being so.
constexpr std::string_view DATED[] = {"Dinner {day} {time}?",
                                      "Can you pick up {item} {day}?",
                                      "Rent is due {deadline}, can you send your half?",
                                      "Are we still on for {event} {day}?",
                                      "Don't forget {event} is next week",
                                      "Can we move the call to {day} {time}?",
                                      "Meeting tomorrow at 3 still good?",
                                      "Party at mine {day}, 8pm - bring {item}!",
                                      "Reminder: {event} {day} {time}",
                                      "Could you send me the report {deadline}?",
                                      "Dentist moved to the 14th at 10",
                                      "Let's meet at {place} {day} {time}",
                                      "Can you pay me back the ${amount} {deadline}?",
                                      "Want to come to {event} {day}?",
                                      "I'll drop off {item} {day}",
                                      "Don't forget to bring {item} {day}!",
                                      "Form for the school trip is due {deadline}",
                                      "Shall we book {place} for {day}?",
                                      "Can you water the plants {day}? I'm away till Sunday",
                                      "Free for a run {day} {time}?",
                                      "Deadline for the application is Friday at 5pm",
                                      "Tickets go on sale {day} {time}, set an alarm"};

// These have no slots, so fill returns them unchanged and a reply costs a single draw, the one
// that picks it.
constexpr std::string_view REPLIES[] = {"Sounds good!",
                                        "Sure, see you then",
                                        "Can't, sorry \xF0\x9F\x98\x95",
                                        "Yes!",
                                        "Maybe, I'll let you know",
                                        "Perfect \xF0\x9F\x91\x8D",
                                        "ok",
                                        "On it",
                                        "Haha yes",
                                        "No worries",
                                        "Done \xE2\x9C\x85",
                                        "Thank you!!",
                                        "Let me check and get back to you",
                                        "Works for me",
                                        "I'm in",
                                        "Ugh, I forgot, sorry",
                                        "Can we do a bit later?",
                                        "Who else is coming?",
                                        "Great, thanks",
                                        "Sent",
                                        "Absolutely",
                                        "Not sure yet",
                                        "lol",
                                        "See you there",
                                        "Yep, got it",
                                        "Oh no!",
                                        "That's so kind",
                                        "Nice one"};

// Copies the pattern and replaces each {slot} with a drawn entry, left to right, one draw per
// slot. A slot that occurs twice would be drawn twice and could differ. Every opening brace needs
// a closing one, since the position of that brace decides where copying resumes.
std::string fill(Dice& dice, std::string_view pattern) {
  std::string out;
  // Only a hint that saves regrowth while the slots are filled; a longer result still fits, as the
  // string grows when needed.
  out.reserve(pattern.size() + 24);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out.push_back(pattern[i]);
      continue;
    }
    // In "Dinner {day} {time}?" the first brace is at 7 and its partner at 11, so the slot is the
    // 3 characters from 8, "day".
    std::size_t close = pattern.find('}', i);
    std::string_view slot = pattern.substr(i + 1, close - i - 1);
    // The names are matched exactly, and one that is not listed adds nothing to the text and
    // raises no error. A new slot therefore needs both a table and a branch here.
    if (slot == "name")
      out += dice.pick(FIRST_NAMES);
    else if (slot == "place")
      out += dice.pick(PLACES);
    else if (slot == "event")
      out += dice.pick(EVENTS);
    else if (slot == "item")
      out += dice.pick(ITEMS);
    else if (slot == "amount")
      out += dice.pick(AMOUNTS);
    else if (slot == "day")
      out += dice.pick(DAYS);
    else if (slot == "time")
      out += dice.pick(TIMES);
    else if (slot == "deadline")
      out += dice.pick(DEADLINES);
    // Leaves i on the closing brace; the loop's own step then moves to the character behind it.
    i = close;
  }
  return out;
}

}  // namespace

// The pattern is drawn before fill starts, so its draw comes ahead of those for the slots.
std::string phrase(Dice& dice, PhraseKind kind) {
  switch (kind) {
    case PhraseKind::Opening:
      return fill(dice, dice.pick(OPENINGS));
    case PhraseKind::Dated:
      return fill(dice, dice.pick(DATED));
    case PhraseKind::Reply:
      return fill(dice, dice.pick(REPLIES));
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is left out.
  return {};
}

// With a share of 0.2, about 20 in 100 texts are dated, 40 are openings and 40 are replies. The
// second draw happens only when the first says no. As unit() stays below 1, a share of 1 always
// gives a dated text and 0 never does.
std::string everyday_text(Dice& dice, double dated_share) {
  if (dice.chance(dated_share)) return phrase(dice, PhraseKind::Dated);
  return phrase(dice, dice.chance(0.5) ? PhraseKind::Opening : PhraseKind::Reply);
}

// Names can repeat from call to call; callers that need distinct people must see to it themselves,
// as handle_text does for handles.
std::string person_name(Dice& dice) {
  return std::string(dice.pick(FIRST_NAMES)) + " " + std::string(dice.pick(LAST_NAMES));
}

// The view points to a string literal and stays valid for the whole run. Nothing stops two groups
// from getting the same name.
std::string_view group_name(Dice& dice) {
  return dice.pick(GROUP_NAMES);
}

// Type 2000 gives "Loved" and 2005 "Questioned"; a type outside that range falls back to index 1,
// "Liked", so the lookup stays inside the table. The quoted text goes in whole, neither shortened
// nor escaped, and an empty one leaves just the pair of quotation marks.
std::string tapback_text(int type, std::string_view quoted) {
  static constexpr std::array<std::string_view, 6> VERBS{"Loved",      "Liked",      "Disliked",
                                                         "Laughed at", "Emphasized", "Questioned"};
  std::size_t index = type >= 2000 && type <= 2005 ? static_cast<std::size_t>(type - 2000) : 1;
  return std::string(VERBS[index]) + " \xE2\x80\x9C" + std::string(quoted) + "\xE2\x80\x9D";
}

}  // namespace ferrowin::bench
