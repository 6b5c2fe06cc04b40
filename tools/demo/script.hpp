#pragma once

// The demo's people and conversations, written out by hand, and their rendering onto a real moment:
// every exchange is placed relative to "now", and every day a message mentions is phrased from that
// message's own send time so that a reader lands on the day that was meant.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/time.hpp"

namespace ferrowin::demo {

// The key that stands for the person running the demo in `Line::from`.
inline constexpr const char* ME = "me";

// Someone the user talks to. `handle` is how the Messages database knows them (a phone number in
// +1 form, an address or a short code); WhatsApp knows them by `first` and `last`.
struct Person {
  std::string key;
  std::string first;
  std::string last;
  std::string organisation;
  std::string handle;
  bool in_contacts = true;
};

// The day and time a message is about.
struct Target {
  enum class From {
    AnchorDay,   // `days` after the demo's local date, at `hour`:`minute`
    Anchor,      // `minutes` after the demo's moment (before it when negative), to the half hour
    SendDay,     // `days` after the message's local send date, at `hour`:`minute`
    Sending,     // `minutes` after the message was sent
    DayOfMonth,  // the first day numbered `days` on or after the send date, at `hour`:`minute`
  };
  From from = From::AnchorDay;
  int days = 0;
  int hour = 9;
  int minute = 0;
  int minutes = 0;
  bool timed = true;  // the text states the time, so a reader must find it too
};

// One message of an exchange.
struct Line {
  int gap_minutes = 1;  // after the previous line, or after the start of the exchange
  std::string from;     // a person's key, or ME
  std::string text;     // with placeholders for `target` (see fill in phrasing.hpp)
  std::optional<Target> target;
  int reaction = 0;  // 2000..2005: someone else reacts to it with that tapback (Messages only)
};

// A run of messages close together in time.
struct Exchange {
  int days_back = 0;  // placed on the demo's local date minus this many days ...
  int hour = 12;      // ... at this local time,
  int minute = 0;
  std::optional<int> minutes_ago;  // or, when set, this many minutes before the demo's moment
  std::vector<Line> lines;
};

enum class App { Messages, WhatsApp };

struct Conversation {
  App app = App::Messages;
  std::string name;                   // a group's name; empty for a one-to-one chat
  std::vector<std::string> members;   // person keys, the user not included
  std::vector<std::string> preamble;  // WhatsApp notices written before the first message
  std::vector<Exchange> exchanges;
};

struct Script {
  std::string my_name;  // the user's name as WhatsApp exports write it
  std::vector<Person> people;
  std::vector<Conversation> conversations;

  // The person with this key. Throws std::out_of_range for an unknown key.
  const Person& person(const std::string& key) const;
};

// The demo's whole cast and conversations. Never fails.
const Script& script();

// A message placed in time with its text filled in.
struct Message {
  std::size_t conversation = 0;  // index into Script::conversations
  std::string from;              // a person's key, or ME
  std::string text;
  util::Instant sent_at;               // shown in the zone the script was rendered for
  std::optional<util::Instant> meant;  // the day (and time, when `timed`) the text names
  bool timed = false;
  int reaction = 0;
};

// Every message of the script placed relative to `now` in `zone`, oldest first; each exchange ends at
// least a minute before `now`. Throws PhrasingError when a line's day cannot be phrased (a fault of
// the script).
std::vector<Message> render(const Script& script, const util::Instant& now, const util::Zone& zone);

}  // namespace ferrowin::demo
