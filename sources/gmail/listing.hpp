#pragma once

// What a read of one mailbox asks Gmail for and how it decides what to fetch: the search, the request
// targets, the pages of message ids, the guids and the messages worth fetching in full.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::sources::gmail {

// The source key of every Gmail Signal.
inline constexpr std::string_view SOURCE = "gmail";
// Messages fetched in full per read.
inline constexpr std::size_t FETCH_LIMIT = 400;
// Ids asked for per listing request.
inline constexpr int PAGE_SIZE = 500;
// Listing stops once this many ids are gathered.
inline constexpr std::size_t LIST_CAP = 2000;
// The API's path for the signed-in user's mailbox.
inline constexpr std::string_view API_BASE = "/gmail/v1/users/me";

// Something Gmail answered that cannot be read as the answer asked for; the message is for the user.
class GmailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Query parameters as name and value, not yet escaped.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The search for the inbox's person-to-person mail of the last `days` days (at least 1).
std::string search_query(int days);

// The path of the message list.
std::string list_path();
// The query of one listing request: the search, the page size and, after the first page, its token.
QueryParams list_params(int days, const std::optional<std::string>& page_token = std::nullopt);
// The path of one message, its id escaped as one path segment.
std::string message_path(std::string_view message_id);
// The query of a message request: the full format.
QueryParams message_params();
// The path of one attachment of a message, both ids escaped as path segments.
std::string attachment_path(std::string_view message_id, std::string_view attachment_id);
// The data of an attachments answer (its `data` text); absent when the answer has none. Never throws.
std::optional<std::string> attachment_data(std::string_view answer_json);

// The ids of a listing, gathered page by page in Gmail's order (newest first).
class Listing {
 public:
  // Takes one page's answer and returns the token of the page to ask for next, or absent when the
  // listing is done: no further page, LIST_CAP ids gathered, or a page that brought no ids (so that a
  // server repeating empty pages cannot keep a read going). Throws GmailError when the answer is not
  // a message list.
  std::optional<std::string> take_page(std::string_view page_json);
  // The same for a page already parsed.
  std::optional<std::string> take_parsed_page(const nlohmann::json& page);
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
};

// The guid of a message: "gm:", the mailbox address as connected, ":" and Gmail's message id.
std::string guid(std::string_view mailbox, std::string_view message_id);

// Given candidate guids, the ones never collected before (in any order).
using FreshTest = std::function<std::vector<std::string>(const std::vector<std::string>& guids)>;

// The ids to fetch in full, in listing order: those whose guid `fresh` returns (every id when `fresh`
// is empty), at most FETCH_LIMIT of them. Throws what `fresh` throws.
std::vector<std::string> ids_to_fetch(const std::vector<std::string>& ids, std::string_view mailbox,
                                      const FreshTest& fresh);

}  // namespace ferrowin::sources::gmail
