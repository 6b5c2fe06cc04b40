// The demo's cast, its WhatsApp conversations, and the whole script put together.

#include "tools/demo/script.hpp"

#include "tools/demo/script_lines.hpp"

namespace ferrowin::demo {

namespace {

using namespace vocab;

// Every key here is what the conversations put in their member lists and in the sender of each
// line, so a key that is renamed or dropped must change in those places too. Script::person throws
// std::out_of_range for a key it cannot find, and nothing in build() checks the keys beforehand.
std::vector<Person> cast() {
  // The fields are positional: key, first, last, organisation, handle, in_contacts. Two entries,
  // dental and omar, are marked as not in contacts, so the demo also has senders that must be
  // shown without a contact card. The phone handles come from the 555-01 block kept for fictional
  // use and the one email address from a domain reserved for examples.
  return {
      {"mom", "Mom", "", "", "+14155550142", true},
      {"jamie", "Jamie", "Chen", "", "+14155550117", true},
      {"theo", "Theo", "Martin", "", "+14155550151", true},
      {"maya", "Maya", "Brooks", "", "+14155550156", true},
      {"dana", "Dana", "Whitfield", "Larkspur Analytics", "dana.whitfield@example.com", true},
      {"dental", "", "", "Sunrise Dental", "72843", false},
      {"gary", "Gary", "Holt", "Holt Property Management", "+14155550163", true},
      {"nora", "Nora", "Kim", "", "+14155550128", true},
      {"marcus", "Marcus", "Bell", "", "+14155550175", true},
      {"leah", "Leah", "Park", "", "+14155550139", true},
      {"sofia", "Sofia", "Alvarez", "", "+14155550181", true},
      {"ben", "Ben", "Carter", "", "+14155550184", true},
      {"omar", "Omar", "Haddad", "", "+14155550188", false},
      {"priya", "Priya", "Nair", "", "+14155550193", true},
      {"ravi", "Ravi", "Shah", "", "+14155550196", true},
      {"tess", "Tess", "Okoro", "", "+14155550104", true},
      {"mateo", "Mateo", "Cruz", "", "+14155550108", true},
  };
}

// The last of the dated exchanges proposes a call and then moves it. It starts at 19:00 the day
// before the demo and the gaps 0, 15 and 50 put the change at 20:05. The two targets are 17:00 two
// days after the demo's date and 16:00 three days after it, so a reader has to let the later
// message replace the earlier one.
Conversation priya() {
  // WhatsApp exports write a picture as the literal text "<Media omitted>", so that is used here
  // in place of the PICTURE placeholder. No line carries a reaction, since those apply to Messages
  // only.
  return {App::WhatsApp,
          "",
          {"priya"},
          {"Messages and calls are end-to-end encrypted. No one outside of this chat, not even WhatsApp, can "
           "read "
           "or listen to them. Tap to learn more."},
          {
              at(12, 9, 30,
                 {
                     say("priya", 0, "Jordan!! Nani wants to know if you got the package"),
                     say(ME, 40, "I did! Tell her the sweater fits perfectly"),
                     say("priya", 2, "She's going to be so happy \xF0\x9F\xA5\xB9"),
                 }),
              at(10, 18, 30,
                 {
                     say("priya", 0, "Chintu lost his first tooth!!"),
                     say(ME, 6, "Noooo he's growing up too fast \xF0\x9F\x98\xAD"),
                     say("priya", 1, "The tooth fairy was very generous"),
                 }),
              at(9, 19, 0,
                 {
                     say("priya", 0,
                         "Things Nani wants from your city:\n- the good coffee\n- a fridge magnet\n- you"),
                     say(ME, 5, "Haha noted. Especially the last one"),
                 }),
              at(7, 8, 15,
                 {
                     say("priya", 0, "Look what Nani made"),
                     say("priya", 1, "<Media omitted>"),
                     say(ME, 30, "Is that the coconut barfi?? I'm so jealous"),
                     say("priya", 2, "She's saving you a box"),
                 }),
              at(5, 8, 40,
                 {
                     say("priya", 0, "Did you see Nani learned to send voice notes"),
                     say(ME, 20, "She sent me three already \xF0\x9F\x98\x82"),
                     say("priya", 1, "We've created a monster"),
                 }),
              at(1, 19, 0,
                 {
                     say("priya", 0, "Video chat with the whole family {day} at {time}?", on_day(2, 17)),
                     say(ME, 15, "Works for me!"),
                     say("priya", 50,
                         "Ugh wait, can we move it to {day} {time} instead? Something came up at work",
                         on_day(3, 16)),
                     say(ME, 4, "No problem, that works too"),
                     say("priya", 1, "Thank you!! Nani is excited"),
                 }),
              ago(180,
                  {
                      say("priya", 0, "Are you coming home for Diwali this year? Mom keeps asking"),
                      say(ME, 12, "I'll look at flights and get back to you"),
                      say("priya", 1, "Yay okay!!"),
                  }),
          }};
}

// Days are counted from the demo's date and not from the sending date, so the same session is day
// 1 in both the invitation sent three days back and the harness request sent two days back. The
// harness line is untimed because its text gives no hour, and the user's own promise to book the
// wall points at 19:00 on day 5.
Conversation climbing() {
  // The group's name and its creator's full name are repeated as plain text in the notices, so a
  // change to the name field or to the cast entry for ravi has to be made there as well. The user
  // is left out of the members but still speaks through ME.
  return {App::WhatsApp,
          "Climbing Crew",
          {"ravi", "tess", "mateo"},
          {"Messages and calls are end-to-end encrypted. No one outside of this chat, not even WhatsApp, can "
           "read "
           "or listen to them. Tap to learn more.",
           "Ravi Shah created group \"Climbing Crew\"", "Ravi Shah added you"},
          {
              at(11, 18, 0,
                 {
                     say("ravi", 0, "Welcome to the crew \xF0\x9F\xA7\x97"),
                     say("tess", 2, "Finally a group chat for this"),
                     say("mateo", 5, "<Media omitted>"),
                     say("mateo", 1, "My forearms after that session"),
                     say("tess", 1, "lmaooo"),
                 }),
              at(9, 19, 15,
                 {
                     say("ravi", 0, "New routes went up at the gym, the purple one is brutal"),
                     say("tess", 3, "I fell off the first move like six times"),
                     say(ME, 4, "Same. My ego is bruised"),
                     say("mateo", 2, "Beta: left foot high, trust me"),
                 }),
              at(7, 21, 0,
                 {
                     say("tess", 0, "Anyone have a good stretching routine? My shoulders are wrecked"),
                     say("ravi", 3, "Yoga videos. Not even kidding"),
                     say(ME, 2, "Seconding Ravi, it helped my back a ton"),
                 }),
              at(5, 19, 30,
                 {
                     say("mateo", 0, "Sent my first V4 tonight!!"),
                     say("tess", 1, "LETS GOOO"),
                     say("ravi", 1, "Proud of you man"),
                     say(ME, 3, "Huge!! \xF0\x9F\x8E\x89"),
                 }),
              at(4, 22, 15,
                 {
                     say("tess", 0, "Who stole my chalk bag"),
                     say("mateo", 4, "It was in my locker, my bad"),
                     say("tess", 1, "Thief"),
                 }),
              at(3, 12, 0,
                 {
                     say("ravi", 0, "Bouldering {day} at {time}? Who's in", on_day(1, 10)),
                     say("tess", 2, "Me!"),
                     say(ME, 5, "Count me in"),
                     say("mateo", 9, "I'm out this time, family thing"),
                 }),
              at(2, 21, 0,
                 {
                     say("tess", 0, "Jordan can you bring the spare harness {day}? Mine has a busted buckle",
                         on_day_untimed(1)),
                     say(ME, 6, "Yep, it's already in my car"),
                 }),
              at(1, 20, 15,
                 {
                     say(ME, 0, "I'll book the wall for {day} at {time}, same as last time", on_day(5, 19)),
                     say("ravi", 3, "Legend"),
                     say("tess", 1, "\xF0\x9F\x99\x8C"),
                 }),
          }};
}

// Several message texts address the user by first name as plain text, so changing my_name alone
// would leave them calling the user by the old one.
Script build() {
  Script s;
  s.my_name = "Jordan Ellis";
  s.people = cast();
  // The position in this list is the index that Message::conversation stores, 0 for mom() up to 11
  // for climbing(), so inserting or moving an entry renumbers the ones after it.
  s.conversations = {mom(),  jamie(),  roommates(), dana(),        dental(), gary(),
                     nora(), marcus(), leah(),      study_group(), priya(),  climbing()};
  return s;
}
}  // namespace

const Script& script() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost nothing. C++ makes this initialisation happen once even when several
  // threads call at the same time.
  static const Script s = build();
  return s;
}

}  // namespace ferrowin::demo
