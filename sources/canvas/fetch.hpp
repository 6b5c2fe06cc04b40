#pragma once

// Fetching the course feed. Its address is a bearer secret: what this says when the feed cannot be
// had names it only in redact_feed_url's form, never with the transport's own words, which may quote it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "sources/canvas/feed.hpp"
#include "util/time.hpp"

namespace ferrowin::sources::canvas {

// The most of a feed taken: 8 MiB. A student's feed of every course holds a few thousand events of
// under a kilobyte each; anything larger is not a course calendar.
inline constexpr std::size_t MAX_FEED_BYTES = std::size_t{8} << 20;

// Fetches the feed with one GET (User-Agent USER_AGENT, redirects followed, at most `limit` for the
// whole exchange) and parses it as `parse` does, the body read as UTF-8 with undecodable bytes
// replaced. Throws CanvasError when the address is not http(s), the feed cannot be reached, does not
// finish within `limit`, is larger than MAX_FEED_BYTES, answers with an HTTP error status, or holds
// an unreadable date; the message names the feed only by redact_feed_url.
std::vector<Assignment> read(std::string_view feed_url, std::optional<util::Instant> now = std::nullopt,
                             const std::optional<util::Zone>& tz = std::nullopt,
                             std::chrono::milliseconds limit = TIMEOUT);

}  // namespace ferrowin::sources::canvas
