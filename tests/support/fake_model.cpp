/*
 * Runs an HTTP server on its own thread that lists models and answers chat completions as a test
 * has configured. Each chat request is recorded, given a ModelReply by the script or the default
 * verdict, held for the reply's stall, then written out according to its kind. Settings, counters
 * and recorded requests share one mutex, which is released during stalls. Stopping wakes the
 * stalled answers before the server thread is joined.
 */
#include "tests/support/fake_model.hpp"

#include <httplib.h>

#include <stdexcept>

namespace ferrowin::testing {

namespace {

using nlohmann::json;

json completion(const json& message, const std::string& model) {
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"created", 1741187220},
          {"model", model},
          {"choices", json::array({{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 200}, {"completion_tokens", 30}, {"total_tokens", 230}}}};
}

}  // namespace

ModelReply ModelReply::verdict(const json& verdict) {
  return content(verdict.dump());
}
ModelReply ModelReply::content(std::string text) {
  return {Kind::content, std::move(text), 200, {}};
}
ModelReply ModelReply::refusal(std::string text) {
  return {Kind::refusal, std::move(text), 200, {}};
}
ModelReply ModelReply::error(int status, std::string body) {
  return {Kind::status, std::move(body), status, {}};
}
ModelReply ModelReply::close_midway() {
  return {Kind::close_midway, {}, 200, {}};
}
// Works on any kind of reply and sets the wait, so wrapping twice keeps the outer wait and does
// not add the two.
ModelReply ModelReply::stalled(std::chrono::milliseconds wait, ModelReply reply) {
  reply.stall = wait;
  return reply;
}

json default_verdict() {
  return {
      {"reason", "a dinner plan"}, {"schedulable", true}, {"confidence", 90}, {"title", "Dinner with Sam"}};
}

FakeModelServer::FakeModelServer(std::vector<std::string> models)
    : server_(std::make_unique<httplib::Server>()), models_(std::move(models)) {
  server_->Get("/v1/models", [this](const httplib::Request&, httplib::Response& res) {
    std::string body;
    int status = 200;
    serve_list(body, status);
    res.status = status;
    res.set_content(body, "application/json");
  });
  server_->Post("/v1/chat/completions",
                [this](const httplib::Request& req, httplib::Response& res) { answer_chat(req.body, res); });
  // Answers leave at once, not held back to be joined with a later write.
  server_->set_tcp_nodelay(true);
  // Binding here, before the thread starts, makes the port known to url() as soon as the
  // constructor returns and lets a failure be thrown to the caller.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake model server cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits until the accept loop runs, for at least five seconds (5000 sleeps of 1 ms) before
  // giving up without an error.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() {
  stop();
}

void FakeModelServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag must be set and announced before the join below: the listening thread ends only
    // once its running handlers have, and a stalled one would otherwise hold stop() up for its
    // whole wait. A second call finds the thread no longer joinable.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

void FakeModelServer::answer(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeModelServer::refuse_json_schema() {
  std::lock_guard lock(mutex_);
  refuse_schema_ = true;
}

void FakeModelServer::list_reply(int status, std::string body) {
  // A status of 200 with an empty body brings the normal model list back, since serve_list() uses
  // these values only when one of them differs.
  std::lock_guard lock(mutex_);
  list_status_ = status;
  list_body_ = std::move(body);
}

void FakeModelServer::stall_list(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  list_stall_ = wait;
}

std::vector<json> FakeModelServer::chats() const {
  std::lock_guard lock(mutex_);
  return chats_;
}

int FakeModelServer::lists() const {
  std::lock_guard lock(mutex_);
  return lists_;
}

void FakeModelServer::answer_chat(const std::string& body, httplib::Response& res) {
  const json request = json::parse(body, nullptr, false);
  ModelReply reply = next_reply(request);
  // Waits after next_reply() has released the mutex, so the request already shows in chats() while
  // its answer is stalled.
  wait_for(reply.stall);
  const std::string model = request.is_object() ? request.value("model", "") : "";
  switch (reply.kind) {
    case ModelReply::Kind::content:
      res.set_content(completion({{"role", "assistant"}, {"content", reply.text}}, model).dump(),
                      "application/json");
      break;
    case ModelReply::Kind::refusal:
      res.set_content(
          completion({{"role", "assistant"}, {"content", nullptr}, {"refusal", reply.text}}, model).dump(),
          "application/json");
      break;
    case ModelReply::Kind::status:
      res.status = reply.status;
      res.set_content(reply.text, "application/json");
      break;
    case ModelReply::Kind::close_midway: {
      // Promises a whole completion, sends its first part, and hangs up.
      const std::string whole =
          completion({{"role", "assistant"}, {"content", default_verdict().dump()}}, model).dump();
      // The full length goes into the headers, but the provider writes half the bytes and returns
      // false, which makes the library drop the connection. The body is the default verdict
      // whatever the script set, and `whole` is captured by value because the provider runs after
      // this function returns.
      res.set_content_provider(whole.size(), "application/json",
                               [whole](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(whole.data(), whole.size() / 2);
                                 return false;
                               });
      break;
    }
  }
}

void FakeModelServer::serve_list(std::string& body, int& status) {
  // The answer is settled and counted before the wait, so a list_reply() made during the stall
  // affects only later requests.
  std::chrono::milliseconds stall;
  {
    std::lock_guard lock(mutex_);
    ++lists_;
    stall = list_stall_;
    status = list_status_;
    if (!list_body_.empty() || status != 200) {
      body = list_body_;
    } else {
      json data = json::array();
      for (const auto& id : models_)
        data.push_back({{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", "library"}});
      body = json{{"object", "list"}, {"data", data}}.dump();
    }
  }
  wait_for(stall);
}

ModelReply FakeModelServer::next_reply(const json& request) {
  std::lock_guard lock(mutex_);
  // Recorded before anything is decided, so chats() also holds requests that are refused and
  // bodies that were not valid JSON.
  chats_.push_back(request);
  const bool wants_schema = request.is_object() && request.contains("response_format") &&
                            request["response_format"].value("type", "") == "json_schema";
  // The schema refusal comes before the script, which therefore never sees such a request; other
  // formats, such as json_object, pass through.
  if (refuse_schema_ && wants_schema)
    return ModelReply::error(400,
                             R"({"error":{"message":"response_format type json_schema is not supported",)"
                             R"("type":"invalid_request_error"}})");
  // The script runs with the mutex held, so calls to it never overlap, and it must not call back
  // into this server's locking methods, such as chats() or answer(), or it would deadlock. An
  // empty script gives the default verdict.
  return script_ ? script_(request) : ModelReply::verdict(default_verdict());
}

void FakeModelServer::wait_for(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so other requests proceed. The predicate ends the wait early on
  // stop() and returns at once if the server is already stopping.
  stopping_cv_.wait_for(lock, wait, [this] { return stopping_; });
}

}  // namespace ferrowin::testing
