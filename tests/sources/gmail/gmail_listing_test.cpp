// What a mailbox read asks Gmail for: the search, the pages of ids, the request targets and the
// messages worth fetching.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sources/gmail/listing.hpp"

namespace ferrowin::sources::gmail {
namespace {

using nlohmann::json;

// Builds a listing page with ids from first to first + count - 1. Without next the token key is
// left out, while an empty string writes an empty token, a case tested separately.
std::string page(int first, int count, std::optional<std::string> next) {
  json messages = json::array();
  for (int i = first; i < first + count; ++i)
    messages.push_back({{"id", "id" + std::to_string(i)}, {"threadId", "t"}});
  json p = {{"messages", messages}, {"resultSizeEstimate", count}};
  if (next) p["nextPageToken"] = *next;
  return p.dump();
}

TEST(GmailListing, SearchesTheInboxForAtLeastOneDay) {
  EXPECT_EQ(search_query(30),
            "newer_than:30d in:inbox -in:chats -in:spam -in:trash -category:promotions -category:social "
            "-category:forums -category:updates");
  // Zero and negative windows are both raised to one day.
  EXPECT_TRUE(search_query(0).starts_with("newer_than:1d "));
  EXPECT_TRUE(search_query(-5).starts_with("newer_than:1d "));
  EXPECT_EQ(list_params(7), (QueryParams{{"q", search_query(7)}, {"maxResults", "500"}}));
  // The page token is added as the last parameter, and a first request has none.
  EXPECT_EQ(list_params(7, "tok").back(), (std::pair<std::string, std::string>{"pageToken", "tok"}));
}

TEST(GmailListing, StopsAtTheCapWithoutAFifthRequest) {
  Listing listing;
  EXPECT_EQ(listing.take_page(page(0, 500, "p2")), "p2");
  EXPECT_EQ(listing.take_page(page(500, 500, "p3")), "p3");
  EXPECT_EQ(listing.take_page(page(1000, 500, "p4")), "p4");
  // The page offers "p5", but 4 × 500 ids have reached the cap, so no token is returned and the
  // caller has nothing to ask for.
  EXPECT_EQ(listing.take_page(page(1500, 500, "p5")), std::nullopt);
  ASSERT_EQ(listing.ids().size(), 2000U);
  EXPECT_EQ(listing.ids().front(), "id0");
  EXPECT_EQ(listing.ids().back(), "id1999");
}

TEST(GmailListing, EndsOnTheLastPageOrAnEmptyOne) {
  Listing last;
  EXPECT_EQ(last.take_page(page(0, 3, std::nullopt)), std::nullopt);
  EXPECT_EQ(last.ids().size(), 3U);
  Listing empty_token;
  // An empty token means the same as none; following it would ask for the first page again.
  EXPECT_EQ(empty_token.take_page(page(0, 3, "")), std::nullopt);
  // A server that keeps sending pages without ids cannot keep the read going.
  Listing empty_pages;
  EXPECT_EQ(empty_pages.take_page(R"({"nextPageToken": "again", "resultSizeEstimate": 0})"), std::nullopt);
  EXPECT_TRUE(empty_pages.ids().empty());
  Listing odd_entries;
  // An entry without an id, one that is not an object and one with an empty id are skipped one by
  // one, and the good entry after them is still taken.
  EXPECT_EQ(odd_entries.take_page(R"({"messages": [{"threadId": "t"}, 7, {"id": ""}, {"id": "a"}]})"),
            std::nullopt);
  EXPECT_EQ(odd_entries.ids(), std::vector<std::string>{"a"});
}

TEST(GmailListing, AnAnswerThatIsNotAListIsAnError) {
  // Valid JSON is not enough: an array or a plain string fails just as cut-off text does.
  for (const char* answer : {"", "<html>503</html>", "[]", "{\"messages\": [", "\"text\""}) {
    Listing listing;
    EXPECT_THROW(listing.take_page(answer), GmailError) << answer;
  }
}

TEST(GmailListing, FetchesOnlyFreshMessagesInListingOrderUpToTheLimit) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back("id" + std::to_string(i));
  EXPECT_EQ(guid("me@example.com", "id7"), "gm:me@example.com:id7");

  std::vector<std::string> asked;
  const FreshTest fresh = [&](const std::vector<std::string>& guids) {
    asked = guids;
    // Unseen: every third message, answered out of order.
    std::vector<std::string> unseen;
    // Counts down with the test before the decrement, since an unsigned i can never be below zero.
    // The unseen guids are thus returned last to first.
    for (std::size_t i = guids.size(); i-- > 0;) {
      if (i % 3 == 0) unseen.push_back(guids[i]);
    }
    return unseen;
  };
  const auto picked = ids_to_fetch(ids, "me@example.com", fresh);
  ASSERT_EQ(asked.size(), 1000U);
  EXPECT_EQ(asked[5], "gm:me@example.com:id5");
  // The multiples of three from 0 to 999 number 334, which is under the limit. They come back in
  // listing order although the answer was reversed.
  ASSERT_EQ(picked.size(), 334U);
  EXPECT_EQ(picked[0], "id0");
  EXPECT_EQ(picked[1], "id3");
  EXPECT_EQ(picked.back(), "id999");

  // Without a fresh test the first 400 ids are taken, id0 to id399.
  const auto all = ids_to_fetch(ids, "me@example.com", {});
  ASSERT_EQ(all.size(), FETCH_LIMIT);
  EXPECT_EQ(all.back(), "id399");
  EXPECT_TRUE(
      ids_to_fetch(ids, "me@example.com", [](const auto&) { return std::vector<std::string>{}; }).empty());
}

TEST(GmailListing, IdsCannotStepOutOfTheirPlaceInAPath) {
  EXPECT_EQ(message_path("18c2f0a1b2"), "/gmail/v1/users/me/messages/18c2f0a1b2");
  EXPECT_EQ(message_params(), (QueryParams{{"format", "full"}}));
  // Slashes, "?", "=" and "#" are escaped, so the id stays a single path segment and cannot start
  // a query.
  EXPECT_EQ(message_path("../../drafts?x=1#y"), "/gmail/v1/users/me/messages/..%2F..%2Fdrafts%3Fx%3D1%23y");
  // Dots are normally left alone, but a segment that is just ".." would mean the parent folder, so
  // here they are escaped too.
  EXPECT_EQ(message_path(".."), "/gmail/v1/users/me/messages/%2E%2E");
  EXPECT_EQ(attachment_path("m1", "ANGjdJ_8-x/y"),
            "/gmail/v1/users/me/messages/m1/attachments/ANGjdJ_8-x%2Fy");
  // The data is returned still encoded. A missing field or an answer that is not JSON gives no
  // value instead of an exception.
  EXPECT_EQ(attachment_data(R"({"size": 5, "data": "SGVsbG8"})"), "SGVsbG8");
  EXPECT_EQ(attachment_data(R"({"size": 5})"), std::nullopt);
  EXPECT_EQ(attachment_data("not json"), std::nullopt);
}

}  // namespace
}  // namespace ferrowin::sources::gmail
