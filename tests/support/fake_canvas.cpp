/*
 * Builds iCalendar text and serves it over HTTP on a loopback port from a background thread,
 * either properly or in one of several awkward ways a test selects. Each feed request goes through
 * Impl::answer, which notes the request and copies the mode under the mutex, then builds a reply
 * to suit. The setters change the same guarded state, so a test can switch behaviour while the
 * server runs. Streamed bodies outlive the call to answer and check the stopping flag between
 * writes, which the destructor raises before it stops the server and joins the thread.
 */
#include "tests/support/fake_canvas.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

namespace ferrowin::testing {

namespace {

// 50 shifted by 20 is 52,428,800 bytes. The total is tested after each block, so the body ends
// slightly above this figure.
constexpr std::size_t HUGE_BYTES = std::size_t{50} << 20;

// Must run before folding, since the added backslashes count towards the line length. "Essay 2,
// draft" becomes "Essay 2\, draft".
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ';':
        out += "\\;";
        break;
      case ',':
        out += "\\,";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One content line, folded after 75 octets (never inside a UTF-8 sequence), CRLF at the end.
std::string folded(const std::string& line) {
  std::string out;
  std::size_t taken = 0;
  std::size_t room = 75;
  // A line of exactly 75 octets stays whole. One of 160 plain ASCII octets is split into 75, 74
  // and 11.
  while (line.size() - taken > room) {
    // line[cut] would open the next piece, and it exists because more than `room` octets remain.
    // The loop below steps back while that octet is a UTF-8 continuation byte, so a two-byte
    // letter across octets 75 and 76 moves whole to the next line.
    std::size_t cut = taken + room;
    while (cut > taken && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
    out += line.substr(taken, cut - taken) + "\r\n ";
    taken = cut;
    room = 74;  // the leading space counts
  }
  return out + line.substr(taken) + "\r\n";
}

std::string event_text(const FeedEvent& e) {
  std::string out = "BEGIN:VEVENT\r\n";
  // The end repeats the start, so each event has no length of its own, and both must use the same
  // date or date-time form.
  if (e.all_day) {
    out += folded("DTEND;VALUE=DATE:" + e.dtstart);
  } else {
    out += folded("DTEND:" + e.dtstart);
  }
  if (!e.dtstamp.empty()) out += folded("DTSTAMP:" + e.dtstamp);
  out += folded(std::string(e.all_day ? "DTSTART;VALUE=DATE:" : "DTSTART:") + e.dtstart);
  out += "CLASS:PUBLIC\r\n";
  out += folded("DESCRIPTION:" + escaped(e.description));
  out += "LOCATION:\r\nSEQUENCE:0\r\n";
  out += folded("SUMMARY:" + escaped(e.summary));
  out += folded("UID:" + e.uid);
  if (!e.url.empty()) out += folded("URL;VALUE=URI:" + e.url);
  out += "END:VEVENT\r\n";
  return out;
}

// Sent without passing through escaped or folded, so its comma is already escaped and its lines
// must stay within 75 octets. The closing END:VCALENDAR is left to whoever sends the body.
constexpr std::string_view HEAD =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:icalendar-ruby\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n"
    "X-WR-CALNAME:Ada Lovelace Calendar (Canvas)\r\nX-WR-CALDESC:Calendar events for the user\\, Ada "
    "Lovelace\r\n";

// Two digits come from each byte, high half first, so the 20 bytes asked for by the constructor
// give 40 digits.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : buffer) {
    out += HEX[b >> 4u];
    out += HEX[b & 15u];
  }
  return out;
}

}  // namespace

std::string canvas_feed(const std::vector<FeedEvent>& events) {
  std::string out(HEAD);
  for (const FeedEvent& e : events) out += event_text(e);
  return out + "END:VCALENDAR\r\n";
}

// Only the host, course and assignment vary; month and year are fixed and do not follow the
// event's date.
std::string canvas_assignment_url(const std::string& host, int course, int assignment) {
  return "https://" + host + "/calendar?include_contexts=course_" + std::to_string(course) +
         "&month=01&year=2026#assignment_" + std::to_string(assignment);
}

struct FakeCanvas::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::string feed = canvas_feed({});
  Mode mode = Mode::serve;
  // Used if a test selects Mode::status through set_mode without ever calling set_status.
  int status = 500;
  std::size_t requests = 0;
  std::string user_agent;

  void answer(const httplib::Request& req, httplib::Response& res);
  // Waits `wait` unless the fake is stopping; whether it is.
  bool stopped_within(std::chrono::milliseconds wait) {
    // The lock is released while waiting, so setters and other requests can go on. The flag is
    // tested before any waiting, so a zero wait simply reads it and an earlier notification is not
    // missed.
    std::unique_lock lock(mutex);
    return stopping_cv.wait_for(lock, wait, [this] { return stopping; });
  }
};

