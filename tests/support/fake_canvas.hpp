#pragma once

// A Canvas host on 127.0.0.1 serving a student's calendar feed the way Canvas does (text/calendar, CRLF
// lines folded at 75 octets, escaped text, assignments among appointments and course events), and the
// hostile feeds a reader must survive: one far too large, one that never finishes, error statuses.
// Every request is recorded with its headers.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin::testing {

// One event of a feed.
struct FeedEvent {
  std::string uid{};      // "event-assignment-123" for an assignment
  std::string summary{};  // "Essay 2 [ENGL 101 Writing]", escaped and folded when written
  std::string dtstart{};  // the value: "20260115T235900Z", "20260115T170000" or "20260115" (with all_day)
  bool all_day = false;   // written as DTSTART;VALUE=DATE
  std::string url{};      // empty for none
  std::string dtstamp = "20260101T120000Z";  // empty for none
  std::string description{};
};

// A feed's text as Canvas writes it: a VCALENDAR with the events in order, CRLF line ends, long lines
// folded with a leading space, commas, semicolons, backslashes and line feeds escaped.
std::string canvas_feed(const std::vector<FeedEvent>& events);

// A Canvas assignment event's URL on `host` (a calendar-grid address naming the course and assignment).
std::string canvas_assignment_url(const std::string& host, int course, int assignment);

class FakeCanvas {
 public:
  enum class Mode {
    serve,       // the feed text as set
    huge,        // 50 MB of events, sent as fast as the reader takes them
    never_ends,  // a start, then a line every second for as long as the reader waits
    status,      // the HTTP status set with set_status and a short page
  };

  // Serving on an ephemeral loopback port at once, with an empty calendar.
  FakeCanvas();
  ~FakeCanvas();
  FakeCanvas(const FakeCanvas&) = delete;
  FakeCanvas& operator=(const FakeCanvas&) = delete;

  // The feed's address with its secret token: "http://127.0.0.1:<port>/feeds/calendars/user_<token>.ics".
  // Any other path answers 404.
  std::string feed_url() const;
  // The token in the address, which must never appear anywhere else.
  const std::string& token() const { return token_; }
  int port() const { return port_; }

  void set_feed(std::string text);
  void set_mode(Mode mode);
  void set_status(int status);

  // Feed requests so far, and the User-Agent of the last one.
  std::size_t requests() const;
  std::string last_user_agent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
  int port_ = 0;
};

}  // namespace ferrowin::testing
