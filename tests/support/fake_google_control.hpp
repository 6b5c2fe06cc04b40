#pragma once

// The fake Google's control address, for tests that drive the program ferrowin-fake-google from outside
// (the page tests): a second loopback server through which a test puts calendars and events in place as
// a person would in Google's own pages, reads back what the program under test wrote, and makes the
// Calendar API misbehave. It answers JSON; a malformed request gets 400 with {"error": ...}.

#include <memory>

#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/fake_google_tasks.hpp"

namespace ferrowin::testing {

class FakeGoogleControl {
 public:
  // Serves at once on an ephemeral loopback port. Throws std::runtime_error when no port can be bound.
  FakeGoogleControl(FakeCalendar& calendar, FakeTasks& tasks);
  ~FakeGoogleControl();
  FakeGoogleControl(const FakeGoogleControl&) = delete;
  FakeGoogleControl& operator=(const FakeGoogleControl&) = delete;

  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ferrowin::testing
