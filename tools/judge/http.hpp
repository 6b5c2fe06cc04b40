#pragma once

// A small HTTP client over libcurl for the model server: one connection kept open between requests,
// a time limit on each, no redirects, and answers kept to a bounded size.

#include <chrono>
#include <string>

namespace ferrowin::judge {

// What one exchange gave: the status and body, or the failure in words.
struct HttpAnswer {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string failure;  // empty when an answer came
  bool timed_out = false;
};

// The largest answer body kept; a larger one is a failure.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{4} << 20;

class HttpClient {
 public:
  // A client that goes straight to the server, past any proxy the environment names, when `direct`.
  // Throws std::runtime_error when libcurl cannot make a handle.
  explicit HttpClient(bool direct);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET `url`, giving up after `limit` in all. Never throws but for allocation.
  HttpAnswer get(const std::string& url, std::chrono::milliseconds limit);
  // POST `body` as application/json to `url`, giving up after `limit` in all. Never throws but for
  // allocation.
  HttpAnswer post_json(const std::string& url, const std::string& body, std::chrono::milliseconds limit);

 private:
  HttpAnswer perform(std::chrono::milliseconds limit);

  void* handle_;
  void* json_headers_ = nullptr;
};

}  // namespace ferrowin::judge
