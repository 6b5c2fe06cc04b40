#pragma once

// A stand-in for a local model server on 127.0.0.1 speaking the OpenAI-compatible API the judge helper
// uses: GET /v1/models and POST /v1/chat/completions, each chat request answered as the test scripts.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace ferrowin::testing {

// How the server answers one chat request.
struct ModelReply {
  enum class Kind { content, refusal, status, close_midway };
  Kind kind = Kind::content;
  std::string text;  // the message content, the refusal, or the body sent with `status`
  int status = 200;
  std::chrono::milliseconds stall{0};  // waited before answering (cut short when the server stops)

  // A completion whose content is `verdict` as JSON text.
  static ModelReply verdict(const nlohmann::json& verdict);
  // A completion whose content is `text` as it is.
  static ModelReply content(std::string text);
  // A completion the model refused, with OpenAI's `refusal` member.
  static ModelReply refusal(std::string text);
  // An HTTP error with `body`.
  static ModelReply error(int status, std::string body);
  // Headers and part of a completion, then the connection closed.
  static ModelReply close_midway();
  // `reply` after `wait`.
  static ModelReply stalled(std::chrono::milliseconds wait, ModelReply reply);
};

// The verdict the server gives unless told otherwise: schedulable, confidence 90, "Dinner with Sam".
nlohmann::json default_verdict();

class FakeModelServer {
 public:
  using Script = std::function<ModelReply(const nlohmann::json& request)>;

  // Listening on a free loopback port at once, listing `models`, answering every chat request with
  // default_verdict(). Throws std::runtime_error when it cannot listen.
  explicit FakeModelServer(std::vector<std::string> models = {"fake-model"});
  // Stops, releasing any answer still stalled.
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  // The API's base address, "http://127.0.0.1:<port>/v1".
  std::string url() const;

  // Every later chat request is answered by `script`, given the request's JSON body.
  void answer(Script script);
  // Chat requests asking for JSON-schema output get a 400 naming response_format, as a server
  // without that output does.
  void refuse_json_schema();
  // The model list answers with `status` and `body` instead of the models.
  void list_reply(int status, std::string body);
  // The model list answers only after `wait`.
  void stall_list(std::chrono::milliseconds wait);

  // The body of every chat request received, in order.
  std::vector<nlohmann::json> chats() const;
  // How many times the model list was asked for.
  int lists() const;

  // Stops listening now; connections are refused from then on. Safe to call twice.
  void stop();

 private:
  void serve_list(std::string& body, int& status);
  void answer_chat(const std::string& body, httplib::Response& res);
  ModelReply next_reply(const nlohmann::json& request);
  void wait_for(std::chrono::milliseconds wait);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<std::string> models_;
  Script script_;
  bool refuse_schema_ = false;
  int list_status_ = 200;
  std::string list_body_;
  std::chrono::milliseconds list_stall_{0};
  std::vector<nlohmann::json> chats_;
  int lists_ = 0;
};

}  // namespace ferrowin::testing
