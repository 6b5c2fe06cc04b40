#pragma once

// One linked Google account on the fake Google, for tests of the calendar and task writers: a client,
// a grant for the account and a fresh access token, with Google's address pointing at the fake.

#include <string>
#include <vector>

#include "calendar/google_api.hpp"
#include "tests/support/fake_google.hpp"

namespace ferrowin::testing {

inline const std::vector<std::string> ALL_GOOGLE_SCOPES{
    "https://www.googleapis.com/auth/gmail.readonly", "https://www.googleapis.com/auth/calendar.events",
    "https://www.googleapis.com/auth/tasks",
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly"};

// Access to `email`'s account on `google` (the client "client"/"secret" is registered for it).
inline calendar::GoogleAccess google_access(
    FakeGoogle& google, const std::string& email = std::string(FakeGoogle::DEFAULT_ACCOUNT)) {
  google.add_client("client", "secret");
  const std::string refresh = google.grant("client", email, ALL_GOOGLE_SCOPES);
  return calendar::GoogleAccess{accounts::GoogleAuth(google.base()),
                                google.access_token_for(refresh).value()};
}

}  // namespace ferrowin::testing
