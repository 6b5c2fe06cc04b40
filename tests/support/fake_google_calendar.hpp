#pragma once

// Google Calendar in the fake Google: each account's calendar list and the events of its calendars,
// answered in the Calendar API's own resources and error bodies. Events are inserted (409 for an id
// that exists, deleted or not), read (404 when unknown, 410 once deleted), patched, moved between
// calendars, deleted and listed (timeMin/timeMax, recurring events expanded in their own time zone
// with singleEvents, orderBy startTime, maxResults with page tokens). A test changes events behind
// the program's back as a person would in Google's own pages. Requests are recorded by the FakeGoogle.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_api.hpp"

namespace ferrowin::testing {

class FakeCalendar {
 public:
  // Events per page unless maxResults says otherwise, and the most a page may hold.
  static constexpr std::size_t DEFAULT_PAGE = 250;
  static constexpr std::size_t MAX_PAGE = 2500;

  // Serves Calendar on `google` from now on. Each account has its main calendar, whose id is the
  // account's address ("primary" in paths).
  explicit FakeCalendar(FakeGoogle& google);
  // Ends any silent wait.
  ~FakeCalendar();
  FakeCalendar(const FakeCalendar&) = delete;
  FakeCalendar& operator=(const FakeCalendar&) = delete;

  // Adds a calendar to an account's list; `entry` members (summaryOverride, selected, hidden, deleted,
  // accessRole, backgroundColor, ...) are kept as given, with id, summary and accessRole "owner" added.
  void add_calendar(const std::string& id, const std::string& summary,
                    nlohmann::json entry = nlohmann::json::object(),
                    const std::string& account = std::string(FakeGoogle::DEFAULT_ACCOUNT));
  // Puts an event on a calendar ("primary" is the account's main one) as if made in Google's pages;
  // fills id, status, htmlLink and the stamps when missing. Returns its id.
  std::string put_event(const std::string& calendar, nlohmann::json event,
                        const std::string& account = std::string(FakeGoogle::DEFAULT_ACCOUNT));
  // Changes an event as a person would in Google (a JSON merge patch); false when there is no such event.
  bool change(const std::string& event_id, const nlohmann::json& patch);
  // Moves an event to another calendar of its account as a person would in Google (same id); false when
  // there is no such event or calendar.
  bool move(const std::string& event_id, const std::string& calendar,
            const std::string& account = std::string(FakeGoogle::DEFAULT_ACCOUNT));
  // Deletes an event as a person would in Google; later reads answer 410.
  bool remove(const std::string& event_id);

  // The event by id, whatever its calendar (deleted ones too, with status "cancelled").
  std::optional<nlohmann::json> event(const std::string& event_id) const;
  // The id of the calendar holding an event, empty when none does.
  std::string calendar_of(const std::string& event_id) const;
  // The events of a calendar (by its real id), deleted ones included, in the order they were made.
  std::vector<nlohmann::json> events(const std::string& calendar_id) const;

  // The calendar list answers 403 as it does when that grant is missing.
  void refuse_calendar_list(bool refuse);
  // Makes every Calendar request misbehave.
  void fail(FakeFault fault);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ferrowin::testing
