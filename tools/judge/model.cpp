/*
 * Finds a usable model on an OpenAI-compatible server and puts prompts to it, reporting each
 * failure as a sentence instead of throwing it. settings_from reads the environment; connect then
 * checks the address, creates the HTTP client, lists the server's models and settles on one. It
 * has to run before ask, which builds a request with chat_body, posts it and hands the reply to
 * read_completion. The output format is shared state: once a server rejects the JSON schema, later
 * requests use the plainer format.
 */
#include "tools/judge/model.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/judge/prompt.hpp"

namespace ferrowin::judge {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What the helper says when the model cannot be used or an answer fails. "{url}" and the other
// braced names are filled in.
constexpr std::string_view NO_LOCAL_SERVER =
    "No local model server answers at {url}; start Ollama or llama-server, or set FERROWIN_MODEL_URL";
constexpr std::string_view NO_REMOTE_SERVER = "No model server answers at {url}; check FERROWIN_MODEL_URL";
constexpr std::string_view NOT_AN_ADDRESS = "FERROWIN_MODEL_URL is not an http:// or https:// address: {url}";
constexpr std::string_view NOT_THIS_MACHINE =
    "FERROWIN_MODEL_URL names {host}, which is not this machine; messages go only to a model server on this "
    "machine unless FERROWIN_MODEL_REMOTE=1 is set";
constexpr std::string_view NO_LIST =
    "The model server at {url} did not list its models ({detail}); FERROWIN_MODEL_URL should be its "
    "OpenAI-compatible address, such as http://127.0.0.1:11434/v1";
constexpr std::string_view NO_MODELS =
    "The model server at {url} has no models; pull or load one first (for example: ollama pull llama3.2)";
constexpr std::string_view NO_SUCH_MODEL =
    "The model server at {url} has no model named {model}; pull it (ollama pull {model}) or set "
    "FERROWIN_MODEL "
    "to one it has: {models}";
constexpr std::string_view BAD_TIMEOUT =
    "FERROWIN_MODEL_TIMEOUT must be a number of seconds above 0, not \"{value}\"";
constexpr std::string_view TIMED_OUT = "the model did not answer within {seconds} seconds";
constexpr std::string_view EXCHANGE_FAILED = "the model server at {url} failed: {detail}";
constexpr std::string_view HTTP_FAILED = "the model server answered HTTP {status}: {detail}";
constexpr std::string_view NOT_A_COMPLETION = "the model server's answer is not a chat completion";
constexpr std::string_view REFUSED = "the model refused: {detail}";
constexpr std::string_view FILTERED = "the model refused to answer";
constexpr std::string_view NO_ANSWER = "the model gave no answer";

// The longest piece of a server's own words quoted in an error.
constexpr std::size_t QUOTE_BYTES = 200;
// The most model names listed in a message.
constexpr std::size_t NAMES_LISTED = 5;

// Replaces every occurrence of each braced name, so {model} can stand twice in NO_SUCH_MODEL. The
// search resumes after the inserted value, so a value that contains its own placeholder cannot
// loop forever.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string key = "{" + std::string(name) + "}";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  }
  return out;
}

// The start of a server's words, cut at a character boundary.
std::string quote(std::string_view text) {
  if (text.size() <= QUOTE_BYTES) return std::string(text);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the
  // character's first byte. If a two-byte character starts at byte 199, byte 200 is a continuation
  // and the cut falls at 199.
  std::size_t end = QUOTE_BYTES;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// Whole seconds print without a fraction: 60000 ms gives "60" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(limit.count()) / 1000.0);
  return buf;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The scheme and host of `url` as libcurl, which makes the requests, reads them; absent when it
// cannot read it as a URL.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  // Flags of 0 below mean libcurl does not guess a missing scheme; such a URL is reported as
  // unreadable.
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> out;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    out.emplace(lower(scheme), host);
  // Both pointers start as null, and curl_free accepts null, so this also serves the paths where
  // parsing stopped early.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return out;
}

std::optional<std::chrono::milliseconds> parse_seconds(const std::string& text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the whole text, so "90s" and " 90" are both rejected, as is anything over
  // 86400 seconds, which is one day.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > 86400)
    return std::nullopt;
  // Rounds to the nearest millisecond but never down to zero: "1.5" gives 1500, and "0.0001" gives
  // 1.
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// The ids the server lists at GET {url}/models, in its order; absent when the answer is not a list.
std::optional<std::vector<std::string>> model_ids(const std::string& body) {
  const json list = json::parse(body, nullptr, false);
  // Parsing without exceptions yields a discarded value for bad JSON, which is not an object and
  // so fails here. The contains check must come first, since reading a missing key of a const
  // object is undefined.
  if (!list.is_object() || !list.contains("data") || !list["data"].is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const json& entry : list["data"]) {
    // Entries without a text id are skipped. A list with none left gives an empty vector, which
    // connect reports differently from an answer that is no list.
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) ids.push_back(entry["id"]);
  }
  return ids;
}

