/*
 * Builds the request targets for Gmail's message list, single messages and attachments, and picks
 * which messages are fetched in full. A listing starts with list_params without a token; each
 * answer goes through Listing, which gathers ids and hands back the token for the next call until
 * it returns nothing. The gathered ids then go to ids_to_fetch, which turns them into guids, asks
 * the caller's test which are new and keeps those up to FETCH_LIMIT.
 */
#include "sources/gmail/listing.hpp"

#include <algorithm>
#include <unordered_set>

#include "util/json_text.hpp"

namespace ferrowin::sources::gmail {

namespace {

// Ids come from the server and go into request paths: anything but the unreserved characters is
// escaped, so no id can add a path step, a query or a fragment.
std::string path_segment(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and the shift below would
    // index outside HEX. As unsigned, "/" (0x2F) becomes "%2F".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    }
  }
  // "." and ".." would still name a step of the path.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

}  // namespace

std::string search_query(int days) {
  // Zero or a negative count of days becomes 1, so the search reads "newer_than:1d".
  return "newer_than:" + std::to_string(std::max(days, 1)) +
         "d in:inbox -in:chats -in:spam -in:trash -category:promotions -category:social -category:forums "
         "-category:updates";
}

std::string list_path() {
  return std::string(API_BASE) + "/messages";
}

QueryParams list_params(int days, const std::optional<std::string>& page_token) {
  QueryParams params{{"q", search_query(days)}, {"maxResults", std::to_string(PAGE_SIZE)}};
  if (page_token) params.emplace_back("pageToken", *page_token);
  return params;
}

std::string message_path(std::string_view message_id) {
  return list_path() + "/" + path_segment(message_id);
}

QueryParams message_params() {
  return {{"format", "full"}};
}

std::string attachment_path(std::string_view message_id, std::string_view attachment_id) {
  return message_path(message_id) + "/attachments/" + path_segment(attachment_id);
}

std::optional<std::string> attachment_data(std::string_view answer_json) {
  return util::member_text(util::parse_json(answer_json), "data");
}

std::optional<std::string> Listing::take_page(std::string_view page_json) {
  return take_parsed_page(util::parse_json(page_json));
}

std::optional<std::string> Listing::take_parsed_page(const nlohmann::json& page) {
  if (!page.is_object()) throw GmailError("Gmail's list of messages could not be read.");
  std::size_t added = 0;
  if (const auto* messages = util::member_array(page, "messages")) {
    for (const auto& entry : *messages) {
      // An entry without a usable id is skipped and not counted in `added`, so a page made up of
      // such entries ends the listing too.
      auto id = util::text_or_number(util::member(entry, "id"));
      if (!id || id->empty()) continue;
      ids_.push_back(std::move(*id));
      ++added;
    }
  }
  auto token = util::member_text(page, "nextPageToken");
  // The cap is tested after the whole page is stored, so ids_ may end above LIST_CAP: 1,900 ids
  // followed by a page of 500 gives 2,400, all kept.
  if (!token || token->empty() || added == 0 || ids_.size() >= LIST_CAP) return std::nullopt;
  return token;
}

std::string guid(std::string_view mailbox, std::string_view message_id) {
  std::string out = "gm:";
  out.append(mailbox);
  out += ':';
  out.append(message_id);
  return out;
}

std::vector<std::string> ids_to_fetch(const std::vector<std::string>& ids, std::string_view mailbox,
                                      const FreshTest& fresh) {
  if (!fresh)
    return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), FETCH_LIMIT))};
  std::vector<std::string> out;
  std::vector<std::string> guids;
  guids.reserve(ids.size());
  // guids[i] belongs to ids[i]; the loop below relies on this to get from a guid back to its id.
  for (const auto& id : ids) guids.push_back(guid(mailbox, id));
  const auto unseen = fresh(guids);
  const std::unordered_set<std::string> keep(unseen.begin(), unseen.end());
  // The limit counts ids kept, not ids looked at, so messages already collected at the front of
  // the listing take no room from new ones further down.
  for (std::size_t i = 0; i < ids.size() && out.size() < FETCH_LIMIT; ++i) {
    if (keep.contains(guids[i])) out.push_back(ids[i]);
  }
  return out;
}

}  // namespace ferrowin::sources::gmail
