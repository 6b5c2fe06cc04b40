#pragma once

// The language model behind the judge: a model server on this machine speaking the OpenAI-compatible
// chat API (Ollama, llama.cpp's llama-server), reached over HTTP.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/judge/http.hpp"
#include "tools/judge/protocol.hpp"

namespace ferrowin::judge {

// Where the server is looked for when FERROWIN_MODEL_URL is not set: Ollama's own address.
inline constexpr std::string_view DEFAULT_URL = "http://127.0.0.1:11434/v1";
// How long the server has to list its models before it counts as not there.
inline constexpr std::chrono::milliseconds LIST_LIMIT{1500};
// How long one answer may take when FERROWIN_MODEL_TIMEOUT does not say.
inline constexpr std::chrono::milliseconds DEFAULT_ANSWER_LIMIT{30000};

struct ModelSettings {
  std::string url{DEFAULT_URL};  // the API's base address, without a trailing slash
  std::string model{};           // empty: the first model the server lists
  bool remote = false;           // addresses off this machine are allowed
  std::chrono::milliseconds answer_limit = DEFAULT_ANSWER_LIMIT;
  std::string problem{};  // a setting that cannot be used, in words; the model is then unavailable
};

// The settings named by FERROWIN_MODEL_URL, FERROWIN_MODEL, FERROWIN_MODEL_REMOTE (exactly "1") and
// FERROWIN_MODEL_TIMEOUT (seconds), read through `env`; an unusable value is named in `problem`.
// Never throws but for allocation.
ModelSettings settings_from(const std::function<std::optional<std::string>(const char*)>& env);

// Whether `host` (as it appears in a URL, IPv6 in brackets or not) names this machine: localhost, an
// address in 127.0.0.0/8, or ::1 (also written as an IPv4-mapped loopback address).
bool is_loopback_host(std::string_view host);

// Whether the model can be used, and why not in words a user can act on.
struct Availability {
  bool available = false;
  std::string why;
};

// The model's answer to one prompt: a reading, or the error text.
struct Answer {
  std::optional<Reading> reading;
  std::string error;
};

class ModelServer {
 public:
  explicit ModelServer(ModelSettings settings);
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  // Checks the settings and that the server lists the model within LIST_LIMIT, and settles which
  // model to use. Never throws but for allocation.
  Availability connect();

  // One chat completion, fresh (no earlier exchange is sent): the instructions as the system
  // message, `prompt` as the user's, temperature 0, the answer held to the Verdict schema. A server
  // that refuses JSON-schema output is asked again with plain JSON output, and so for the rest of
  // the run. Fails (with `error` set) on a failed exchange, a refusal, a time-out, or content that
  // does not hold a verdict. Call only after `connect` said available. Never throws but for allocation.
  Answer ask(const std::string& prompt);

  // The model in use once `connect` succeeded.
  const std::string& model() const { return model_; }

 private:
  enum class Format { json_schema, json_object };
  std::string chat_body(const std::string& prompt) const;
  Answer read_completion(const HttpAnswer& http) const;

  ModelSettings settings_;
  std::unique_ptr<HttpClient> http_;
  std::string model_;
  Format format_ = Format::json_schema;
};

}  // namespace ferrowin::judge
