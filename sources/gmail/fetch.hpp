#pragma once

// Reading one mailbox over the Gmail API: the listing of recent message ids, then each message worth
// fetching, read into a Signal. Every request goes through Google's authenticated call.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/google_auth.hpp"
#include "core/signal.hpp"
#include "sources/gmail/listing.hpp"
#include "util/time.hpp"

namespace ferrowin::sources::gmail {

// Fetches that fail without an answer from Google (unreachable, timed out, an answer past the size
// cap) in a row after which a read gives up and lets the failure through.
inline constexpr int FAILED_FETCHES_IN_A_ROW = 3;

// The ids of the inbox's person-to-person mail of the last `days` days (at least 1), newest first: one
// request per page of PAGE_SIZE ids, following nextPageToken until there is none or LIST_CAP ids are
// gathered. Throws accounts::AuthError when Google refuses or cannot be reached, GmailError when an
// answer is not a message list.
std::vector<std::string> list_ids(const accounts::GoogleAuth& google, std::string_view token, int days);

// What became of the messages a read fetched.
struct ReadTally {
  std::size_t listed = 0;   // ids the listing gave
  std::size_t fetched = 0;  // message requests made
  std::size_t kept = 0;     // Signals handed on
  std::size_t refused = 0;  // fetches Google refused or that failed; tried again on a later read
  // Messages fetched and read that give no Signal, now or on any later read (bulk, robot senders,
  // neither subject nor body, no date, not a message resource): their guids, so a caller can record
  // them as collected and never fetch them again.
  std::vector<std::string> passed_over;
};

// Reads the mailbox `me` (its address as connected): lists the ids of the last `days` days, keeps
// those whose guid `fresh` returns (all when `fresh` is empty), fetches at most FETCH_LIMIT of them one
// by one in listing order and hands each message that gives a Signal to `sink`. An invitation held in
// an attachment is fetched too; a refused attachment leaves the invitation empty. A fetch Google
// refuses is skipped. Invitation times without "Z" are read in `zone`. Throws what list_ids throws,
// what `fresh` and `sink` throw, and accounts::AuthError once FAILED_FETCHES_IN_A_ROW fetches in a row
// got no answer.
ReadTally read(const accounts::GoogleAuth& google, std::string_view token, std::string_view me, int days,
               const FreshTest& fresh, const core::SignalSink& sink,
               const util::Zone& zone = util::Zone::machine());

}  // namespace ferrowin::sources::gmail
