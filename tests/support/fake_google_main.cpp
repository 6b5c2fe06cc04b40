// ferrowin-fake-google: the fake Google as a program, for tests that are not C++.
//
//   ferrowin-fake-google [--client ID SECRET]... [--account EMAIL]
//
// Prints one JSON line {"port": N, "base": "http://127.0.0.1:N", "control": "http://127.0.0.1:M"} once it
// serves, then serves until its standard input closes or it is told to stop (SIGTERM, SIGINT). GET
// /_fake/state on it answers what it has seen and handed out; the control address puts calendars and
// events in place and reads them back (tests/support/fake_google_control.cpp).

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/fake_google_control.hpp"
#include "tests/support/fake_google_tasks.hpp"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit the mask

  ferrowin::testing::FakeGoogle google;
  ferrowin::testing::FakeTasks tasks(google);
  ferrowin::testing::FakeCalendar calendar(google);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--client" && i + 2 < argc) {
      google.add_client(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--account" && i + 1 < argc) {
      google.set_account(argv[++i]);
    } else {
      std::cerr << "usage: ferrowin-fake-google [--client ID SECRET]... [--account EMAIL]\n";
      return 2;
    }
  }
  ferrowin::testing::FakeGoogleControl control(calendar, tasks);
  std::cout << nlohmann::json{{"port", google.port()},
                              {"base", google.base()},
                              {"control", "http://127.0.0.1:" + std::to_string(control.port())}}
                   .dump()
            << std::endl;

  // Standard input closing ends the run as a signal does: a test that dies takes the fake with it.
  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
