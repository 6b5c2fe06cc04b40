#pragma once

// What the fake's Google APIs (Calendar, Tasks) share: reading a request's query, Google's error
// answers, and the ways a test can make an API misbehave.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_google.hpp"

namespace ferrowin::testing {

// How an API answers every request while set.
enum class FakeFault {
  none,
  server_error,  // 500 with Google's error body
  malformed,     // 200 with text that is not JSON
  huge,          // 200 with a 20 MB JSON answer
  silent,        // never answers (until the fault is cleared or the API goes away)
};

// A fault a test sets and a request thread obeys. Safe to use from any thread.
class FaultSwitch {
 public:
  void set(FakeFault fault);
  // Ends every wait of a silent fault, now and for good.
  void release();
  // Fills `reply` for the current fault and answers true, or answers false when there is none. A silent
  // fault waits until cleared or released (at most ten minutes) and then fills a 503.
  bool apply(FakeReply& reply);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  FakeFault fault_ = FakeFault::none;
  bool released_ = false;
};

// The query of a target ("/p?a=1&b=x%20y") as decoded pairs; a name given twice keeps the last value.
std::map<std::string, std::string> query_of(std::string_view target);

// Google's JSON error answer.
FakeReply google_error(int code, const std::string& message, const std::string& status);
// A 200 JSON answer.
FakeReply json_reply(const nlohmann::json& body, int status = 200);

// URL-safe Base64 without padding, as Google writes PKCE challenges, tokens and the ids in event links.
std::string unpadded_base64url(std::string_view bytes);

}  // namespace ferrowin::testing