void FakeCanvas::Impl::answer(const httplib::Request& req, httplib::Response& res) {
  // The mode is copied and the lock dropped before the switch, because some branches take this
  // non-recursive mutex again.
  Mode now;
  {
    std::lock_guard lock(mutex);
    ++requests;
    user_agent = req.get_header_value("User-Agent");
    now = mode;
  }
  switch (now) {
    case Mode::serve: {
      std::lock_guard lock(mutex);
      if (feed.size() < (std::size_t{1} << 20)) {
        res.set_content(feed, "text/calendar; charset=utf-8");
        return;
      }
      // A long feed goes as it is (a body of known length is never compressed): compressing megabytes
      // would measure the compressor, not the reader.
      auto body = std::make_shared<const std::string>(feed);
      // The provider runs after answer has returned and the lock is gone. Its shared pointer keeps
      // this copy of the feed alive, so a set_feed in the meantime affects only later replies.
      res.set_content_provider(body->size(), "text/calendar; charset=utf-8",
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset,
                                                   std::min(length, body->size() - offset));
                               });
      return;
    }
    case Mode::status: {
      std::lock_guard lock(mutex);
      res.status = status;
      res.set_content("<html><body>The page you were looking for doesn't exist.</body></html>", "text/html");
      return;
    }
    case Mode::huge: {
      // One megabyte of events, sent over and over.
      static const std::string block = [] {
        std::string out;
        // Built once, on the first request in this mode. The uids are distinct inside the block
        // but repeat with each copy of it.
        for (int i = 0; out.size() < (std::size_t{1} << 20); ++i) {
          out += event_text({.uid = "event-assignment-" + std::to_string(i),
                             .summary = "Reading response [HIST 210 Modern Europe]",
                             .dtstart = "20260301T235900Z"});
        }
        return out;
      }();
      // Shared because the provider is called again and again after this function has ended. It
      // counts block bytes only, so zero marks the first call, when the header is due.
      auto sent = std::make_shared<std::size_t>(0);
      // Sent as it is: compressing 50 MB would measure the compressor, not the reader.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, sent](std::size_t, httplib::DataSink& sink) {
                                         if (*sent == 0 && !sink.write(HEAD.data(), HEAD.size()))
                                           return false;
                                         if (!sink.write(block.data(), block.size())) return false;
                                         *sent += block.size();
                                         if (*sent >= HUGE_BYTES) {
                                           sink.write("END:VCALENDAR\r\n", 15);
                                           sink.done();
                                         }
                                         // The zero wait only samples the flag, so sending is not
                                         // slowed, yet a stopping fake abandons the body.
                                         return !stopped_within(std::chrono::milliseconds(0));
                                       });
      return;
    }
    case Mode::never_ends: {
      // The offset is zero only before anything was sent, so the header goes out once. done() is
      // not called, which leaves the body open until the reader leaves or the fake stops.
      res.set_chunked_content_provider("text/calendar", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          if (!sink.write(HEAD.data(), HEAD.size())) return false;
        } else if (!sink.write("X-WAIT:1\r\n", 10)) {
          return false;
        }
        return !stopped_within(std::chrono::seconds(1));
      });
      return;
    }
  }
}

FakeCanvas::FakeCanvas() : impl_(std::make_unique<Impl>()), token_("7~" + random_hex(20)) {
  const std::string path = "/feeds/calendars/user_" + token_ + ".ics";
  impl_->server.Get(path,
                    [this](const httplib::Request& req, httplib::Response& res) { impl_->answer(req, res); });
  // Binding comes before the thread starts, so the port is known to feed_url as soon as the
  // constructor returns.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake Canvas could not bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCanvas::~FakeCanvas() {
  {
    // Set and announced before the server is stopped: a reply in never_ends mode would otherwise
    // keep writing, and the join would wait for it.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeCanvas::feed_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/feeds/calendars/user_" + token_ + ".ics";
}

void FakeCanvas::set_feed(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->feed = std::move(text);
}
void FakeCanvas::set_mode(Mode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->mode = mode;
}
// Both values change under one lock, so a request that finds the status mode also finds this
// status or a newer one.
void FakeCanvas::set_status(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->status = status;
  impl_->mode = Mode::status;
}
std::size_t FakeCanvas::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}
std::string FakeCanvas::last_user_agent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->user_agent;
}

}  // namespace ferrowin::testing
