/*
 * Runs blocking GET and POST requests on one libcurl handle kept for the client's whole life, so a
 * connection can be reused. get and post_json set the method, headers and body, overriding what
 * the last request left on the handle, then perform runs the transfer, gathers the body through
 * collect into a Sink and turns the outcome into an HttpAnswer. As the handle carries this state,
 * a client serves one request at a time.
 */
#include "tools/judge/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

namespace ferrowin::judge {

namespace {

// A connection that cannot be made within this is a server that is not there.
constexpr std::chrono::milliseconds CONNECT_LIMIT{1500};

struct Sink {
  std::string body;
  bool overflow = false;
};

// Returning less than was offered makes libcurl fail the transfer with a write error; the flag
// lets perform report the size instead. A body of exactly MAX_ANSWER_BYTES still fits.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > MAX_ANSWER_BYTES) {
    sink->overflow = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, bytes);
  return bytes;
}

CURL* easy(void* handle) {
  return static_cast<CURL*>(handle);
}

}  // namespace

HttpClient::HttpClient(bool direct) : handle_(curl_easy_init()) {
  if (!handle_) throw std::runtime_error("cannot start the HTTP client");
  CURL* curl = easy(handle_);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only the two protocols a model server speaks, and never a redirect: an address that was
  // checked is the only one ever reached.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (direct) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  // libcurl keeps a pointer to this list, not a copy, so it must outlive every request that uses
  // it.
  json_headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty Expect stops libcurl waiting for a "100 Continue" before sending a larger body.
  json_headers_ = curl_slist_append(static_cast<curl_slist*>(json_headers_), "Expect:");
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(easy(handle_));
  curl_slist_free_all(static_cast<curl_slist*>(json_headers_));
}

HttpAnswer HttpClient::get(const std::string& url, std::chrono::milliseconds limit) {
  CURL* curl = easy(handle_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return perform(limit);
}

HttpAnswer HttpClient::post_json(const std::string& url, const std::string& body,
                                 std::chrono::milliseconds limit) {
  CURL* curl = easy(handle_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // The body is not copied either; the caller's string stays alive because perform blocks until
  // the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, json_headers_);
  return perform(limit);
}

HttpAnswer HttpClient::perform(std::chrono::milliseconds limit) {
  CURL* curl = easy(handle_);
  Sink sink;
  char error[CURL_ERROR_SIZE] = {};
  // libcurl takes a timeout of 0 as no limit, so a limit of zero or less becomes 1 ms.
  const long total = std::max<long>(1, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(total, CONNECT_LIMIT.count()));
  const CURLcode code = curl_easy_perform(curl);
  // The handle outlives error and sink, which are locals here, so it must not keep their
  // addresses.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  HttpAnswer answer;
  if (code != CURLE_OK) {
    answer.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    if (sink.overflow) {
      answer.failure = "the answer was larger than " + std::to_string(MAX_ANSWER_BYTES >> 20) + " MiB";
    } else {
      answer.failure = error[0] != '\0' ? error : curl_easy_strerror(code);
    }
    return answer;
  }
  // An HTTP error status also counts as an answer: a 404 gives status 404, its body and an empty
  // failure.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace ferrowin::judge
