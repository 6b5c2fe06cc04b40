/*
 * Fetches a calendar feed over HTTP and hands its body to parse(), which makes the assignments.
 * The address is a secret, so its redacted form is made before the request, and the messages built
 * here show that form or no address at all. A transport failure or a status outside 200 to 299
 * becomes a CanvasError; what parse() throws passes through unchanged.
 */
#include "sources/canvas/fetch.hpp"

#include <string>

#include "util/http_client.hpp"

namespace ferrowin::sources::canvas {

namespace {

// Rounds up, so a positive limit under a second is not told as 0: 1 ms gives 1000 / 1000, "1
// second", and 1500 ms gives 2499 / 1000, "2 seconds".
std::string whole_seconds(std::chrono::milliseconds limit) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999));
  return std::to_string(seconds.count()) + (seconds.count() == 1 ? " second" : " seconds");
}

// The transport's own reason is never passed on: libcurl's words may quote the address.
CanvasError transport_error(const util::HttpError& error, const std::string& shown,
                            std::chrono::milliseconds limit) {
  switch (error.kind()) {
    case util::HttpError::Kind::timed_out:
      return CanvasError("The Canvas feed (" + shown + ") did not finish answering within " +
                         whole_seconds(limit) + ".");
    case util::HttpError::Kind::too_large:
      // The shift divides by 1,048,576 and drops any remainder, so the limit is told in whole
      // megabytes.
      return CanvasError("The Canvas feed (" + shown + ") is larger than " +
                         std::to_string(MAX_FEED_BYTES >> 20) +
                         " MB, far more than a course calendar holds.");
    case util::HttpError::Kind::refused_request:
      return CanvasError(
          "The canvas_feed address in config.toml is not a web address; it should begin with https://.");
    case util::HttpError::Kind::insecure_redirect:
      return CanvasError("The Canvas feed (" + shown +
                         ") sent it on to an address without https, so it was not followed.");
    case util::HttpError::Kind::unreachable:
      break;
  }
  return CanvasError("The Canvas feed (" + shown + ") could not be reached.");
}

}  // namespace

std::vector<Assignment> read(std::string_view feed_url, std::optional<util::Instant> now,
                             const std::optional<util::Zone>& tz, std::chrono::milliseconds limit) {
  const std::string shown = redact_feed_url(feed_url);
  util::HttpRequest request;
  request.url = std::string(feed_url);
  request.headers = {{"User-Agent", std::string(USER_AGENT)}, {"Accept", "text/calendar, */*"}};
  request.timeout = limit;
  // Connecting may not outlast the whole request: a limit below the client's own connect time
  // lowers it, a longer one leaves it as it was.
  request.connect_timeout = std::min<std::chrono::milliseconds>(request.connect_timeout, limit);
  request.max_answer_bytes = MAX_FEED_BYTES;
  request.follow_redirects = true;
  util::HttpResponse answer;
  try {
    answer = util::http_request(request);
  } catch (const util::HttpError& error) {
    throw transport_error(error, shown, limit);
  }
  if (answer.status < 200 || answer.status >= 300) {
    throw CanvasError("The Canvas feed (" + shown + ") answered with HTTP status " +
                      std::to_string(answer.status) +
                      (answer.status == 401 || answer.status == 403 || answer.status == 404
                           ? "; copy the address again from Calendar → Calendar Feed in Canvas."
                           : "."));
  }
  return parse(answer.body, now, tz);
}

}  // namespace ferrowin::sources::canvas
