/*
 * Performs one blocking HTTP request through libcurl and returns the final answer, or throws an
 * HttpError that sorts the failure into a kind with a readable reason. Each request gets its own
 * handle; libcurl feeds headers and body through two callbacks into a shared Transfer, which also
 * enforces the size limit. An answer with an error status such as 404 is still returned as a
 * response. Form fields are encoded separately, for callers to use as a body or query.
 */
#include "util/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/text.hpp"

#ifndef FERROWIN_VERSION
#error "FERROWIN_VERSION must be defined by the build"
#endif

namespace ferrowin::util {

namespace {

// libcurl's global set-up is not safe to run on two threads at once, and must happen before any handle.
void init_curl_once() {
  // Threads that arrive while the first is still setting up wait here until it has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::size_t limit = 0;
  bool too_large = false;
  HttpResponse response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Counts the bytes as delivered, after decoding, so an answer that announces no length or
  // expands when decompressed is stopped too. The check comes before the append, so the stored
  // body never exceeds the limit.
  if (transfer->response.body.size() + bytes > transfer->limit) {
    transfer->too_large = true;
    return 0;  // anything other than `bytes` makes libcurl stop the transfer
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line = trim(std::string_view(data, bytes));
  // A status line starts the headers of another answer (an interim 100, or the next hop of a redirect);
  // only the final answer's headers are kept.
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  // The blank line that ends the headers lands here. It still has to report its full size, or
  // libcurl would abort the transfer.
  if (colon == std::string_view::npos || colon == 0) return bytes;
  // Names are stored in lower case for the lookup in header(). Repeated headers are all kept in
  // order of arrival, and the lookup returns the first.
  transfer->response.headers.emplace_back(ascii_lower(line.substr(0, colon)),
                                          std::string(trim(line.substr(colon + 1))));
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void set_method(CURL* curl, const HttpRequest& request) {
  if (request.method == "HEAD") {
    // Naming HEAD as a custom method would leave libcurl waiting for a body that never comes; this
    // option sends HEAD and expects none.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" || request.body) {
    // Setting the post fields below turns the request into a POST, so another method with a body,
    // such as PUT, needs its name put back.
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl reads the body from the request itself during the transfer, without copying it.
    static constexpr char NO_BODY[] = "";
    // A POST without a body still needs a non-null pointer: given null, libcurl would ask its read
    // callback for the data.
    const char* data = request.body ? request.body->data() : NO_BODY;
    const std::size_t size = request.body ? request.body->size() : 0;
    // The explicit size lets a body contain zero bytes; without it libcurl would measure the data
    // with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

HttpError::Kind kind_of(CURLcode code, bool too_large) {
  // Tested first because a stop by on_body reaches here as a write error, which the switch would
  // report as unreachable.
  if (too_large || code == CURLE_FILESIZE_EXCEEDED) return HttpError::Kind::too_large;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timed_out;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpError::Kind::refused_request;
    default:
      return HttpError::Kind::unreachable;
  }
}

std::string reason_of(CURLcode code, const char* detail, const Transfer& transfer) {
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return "the answer was larger than " + std::to_string(transfer.limit) + " bytes";
  // The buffer starts out empty, so an empty one means libcurl gave no detail and its general text
  // for the code is used.
  std::string reason = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::string user_agent() {
  return std::string("Ferrowin/") + FERROWIN_VERSION;
}

HttpResponse http_request(const HttpRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw HttpError(HttpError::Kind::refused_request, "the HTTP client could not start");
  CURL* curl = handle.get();
  // libcurl is handed the addresses of this object and of the error buffer, so both must stay in
  // place until the transfer ends.
  Transfer transfer;
  transfer.limit = request.max_answer_bytes;
  char detail[CURL_ERROR_SIZE] = {0};
  const std::string agent = user_agent();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    // On failure the existing list is untouched and still owned by the smart pointer, which frees
    // it as the exception leaves.
    if (grown == nullptr)
      throw HttpError(HttpError::Kind::refused_request, "out of memory for the request's headers");
    if (!headers) headers.reset(grown);  // later appends keep the same head
  };
  // Waiting for "100 Continue" only costs a round trip with the servers this program talks to.
  add_header("Expect:");
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // What started encrypted stays encrypted: a redirect from https to http would send the rest of the
  // exchange, and the answer it trusts, in the clear.
  const bool secure = ascii_lower(std::string_view(request.url).substr(0, 8)) == "https://";
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time limits must not rely on signals in a threaded program
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl can decode
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // This limit covers the whole exchange, with connecting and any redirects included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Refuses an answer whose announced length is already too large; on_body catches the rest as it
  // arrives.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer_bytes));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  set_method(curl, request);

  const CURLcode code = curl_easy_perform(curl);
  // The original https address is an allowed protocol, so the refusal is taken to come from a
  // redirect. This has to precede the general case, where kind_of would call it a refused request.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && request.follow_redirects)
    throw HttpError(HttpError::Kind::insecure_redirect, "the secure address redirected to an insecure one");
  if (code != CURLE_OK) throw HttpError(kind_of(code, transfer.too_large), reason_of(code, detail, transfer));
  // libcurl writes a long through this pointer, so the variable must be one; it is narrowed
  // afterwards.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    // Bytes are taken as unsigned because a negative char shifted right would index outside HEX.
    // The UTF-8 bytes C3 A9 become "%C3%A9".
    for (const unsigned char c : text) {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~';
      if (unreserved) {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 0x0F];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // The fields a = "1 2" and b = "&" give "a=1+2&b=%26"; the separators added here stay distinct
    // from those inside values, which are escaped.
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

}  // namespace ferrowin::util
