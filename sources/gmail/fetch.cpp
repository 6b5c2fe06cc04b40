#include "sources/gmail/fetch.hpp"

#include "sources/gmail/message.hpp"
#include "util/json_text.hpp"

namespace ferrowin::sources::gmail {

namespace {

using accounts::AuthError;

// How a failed message request counts: Google answered and refused (skip it, try again on a later
// read), Google answered with something that is not a message or too large to take (it will say the
// same next time), or no answer came at all.
enum class Failure { Refused, Unreadable, NoAnswer };

Failure failure_of(const AuthError& error) {
  if (error.too_large) return Failure::Unreadable;
  if (!error.status) return Failure::NoAnswer;
  return *error.status >= 200 && *error.status < 300 ? Failure::Unreadable : Failure::Refused;
}

}  // namespace

std::vector<std::string> list_ids(const accounts::GoogleAuth& google, std::string_view token, int days) {
  const std::string url = google.endpoint(list_path());
  Listing listing;
  std::optional<std::string> page;
  do {
    const auto answer = google.call("GET", url, token, std::nullopt, list_params(days, page));
    page = listing.take_parsed_page(answer);
  } while (page);
  return listing.ids();
}

ReadTally read(const accounts::GoogleAuth& google, std::string_view token, std::string_view me, int days,
               const FreshTest& fresh, const core::SignalSink& sink, const util::Zone& zone) {
  ReadTally tally;
  const std::vector<std::string> ids = list_ids(google, token, days);
  tally.listed = ids.size();
  int without_answer = 0;
  for (const std::string& id : ids_to_fetch(ids, me, fresh)) {
    ++tally.fetched;
    nlohmann::json resource;
    try {
      resource = google.call("GET", google.endpoint(message_path(id)), token, std::nullopt, message_params());
      without_answer = 0;
    } catch (const AuthError& error) {
      switch (failure_of(error)) {
        case Failure::Unreadable:
          without_answer = 0;
          tally.passed_over.push_back(guid(me, id));
          continue;
        case Failure::Refused:
          without_answer = 0;
          ++tally.refused;
          continue;
        case Failure::NoAnswer:
          // One message without an answer is skipped; several in a row mean Google is out of reach,
          // and waiting out every remaining fetch would only hold the pass.
          if (++without_answer >= FAILED_FETCHES_IN_A_ROW) throw;
          ++tally.refused;
          continue;
      }
    }
    const AttachmentFetch attachment = [&](const std::string& attachment_id) -> std::optional<std::string> {
      try {
        const auto answer = google.call("GET", google.endpoint(attachment_path(id, attachment_id)), token);
        return util::member_text(answer, "data");
      } catch (const AuthError&) {
        return std::nullopt;
      }
    };
    MessageRead read = read_resource(resource, me, attachment, zone);
    resource = nlohmann::json();  // a large message is let go before the next one is fetched
    if (!read.signal) {
      tally.passed_over.push_back(guid(me, id));
      continue;
    }
    ++tally.kept;
    sink(std::move(*read.signal));
  }
  return tally;
}

}  // namespace ferrowin::sources::gmail
