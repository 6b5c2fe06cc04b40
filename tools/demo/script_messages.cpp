// The demo's conversations. Everyday chatter stays clear of day words, times, requests and promises,
// so that what the app picks out are the obligations written in on purpose; the chatter is there to
// make each conversation read naturally around them.

#include "tools/demo/script_lines.hpp"

namespace ferrowin::demo {

using namespace vocab;

// Three requests sit among the small talk. The birthday card names no day, so its line has no
// target. The prescription is asked for two days back and meant for day 1, three days after it was
// sent, and is untimed because "after work" is no clock time. The call to Grandma is set three
// hours before the demo's moment, so it is already past when the demo opens.
Conversation mom() {
  // Gaps add up from the start of an exchange: the first one begins at 19:05 and its gaps 0, 3, 2
  // and 1 give 19:05, 19:08, 19:10 and 19:11. A whole number as the fourth argument of say is a
  // reaction, while a Target there selects the other overload. With the demo at 15:00, the closing
  // exchange starts at 08:00 and its call is due at 12:00.
  return {
      App::Messages,
      "",
      {"mom"},
      {},
      {
          at(12, 19, 5,
             {
                 say("mom", 0, "Hi sweetie, did you get home ok after the drive?"),
                 say(ME, 3, "Yes! Traffic was awful near the bridge but I made it"),
                 say("mom", 2, "Good. Dad says hi. He fell asleep in his chair already \xF0\x9F\x98\xB4"),
                 say(ME, 1, "Ha, classic. Tell him hi back", 2000),
             }),
          at(10, 17, 45,
             {
                 say("mom", 0, "Your cousin Leo got into the nursing program!"),
                 say(ME, 4, "No way!! Tell him congrats from me"),
                 say("mom", 1, "He was so nervous, he checked his email every five minutes"),
                 say(ME, 2, "Relatable honestly"),
             }),
          at(9, 12, 30,
             {
                 say("mom", 0, "Aunt Rose sent pictures from the lake, forwarding them to you now"),
                 say("mom", 1, PICTURE),
                 say(ME, 14, "So pretty! Is that the cabin they rented?"),
                 say("mom", 3, "Yes, the same one as two summers ago. She wants all of us to go next summer"),
                 say(ME, 2, "I'm in if Jamie can get the time off"),
             }),
          at(7, 20, 15,
             {
                 say("mom", 0, "How is the new job treating you?"),
                 say(ME, 6, "Busy but good. My manager is great"),
                 say("mom", 1, "That's what matters. Are you eating enough?"),
                 say(ME, 2, "Mom \xF0\x9F\x98\x82 yes"),
                 say("mom", 1, "Just checking!"),
             }),
          at(5, 9, 40,
             {
                 say("mom", 0,
                     "Also please mail the birthday card for Aunt Rose, I left it on your desk, stamp and "
                     "all"),
                 say(ME, 25, "Will do, it's in my bag"),
             }),
          at(4, 13, 10,
             {
                 say("mom", 0, "Dad finally tried the smart speaker you got him"),
                 say(ME, 8, "And??"),
                 say("mom", 1, "He asked it about the weather eleven times"),
                 say(ME, 1, "\xF0\x9F\x98\x82\xF0\x9F\x98\x82 that's a win"),
                 say("mom", 2, "He says it's his new best friend"),
             }),
          at(2, 18, 10,
             {
                 say("mom", 0,
                     "Could you pick up Dad's prescription at Walgreens {day} after work? It's ready under "
                     "his name",
                     on_day_untimed(1)),
                 say(ME, 4, "I can grab it on my way home. Need anything else from the store?"),
                 say("mom", 2, "Maybe some of those lemon cookies he likes \xF0\x9F\x8D\x8B"),
                 say(ME, 1, "Done deal"),
             }),
          at(1, 8, 20,
             {
                 say("mom", 0, "Good luck with your presentation sweetie"),
                 say(ME, 30, "Thank you! It went really smoothly"),
                 say("mom", 1, "Of course it did \xF0\x9F\x98\x8A"),
             }),
          ago(420,
              {
                  say("mom", 0,
                      "Don't forget to call Grandma {day} at {time}, she's expecting you. It's her 90th!",
                      from_now(-180)),
                  say(ME, 3, "I won't forget! Set an alarm"),
                  say("mom", 1, "\xE2\x9D\xA4\xEF\xB8\x8F"),
              }),
      }};
}

// Two lines carry a target. The dinner is asked for three days back and falls at 18:30 on day 3,
// six days after the message. The movie is three hours after the demo's moment, so it is still
// ahead, unlike the call in mom(). The user's promise to book the vet names no day and therefore
// has none, and the streaming subscription is raised and settled within its own exchange.
Conversation jamie() {
  // A gap counts from the line before, whoever sent it, so the two replies in a row about the
  // wedding song go out at 22:09 and 22:12. The exchange written with ago stays last at whatever
  // hour the demo runs: even at midnight, 50 minutes back is 23:10, after the previous evening's
  // chat has ended at 22:14. A later or longer exchange on that evening could overlap it.
  return {
      App::Messages,
      "",
      {"jamie"},
      {},
      {
          at(12, 21, 15,
             {
                 say("jamie", 0, "Biscuit stole a sock again and is very proud of himself \xF0\x9F\x90\xB6"),
                 say(ME, 2, "Of course he did. Which one?"),
                 say("jamie", 1, "Your blue one. It lives in his bed now"),
                 say(ME, 1, "He can keep it honestly", 2003),
             }),
          at(11, 8, 30,
             {
                 say("jamie", 0, "Did you take my umbrella"),
                 say(ME, 4, "...maybe"),
                 say("jamie", 1, "It's pouring \xF0\x9F\x98\xAD"),
                 say(ME, 1, "Sorry!! Grab mine from the closet"),
             }),
          at(10, 7, 50,
             {
                 say("jamie", 0, "Morning! The heater is making that clicking noise again"),
                 say(ME, 6, "Ugh. Texting Gary about it now"),
                 say("jamie", 2, "Thank you!! It kept me up half the night"),
             }),
          at(8, 18, 40,
             {
                 say("jamie", 0, "Leaving the office, want anything from the Thai place?"),
                 say(ME, 3, "Pad see ew! Extra lime"),
                 say("jamie", 1, "Obviously"),
             }),
          at(7, 12, 10,
             {
                 say("jamie", 0, "Lunch walk?"),
                 say(ME, 2, "Can't, stuck in back to back"),
                 say("jamie", 1, "Boo. Next time then"),
             }),
          at(6, 22, 5,
             {
                 say("jamie", 0, "Did you see the email from the wedding people? They need our song choices"),
                 say(ME, 4, "Not yet, looking now"),
                 say(ME, 3, "Our song has to be the one from the road trip"),
                 say("jamie", 2, "Agreed. Sending them that one"),
             }),
          at(5, 12, 40,
             {
                 say("jamie", 0, "Look at this dog I just met"),
                 say("jamie", 1, PICTURE),
                 say(ME, 3, "I NEED him"),
                 say("jamie", 1, "His name is Pancake"),
                 say(ME, 1, "Perfect name", 2000),
             }),
          at(4, 21, 50,
             {
                 say("jamie", 0, "Should we finally cancel that streaming thing we never use"),
                 say(ME, 3, "Yes. Every month I forget"),
                 say("jamie", 1, "Done, cancelled it"),
             }),
          at(3, 19, 30,
             {
                 say("jamie", 0,
                     "Mom invited us over for dinner {day} at {time}. Can you bring a bottle of wine?",
                     on_day(3, 18, 30)),
                 say(ME, 5, "Yes! The red from last time?"),
                 say("jamie", 2, "Perfect, she loved that one"),
             }),
          at(2, 23, 0,
             {
                 say("jamie", 0, "Can't sleep. Thinking about that taco truck from the weekend"),
                 say(ME, 2, "The al pastor one? Same"),
             }),
          at(1, 22, 10,
             {
                 say("jamie", 0, "Biscuit keeps scratching his ear, I think it's bothering him"),
                 say(ME, 3, "Poor guy. I'll book the vet for him, promise"),
                 say("jamie", 1, "You're the best \xF0\x9F\x92\x9B"),
             }),
          ago(50,
              {
                  say("jamie", 0, "Movie starts at {time} {day}, meet you there?", from_now(180)),
                  say(ME, 2, "Yes! Save me a seat \xF0\x9F\x8D\xBF"),
              }),
      }};
}

// The rent line takes the first day numbered 1 on or after its sending date, so what it means
// depends on the calendar. With the demo on 5 June it is sent on 30 May and means 1 June, already
// past; with the demo on 10 June it is sent on 4 June and means 1 July. The visit on day 2 at
// 10:00 is asked of the whole group, and it is the user who takes it on.
Conversation roommates() {
  // The pizza is timed two hours before the demo's moment but announced 200 minutes before it, so
  // the message still comes ahead of the event: with the demo at 15:00 it is sent at 11:40 for
  // 13:00. Its {day} and {time} are both filled from that single target. Someone other than the
  // user answers for the door, which makes this a request in the group that is not left to the
  // user. The earlier rent request is answered by the user as already paid.
  return {
      App::Messages,
      "Linden St \xF0\x9F\x8F\xA0",
      {"theo", "maya"},
      {},
      {
          at(11, 20, 0,
             {
                 say("theo", 0, "Who finished the coffee and put the empty bag back \xF0\x9F\x98\xA4"),
                 say("maya", 2, "Not me, I drink tea like a civilized person"),
                 say(ME, 3, "Guilty. Picking up more on my way home"),
                 say("theo", 1, "Dark roast pls"),
             }),
          at(9, 13, 0,
             {
                 say("maya", 0, "Has anyone seen my charger? The white one"),
                 say(ME, 10, "Living room, behind the plant"),
                 say("maya", 2, "Found it, thank you!!"),
             }),
          at(7, 9, 15,
             {
                 say("theo", 0, "Whoever made banana bread, I love you"),
                 say("maya", 3, "That was me! There's more in the freezer"),
                 say(ME, 2, "Marry me Maya"),
                 say("maya", 1, "Get in line", 2003),
             }),
          at(6, 18, 45,
             {
                 say("theo", 0,
                     "Heads up, rent is due on the {ord}. Venmo me your share when you get a chance "
                     "\xF0\x9F\x99\x8F",
                     day_of_month(1)),
                 say("maya", 4, "Sending mine now"),
                 say(ME, 7, "Same, just sent it"),
                 say("theo", 1, "Legends"),
             }),
          at(5, 8, 0,
             {
                 say("maya", 0, "Whoever showers before sunrise: you are a hero and also very loud"),
                 say("theo", 4, "That's me, sorry \xF0\x9F\x98\x85"),
                 say(ME, 2, "Earplugs are cheap, Maya"),
             }),
          at(4, 21, 30,
             {
                 say("maya", 0, "Is it just me or is the wifi super slow"),
                 say("theo", 1, "Not just you. I restarted the router twice"),
                 say(ME, 2, "Same here, it keeps dropping"),
                 say("maya", 1, "I'm reporting it"),
             }),
          at(3, 21, 40,
             {
                 say("maya", 0,
                     "Can one of you be home {day} at {time} for the internet guy? I have a lab I can't skip",
                     on_day(2, 10)),
                 say("theo", 2, "I work till 2, so not me"),
                 say(ME, 3, "I can do it, I'm working from home that day"),
                 say("maya", 1, "You're a lifesaver"),
             }),
          at(2, 17, 30,
             {
                 say("maya", 0,
                     "The upstairs neighbors are moving out, they left a couch on the curb if anyone wants "
                     "it"),
                 say("theo", 6, "Is it the green one? That couch is ugly"),
                 say(ME, 2, "It's actually really comfy"),
                 say("theo", 1, "Absolutely not"),
             }),
          at(1, 19, 0,
             {
                 say("theo", 0, "Anyone want the leftover curry? It's in the fridge"),
                 say("maya", 5, "Me!!"),
             }),
          ago(200,
              {
                  say("theo", 0,
                      "Pizza gets here {day} at {time}, can someone grab the door? I'm in the shower",
                      from_now(-120)),
                  say("maya", 3, "Got the door \xF0\x9F\x91\x8D"),
                  say("theo", 1, "Hero"),
              }),
      }};
}

// The exchange on the day before the demo holds obligations close together for different days. The
// deck is requested at 16:20 for a review at 10:00 on day 1, and at 16:44 the user offers the
// budget numbers for day 2 with no hour. Each target belongs to its own line, so the second day
// does not alter the first, and the second one is a promise by the user where the first is a
// request to the user.
Conversation dana() {
  // The expense report is due at 17:00 on the day its message is sent, not a fixed number of hours
  // later. With the demo at noon the request goes out at 11:20, the reply at 11:22, and the
  // deadline is 17:00 that day. The text says "by end of day" without a placeholder, so the target
  // alone carries the hour, and changing either one means checking the other.
  return {
      App::Messages,
      "",
      {"dana"},
      {},
      {
          at(11, 9, 30,
             {
                 say("dana", 0, "Welcome to week two! How's onboarding going"),
                 say(ME, 10, "Good! Slowly learning where everything lives"),
                 say("dana", 2, "Took me a month, you're doing great"),
             }),
          at(10, 10, 15,
             {
                 say("dana", 0, "Nice job in there, the client loved the timeline slide"),
                 say(ME, 3, "Thanks! The colors took forever"),
                 say("dana", 1, "It showed \xF0\x9F\x98\x84"),
             }),
          at(8, 9, 45,
             {
                 say("dana", 0, "Coffee run, want anything?"),
                 say(ME, 1, "Oat latte, you're the best"),
                 say("dana", 1, "On my way"),
             }),
          at(7, 15, 30,
             {
                 say("dana", 0, "Do you have the login for the analytics dashboard? Mine expired"),
                 say(ME, 4, "Just shared it with you in the vault"),
                 say("dana", 1, "Thank you!"),
             }),
          at(6, 14, 20,
             {
                 say("dana", 0,
                     "The new intern is sharp, she found the bug in the export in like ten minutes"),
                 say(ME, 3, "Love that. Let's give her the dashboard cleanup next"),
                 say("dana", 1, "Great minds"),
             }),
          at(4, 11, 0,
             {
                 say("dana", 0,
                     "Heads up, the client pushed the launch a few weeks, so we have a little breathing "
                     "room"),
                 say(ME, 5, "Oh nice, that helps a lot"),
             }),
          at(3, 16, 45,
             {
                 say("dana", 0, "FYI I moved the dashboards into the shared drive, old links still redirect"),
                 say(ME, 2, "Amazing, thank you"),
             }),
          at(1, 16, 20,
             {
                 say("dana", 0,
                     "Can you send me the deck before {wday}'s {time} review? Want to look it over first",
                     on_day(1, 10)),
                 say(ME, 4, "Yes, almost finished with it"),
                 say(ME, 20, "Also I'll send the revised budget numbers {wday}", on_day_untimed(2)),
                 say("dana", 3, "Perfect, thank you!"),
             }),
          ago(40,
              {
                  say("dana", 0,
                      "Quick one: the expense report has to be in by end of day, finance is chasing everyone",
                      end_of_send_day()),
                  say(ME, 2, "Ugh, right. Doing it now"),
              }),
      }};
}

// The opening message stands alone as an automated notice with nothing to do in it. The reminder
// is sent two days back for 14:40 on day 4, six days after sending, and both {date} and {time} are
// filled from that one target, so moving the appointment means changing only the on_day arguments.
Conversation dental() {
  // An exchange may hold a single line, as the first one does. In the second, the user's "C"
  // follows three minutes after the reminder and the acknowledgement a minute later, at 09:03 and
  // 09:04, so the appointment is confirmed inside the conversation and not left waiting for an
  // answer. The sender's name at the start of each notice is part of the text and does not come
  // from the cast entry.
  return {App::Messages,
          "",
          {"dental"},
          {},
          {
              at(12, 9, 0,
                 {
                     say("dental", 0,
                         "Sunrise Dental: Thanks for visiting us! Tell us how we did at "
                         "sunrisedental.example.com/r/8842"),
                 }),
              at(2, 9, 0,
                 {
                     say("dental", 0,
                         "Sunrise Dental: Reminder: your cleaning with Dr. Okafor is on {date} at {time}. "
                         "Reply C to confirm or R to reschedule.",
                         on_day(4, 14, 40)),
                     say(ME, 3, "C"),
                     say("dental", 1, "Thank you, you're all set. See you soon!"),
                 }),
          }};
}

// The inspection is sent four days back for day 9, thirteen days after sending. That is less than
// a month, so a bare day number such as "the 19th" can mean only one date when read from the
// message: with the demo on 10 May it is sent on 6 May and means 19 May. Pushing the target more
// than a month past the sending date would make the number point to an earlier day.
Conversation gary() {
  // Some times are written into the text and not filled in. "Between 9am and noon" has to agree
  // with hour 9 in its target, which marks the start of the window. "In 2 hours" has to agree with
  // the 120 minutes given to after_sending: sent 35 minutes before the demo's moment, it means 85
  // minutes after it, so the plumber is still to come. The faucet complaints come from the user
  // and carry no target.
  return {App::Messages,
          "",
          {"gary"},
          {},
          {
              at(11, 11, 30,
                 {
                     say(ME, 0, "Hi Gary, the bathroom faucet has started dripping again"),
                     say("gary", 45, "Thanks for letting me know. I'll have a plumber take a look"),
                 }),
              at(9, 10, 0,
                 {
                     say("gary", 0, "Hi Jordan, just confirming you got the lease renewal papers"),
                     say(ME, 50, "Got them, signing this weekend"),
                 }),
              at(8, 17, 0,
                 {
                     say("gary", 0,
                         "Also a reminder that the hallway gets repainted soon, the crew will leave the "
                         "doors open"),
                     say(ME, 30, "Thanks for the heads up"),
                 }),
              at(6, 12, 0,
                 {
                     say("gary", 0, "The recycling bins got swapped by the city, blue is now for paper only"),
                     say(ME, 15, "Good to know, thanks Gary"),
                 }),
              at(4, 15, 0,
                 {
                     say("gary", 0,
                         "Also, the annual fire alarm inspection is on the {ord} between 9am and noon. "
                         "Please make sure they can get in",
                         on_day(9, 9)),
                     say(ME, 20, "Sounds good, Maya has a spare key if nobody's around"),
                 }),
              at(2, 16, 10,
                 {
                     say(ME, 0, "Faucet's dripping a bit worse now, just so you know"),
                     say("gary", 20, "Understood. Sorry about the wait"),
                 }),
              ago(35,
                  {
                      say("gary", 0,
                          "The plumber can swing by in 2 hours to fix the faucet. Please make sure someone's "
                          "home",
                          after_sending(120, true)),
                      say(ME, 3, "I'm home all afternoon, that works"),
                      say("gary", 1, "Great, his name is Luis"),
                  }),
          }};
}

// The dinner is spread over two exchanges. The place is suggested five days back with no date, and
// the day comes up only in the message sent the day before the demo, which does not repeat the
// place. A reader has to join the two to know both where and when. The remark about a sister, sent
// later, adds a guest without touching the day.
Conversation nora() {
  // The text says "at 7" while the target says hour 19, so a reader has to take the bare number as
  // evening from the earlier talk of a meal. The 7 is literal and only {day} is filled in, so a
  // change of hour must be made in both places. The picture is a line of its own a minute after
  // the words about it, and the reaction to the tupperware line can only be the user's, as that
  // line comes from the other side of a chat between two.
  return {App::Messages,
          "",
          {"nora"},
          {},
          {
              at(11, 20, 40,
                 {
                     say("nora", 0, "Did you finish the lighthouse series??"),
                     say(ME, 3, "Last night! That ending though"),
                     say("nora", 1, "RIGHT?? I yelled at my tv"),
                     say(ME, 1, "Same \xF0\x9F\x98\xAD"),
                 }),
              at(9, 21, 0,
                 {
                     say("nora", 0, "Currently rewatching the first season for emotional support"),
                     say(ME, 5, "Valid. Which episode"),
                     say("nora", 1, "The one with the storm"),
                 }),
              at(8, 12, 15,
                 {
                     say("nora", 0, "Random but do you still have my tupperware lol"),
                     say(ME, 9, "Yes, it's been living in my cabinet rent free"),
                     say("nora", 1, "Keep it at this point", 2003),
                 }),
              at(6, 21, 10,
                 {
                     say("nora", 0, "Okay I did the pottery class and made a very lopsided bowl"),
                     say("nora", 1, PICTURE),
                     say(ME, 4, "It has character!! I love it"),
                     say("nora", 1, "It's for you obviously"),
                 }),
              at(5, 19, 0,
                 {
                     say("nora", 0, "We haven't had a proper catch up in ages \xF0\x9F\x98\xA9"),
                     say(ME, 5, "I know! We need to fix that"),
                     say("nora", 1, "Lupa? I've been craving their cacio e pepe"),
                     say(ME, 2, "Yes!! Been wanting to go there"),
                 }),
              at(3, 9, 10,
                 {
                     say("nora", 0, "I just saw a dog wearing rain boots and thought of you"),
                     say(ME, 12, "Biscuit would never tolerate that"),
                     say("nora", 1, "Biscuit has standards"),
                 }),
              at(1, 12, 5,
                 {
                     say("nora", 0, "are we still on for {day} at 7?", on_day(2, 19)),
                     say(ME, 8, "Yes! Can't wait"),
                     say("nora", 1, "Got us a table under my name \xF0\x9F\x8D\x9D"),
                 }),
              ago(300,
                  {
                      say("nora", 0, "Also my sister might tag along, hope that's ok"),
                      say(ME, 10, "The more the merrier"),
                  }),
          }};
}

// The ticket money is the one line with a target. It is asked for two days back and due on day 2,
// four days after sending, with no hour because the text gives only {wday}. The user's "will do"
// accepts it without repeating the day, so the date has to be read from the request. The tickets
// themselves come up five days before that, and the amount appears only in the request.
Conversation marcus() {
  // Each exchange here is placed by date and local time, none by minutes before the demo's moment,
  // so these messages keep the same clock times at whatever hour the demo runs. The latest starts
  // at 21:30 the day before and its gaps of 4 and 1 end it at 21:35, well before the earliest
  // possible moment of the demo's date.
  return {
      App::Messages,
      "",
      {"marcus"},
      {},
      {
          at(10, 19, 0,
             {
                 say("marcus", 0, "Bro the new season of that baking show is out"),
                 say(ME, 20, "Which one, the British one?"),
                 say("marcus", 1, "The British one. Obviously"),
                 say(ME, 1, "Starting it right now"),
             }),
          at(9, 18, 20,
             {
                 say("marcus", 0, "Gym was packed, I gave up and went home"),
                 say(ME, 7, "Everyone and their cousin was there huh"),
                 say("marcus", 1, "Literally everyone"),
             }),
          at(7, 20, 30,
             {
                 say("marcus", 0, "Got the tickets for Khruangbin!! Section 104, not bad"),
                 say(ME, 2, "LET'S GOOO \xF0\x9F\x8E\x89"),
                 say("marcus", 1, "It's going to be unreal"),
             }),
          at(4, 22, 40,
             {
                 say("marcus", 0, "Ran into your old roommate Kev at the farmers market, he says hi"),
                 say(ME, 5, "Kev!! Haven't seen him in forever"),
             }),
          at(2, 10, 15,
             {
                 say("marcus", 0, "Hey, can you venmo me $42 for the tickets by {wday}? No rush otherwise",
                     on_day_untimed(2)),
                 say(ME, 12, "Yep, will do"),
                 say("marcus", 1, "\xF0\x9F\x99\x8F"),
             }),
          at(1, 21, 30,
             {
                 say("marcus", 0,
                     "Setlist from their last tour is insane, just listened through the whole thing"),
                 say(ME, 4, "Don't spoil it!!"),
                 say("marcus", 1, "My lips are sealed \xF0\x9F\xA4\x90"),
             }),
      }};
}

// The housewarming is announced three days back for 20:00 on day 6, nine days after the message.
// That is more than a week, so the bare name of a weekday would point to the wrong one, and the
// wording is left to {day}. The question about allergies, sent two days later, concerns the same
// party but names no day and has no target.
Conversation leah() {
  // "8pm" is plain text and must match hour 20 in the target. In that same line the emoji's
  // escapes are followed by a space before "bring", and the space matters: a hex escape in C++
  // takes in every hex digit after it, so a "b" directly behind it would become part of the
  // escape. The request to borrow the ladder is answered at once and leaves nothing open.
  return {
      App::Messages,
      "",
      {"leah"},
      {},
      {
          at(12, 12, 0,
             {
                 say("leah", 0, "Moving day went fine, only one broken lamp"),
                 say(ME, 7, "Only one is honestly impressive"),
                 say("leah", 1, "The movers were angels"),
             }),
          at(10, 11, 5,
             {
                 say("leah", 0, "The new place has a bay window, I'm never leaving it"),
                 say(ME, 9, "Send pics!!"),
                 say("leah", 1, PICTURE),
                 say(ME, 3, "Okay that's gorgeous"),
             }),
          at(9, 17, 20,
             {
                 say("leah", 0, "Do you still have that ladder? Need to hang curtains and I'm too short lol"),
                 say(ME, 6, "Yes! It's in the hall closet, come grab it whenever"),
                 say("leah", 2, "Amazing, swinging by after work"),
             }),
          at(6, 20, 20,
             {
                 say("leah", 0, "What's the name of that plant shop you like"),
                 say(ME, 2, "Greenhouse Collective on Valencia"),
                 say("leah", 1, "Thank youuu"),
             }),
          at(3, 14, 0,
             {
                 say("leah", 0,
                     "We finally unpacked the last box! Housewarming {day} from 8pm, you're invited "
                     "\xF0\x9F\x8E\x89 bring whoever",
                     on_day(6, 20)),
                 say(ME, 7, "Yay congrats!! Wouldn't miss it"),
                 say("leah", 2, "Bring your appetite, Wes is making dumplings"),
             }),
          at(1, 13, 25,
             {
                 say("leah", 0, "Wait is Jamie allergic to anything? Planning the menu"),
                 say(ME, 6, "Just shellfish"),
                 say("leah", 1, "Noted! No shrimp dumplings then"),
             }),
      }};
}

// Two lines point at day 1, the problem set due at 23:59 and the library meeting at 18:00. They
// are sent five and two days back, yet both pass 1 because the count starts from the demo's date.
// The meeting so falls about six hours before the deadline it prepares for, and moving one without
// the other could place the meeting after it.
Conversation study_group() {
  // The midterm is counted from the message itself: 14 * 24 * 60 is 20160 minutes, and the message
  // goes out at 11:00 the day before the demo, so the exam falls on day 13. It is passed as
  // untimed because "in two weeks" gives a day and no hour; passing true would claim that the text
  // states 11:00. The request in that line is for the notes, which the user answers six minutes
  // later, and the exam date is only its reason.
  return {
      App::Messages,
      "STAT 201 study group",
      {"sofia", "ben", "omar"},
      {},
      {
          at(12, 16, 0,
             {
                 say("sofia", 0, "Made this group so we stop losing each other's notes"),
                 say("ben", 3, "Smart. Adding the slides from lecture 4"),
                 say("omar", 5, "thank you \xF0\x9F\x99\x8F"),
             }),
          at(10, 19, 45,
             {
                 say("ben", 0, "Does anyone understand question 3 on the last set"),
                 say("sofia", 4, "It's just the formula from slide 12, plug in the sample mean"),
                 say("ben", 2, "Oh. Oh no, that's so simple"),
                 say("omar", 3, "Same reaction honestly"),
             }),
          at(8, 22, 30,
             {
                 say("omar", 0, "Is anyone else completely lost on the regression stuff"),
                 say("ben", 2, "Yes. Completely."),
                 say("sofia", 4, "Office hours helped me a lot honestly"),
             }),
          at(6, 15, 0,
             {
                 say("sofia", 0, "Posted my summary sheet in the drive"),
                 say("ben", 7, "Sofia you're a legend"),
                 say(ME, 2, "Seriously, this is so good"),
                 say("omar", 5, "Printing it right now"),
             }),
          at(5, 21, 10,
             {
                 say("sofia", 0, "Problem set 6 is due {day} at {time} btw, and this one counts double",
                     on_day(1, 23, 59)),
                 say("ben", 2, "Double?? Oh no"),
                 say("omar", 1, "I haven't even started"),
             }),
          at(2, 20, 30,
             {
                 say("ben", 0, "Let's meet at the library {day} at {time} to go over it? Jordan you in?",
                     on_day(1, 18)),
                 say(ME, 3, "I'm in"),
                 say("sofia", 1, "Same! Snacks are on me"),
                 say("omar", 2, "\xF0\x9F\x91\x8D"),
             }),
          at(1, 11, 0,
             {
                 say("omar", 0,
                     "Could you guys share your notes from the review session? The midterm is in two weeks "
                     "\xF0\x9F\x98\xAC",
                     after_sending(14 * 24 * 60, false)),
                 say(ME, 6, "Sure, uploading them now"),
                 say("sofia", 2, "Lifesaver"),
             }),
      }};
}

}  // namespace ferrowin::demo
