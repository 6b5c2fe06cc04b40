#pragma once

// The one HTTP client for everything remote (Google, Canvas, the relay, updates, a local model server),
// on libcurl. Every exchange verifies TLS certificates and host names (there is no switch to turn that
// off), honours the system's proxy variables (http_proxy, https_proxy, all_proxy, no_proxy), has a
// connect and a total time limit, names this program and its version as the user agent, caps the size
// of the answer it will hold, and follows redirects only when the caller asks.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::util {

// The most an answer's body may hold unless a request says otherwise: 16 MiB, far above any single
// API answer or feed this program reads, and small enough that a runaway server cannot exhaust memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = 16 * 1024 * 1024;

// How many redirects a request that follows them accepts before giving up.
inline constexpr long MAX_REDIRECTS = 5;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;                    // http:// or https:// only
  HttpHeaders headers{};              // sent as given, after the user agent
  std::optional<std::string> body{};  // sent as is; absent sends none
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // the whole exchange, answer included
  std::size_t max_answer_bytes = MAX_ANSWER_BYTES;
  bool follow_redirects = false;  // when false a 3xx answer is returned as it is; an https address
                                  // is only ever followed to another https one
  // Certificates to trust in place of the system's (a test's own authority); empty: the system's.
  // Certificates and host names are verified either way.
  std::string ca_file{};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers{};  // of the final answer, names in lower case, in the order received
  std::string body;       // decoded when the server compressed it

  // The first header of that name (any case), absent when there is none.
  std::optional<std::string> header(std::string_view name) const;
};

// The exchange did not produce an answer: the host could not be resolved or reached, TLS failed, the
// time ran out, the answer grew past its cap, an https address redirected to plain http, or the request
// itself was unusable. The message is the
// transport's reason in words, without the request's headers or body.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { unreachable, timed_out, too_large, refused_request, insecure_redirect };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// "Ferrowin/<version>", sent with every request.
std::string user_agent();

// Performs one exchange and returns the answer whatever its status. Throws HttpError when there is no
// answer (see above); an HTTP error status is an answer, not an exception. Safe to call from any thread.
HttpResponse http_request(const HttpRequest& request);

// Fields encoded as application/x-www-form-urlencoded, in the order given: unreserved characters as
// they are, spaces as "+", everything else percent-encoded. Never fails.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace ferrowin::util