// Ollama lists "name:latest" and answers to "name" alike.
bool same_model(const std::string& listed, const std::string& wanted) {
  // The suffix is added on one side only: wanting "llama3.2" matches a listed "llama3.2:latest",
  // but wanting "llama3.2:latest" does not match a listed "llama3.2".
  return listed == wanted || listed == wanted + ":latest";
}

// A 4xx answer that complains about the requested output format: a server without JSON-schema
// output (older llama-server builds, some proxies) names the member it cannot take.
bool refuses_schema(const HttpAnswer& http) {
  if (http.status != 400 && http.status != 422) return false;
  const std::string body = lower(http.body);
  return body.find("response_format") != std::string::npos || body.find("json_schema") != std::string::npos;
}

// The server's own words for a failed request: OpenAI's error.message, a plain error text, or the body.
std::string server_words(const std::string& body) {
  // A body that is not JSON, such as an HTML error page, or an error object without a text
  // message, falls through to quoting the start of the whole body.
  const json answer = json::parse(body, nullptr, false);
  if (answer.is_object() && answer.contains("error")) {
    const json& error = answer["error"];
    if (error.is_string()) return quote(error.get<std::string>());
    if (error.is_object() && error.contains("message") && error["message"].is_string())
      return quote(error["message"].get<std::string>());
  }
  return body.empty() ? "no details" : quote(body);
}

}  // namespace

