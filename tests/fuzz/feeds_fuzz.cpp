// Mail and course feeds come from servers: any message resource, part data, body text or feed text
// must read without crashing, hanging or throwing (but CanvasError for a feed), and everything handed
// on must be valid UTF-8 within its limits.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/generators/mail_builder.hpp"
#include "sources/canvas/feed.hpp"
#include "sources/gmail/message.hpp"
#include "sources/gmail/text.hpp"
#include "util/text.hpp"

namespace {

using namespace ferrowin;

void check_text(std::string_view text, std::size_t max_chars = std::string::npos) {
  if (!util::is_valid_utf8(text) || util::code_points(text) > max_chars) std::abort();
}

void check_mail(const sources::gmail::MessageRead& read) {
  if (read.signal.has_value() != (read.dropped == sources::gmail::Dropped::None)) std::abort();
  if (!read.signal) return;
  const core::Signal& s = *read.signal;
  if (s.body.empty() || s.body.size() > core::MAX_BODY_BYTES || !s.guid.starts_with("gm:me@example.com:"))
    std::abort();
  check_text(s.body);
  check_text(s.summary, sources::gmail::SUMMARY_CHARS);
  if (s.sender) check_text(*s.sender);
  if (s.thread_name) check_text(*s.thread_name);
}

// The input as the data of a plain part, an HTML part and an invitation, behind a bulk header.
std::string as_message(std::string_view bytes) {
  using namespace ferrowin::bench;
  const auto payload =
      multipart("multipart/mixed",
                {multipart("multipart/alternative", {leaf("text/html", bytes), leaf("text/plain", bytes)}),
                 leaf("text/calendar", bytes), attachment("text/calendar", "a1")});
  return mail("m1", {{"From", std::string(bytes.substr(0, 40))}, {"Subject", "s"}, {"List-Id", "x"}}, payload)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void fuzz_feed(std::string_view text) {
  try {
    for (const auto& a : sources::canvas::parse(text, util::Instant(), util::Zone::utc())) {
      if (!a.signal.stated_due || a.signal.body.empty()) std::abort();
      check_text(a.signal.body);
      check_text(a.course);
      check_text(a.link);
    }
  } catch (const sources::canvas::CanvasError& e) {
    check_text(e.what());
  }
  const auto [title, label] = sources::canvas::course_of(text);
  check_text(sources::canvas::short_code(label));
  const std::string shown = sources::canvas::redact_feed_url(text);
  check_text(shown);
  if (shown.find_first_of("?#@") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto zone = util::Zone::utc();
  const sources::gmail::AttachmentFetch fetch = [&](const std::string&) { return std::string(rest); };
  // The first byte picks what the rest is.
  switch (data[0] % 4) {
    case 0:
      check_mail(sources::gmail::read_message(rest, "me@example.com", fetch, zone));
      break;
    case 1:
      check_mail(sources::gmail::read_message(as_message(rest), "me@example.com", fetch, zone));
      break;
    case 2:
      check_text(sources::gmail::clean(rest), sources::gmail::BODY_LIMIT);
      check_text(sources::gmail::summarise(rest, rest.substr(0, 30)), sources::gmail::SUMMARY_CHARS);
      sources::gmail::meeting_start(rest, zone);
      break;
    default:
      fuzz_feed(rest);
      break;
  }
  return 0;
}