// Decides from the text alone, without a name lookup, so "localhost" is the one name accepted and
// any other must be a literal address. Brackets around an IPv6 address in a URL are removed first,
// because inet_pton does not take them.
bool is_loopback_host(std::string_view host) {
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (lower(name) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

ModelSettings settings_from(const std::function<std::optional<std::string>(const char*)>& env) {
  ModelSettings settings;
  // An unset or empty variable keeps the default address. Trailing slashes are then dropped
  // because paths such as "/models" are appended later.
  if (auto url = env("FERROWIN_MODEL_URL"); url && !url->empty()) settings.url = *url;
  while (settings.url.size() > 1 && settings.url.back() == '/') settings.url.pop_back();
  if (auto model = env("FERROWIN_MODEL")) settings.model = *model;
  // Exactly "1" turns this on; "true" or "yes" leaves it off.
  settings.remote = env("FERROWIN_MODEL_REMOTE") == std::optional<std::string>("1");
  if (auto limit = env("FERROWIN_MODEL_TIMEOUT"); limit && !limit->empty()) {
    if (auto parsed = parse_seconds(*limit)) {
      settings.answer_limit = *parsed;
    } else {
      // The problem is stored rather than thrown, and connect returns it before anything is sent.
      settings.problem = fill(BAD_TIMEOUT, {{"value", *limit}});
    }
  }
  return settings;
}

ModelServer::ModelServer(ModelSettings settings) : settings_(std::move(settings)) {}
ModelServer::~ModelServer() = default;

// The checks run from cheapest to costliest, and the address is judged before a client exists, so
// a host that is not allowed receives no request at all.
Availability ModelServer::connect() {
  if (!settings_.problem.empty()) return {false, settings_.problem};
  const std::string& url = settings_.url;
  // Parses the same URL that is requested below, with the parser of the library that makes the
  // request, so the host checked is the host contacted.
  const auto parts = scheme_and_host(url + "/models");
  if (!parts || (parts->first != "http" && parts->first != "https"))
    return {false, fill(NOT_AN_ADDRESS, {{"url", url}})};
  const bool local = is_loopback_host(parts->second);
  if (!local && !settings_.remote) return {false, fill(NOT_THIS_MACHINE, {{"host", parts->second}})};
  try {
    // A local server is reached directly, so a proxy named in the environment never carries these
    // messages.
    http_ = std::make_unique<HttpClient>(local);
  } catch (const std::runtime_error& e) {
    return {false, e.what()};
  }

  const HttpAnswer listed = http_->get(url + "/models", LIST_LIMIT);
  // Any transfer failure, a timeout included, gives this one message; HTTP error statuses are
  // handled below.
  if (!listed.failure.empty())
    return {false, fill(local ? NO_LOCAL_SERVER : NO_REMOTE_SERVER, {{"url", url}})};
  const auto ids = listed.status / 100 == 2 ? model_ids(listed.body) : std::nullopt;
  if (!ids) {
    const std::string detail =
        listed.status / 100 == 2 ? "its answer is not a model list" : "HTTP " + std::to_string(listed.status);
    return {false, fill(NO_LIST, {{"url", url}, {"detail", detail}})};
  }
  if (ids->empty()) return {false, fill(NO_MODELS, {{"url", url}})};
  if (settings_.model.empty()) {
    // With no model configured, the first one in the server's own order is used.
    model_ = ids->front();
    return {true, {}};
  }
  if (std::none_of(ids->begin(), ids->end(),
                   [&](const std::string& id) { return same_model(id, settings_.model); })) {
    std::string names;
    // With seven ids this lists the first five, and the next line adds ", …".
    for (std::size_t i = 0; i < ids->size() && i < NAMES_LISTED; ++i) names += (i ? ", " : "") + (*ids)[i];
    if (ids->size() > NAMES_LISTED) names += ", …";
    return {false, fill(NO_SUCH_MODEL, {{"url", url}, {"model", settings_.model}, {"models", names}})};
  }
  // The configured name is sent as written, even when it matched a listed id only through
  // ":latest".
  model_ = settings_.model;
  return {true, {}};
}

std::string ModelServer::chat_body(const std::string& prompt) const {
  ordered_json body;
  body["model"] = model_;
  // The schema note is part of the prompt in both formats, so the model still gets it after the
  // fallback to json_object.
  body["messages"] =
      ordered_json::array({ordered_json{{"role", "system"}, {"content", INSTRUCTIONS}},
                           ordered_json{{"role", "user"}, {"content", prompt + schema_note()}}});
  body["temperature"] = 0;
  // read_completion parses the body as a single JSON document, which a streamed answer would not
  // be.
  body["stream"] = false;
  if (format_ == Format::json_schema) {
    body["response_format"] = {
        {"type", "json_schema"},
        {"json_schema", {{"name", "Verdict"}, {"strict", true}, {"schema", verdict_schema()}}}};
  } else {
    body["response_format"] = {{"type", "json_object"}};
  }
  // Invalid UTF-8 in the prompt is replaced with U+FFFD; the default handler would throw instead.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Answer ModelServer::ask(const std::string& prompt) {
  if (!http_) return {std::nullopt, std::string(NO_ANSWER)};
  const std::string address = settings_.url + "/chat/completions";
  HttpAnswer http = http_->post_json(address, chat_body(prompt), settings_.answer_limit);
  // The changed format stays for the life of this object, so only one request is spent finding
  // out. The retry gets a full time limit of its own, so this call can take up to twice
  // answer_limit.
  if (format_ == Format::json_schema && refuses_schema(http)) {
    format_ = Format::json_object;
    http = http_->post_json(address, chat_body(prompt), settings_.answer_limit);
  }
  return read_completion(http);
}

Answer ModelServer::read_completion(const HttpAnswer& http) const {
  // A timeout also fills failure, so it has to be tested first to get its own wording.
  if (http.timed_out)
    return {std::nullopt, fill(TIMED_OUT, {{"seconds", seconds_text(settings_.answer_limit)}})};
  if (!http.failure.empty())
    return {std::nullopt, fill(EXCHANGE_FAILED, {{"url", settings_.url}, {"detail", http.failure}})};
  if (http.status / 100 != 2)
    return {std::nullopt, fill(HTTP_FAILED, {{"status", std::to_string(http.status)},
                                             {"detail", server_words(http.body)}})};
  const json completion = json::parse(http.body, nullptr, false);
  // Both point into completion, so they are valid only while it lives. Only the first choice is
  // read.
  const json* message = nullptr;
  const json* finish = nullptr;
  if (completion.is_object() && completion.contains("choices") && completion["choices"].is_array() &&
      !completion["choices"].empty() && completion["choices"][0].is_object()) {
    const json& choice = completion["choices"][0];
    if (choice.contains("message") && choice["message"].is_object()) message = &choice["message"];
    if (choice.contains("finish_reason")) finish = &choice["finish_reason"];
  }
  if (!message) return {std::nullopt, std::string(NOT_A_COMPLETION)};
  if (message->contains("refusal") && (*message)["refusal"].is_string() && !(*message)["refusal"].empty())
    return {std::nullopt, fill(REFUSED, {{"detail", quote((*message)["refusal"].get<std::string>())}})};
  // A finish_reason of null or another type simply compares unequal here.
  if (finish && *finish == "content_filter") return {std::nullopt, std::string(FILTERED)};
  if (!message->contains("content") || !(*message)["content"].is_string() || (*message)["content"].empty())
    return {std::nullopt, std::string(NO_ANSWER)};
  // Text that is not a valid verdict is for read_content to judge; its reading and error are
  // passed on unchanged.
  ContentRead read = read_content((*message)["content"].get<std::string>());
  return {std::move(read.reading), std::move(read.error)};
}

}  // namespace ferrowin::judge
