/*
 * Answers HTTP on a loopback port from tables that a test can change while the server runs. The
 * public methods run on the test's thread and the handlers on the server's worker threads; they
 * meet in Impl, under one mutex. A GET goes to answer, which copies the path's entry and replies
 * by its mode. A POST to /api/relay goes to relay, which picks a mode by op and then works on the
 * named box. Hanging replies sleep on a condition variable, so the destructor has to raise the
 * stopping flag before it stops the server.
 */
#include "tests/support/fake_site.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace ferrowin::testing {

// The mutex guards everything declared below it, apart from the condition variable. It is not
// recursive, so code that holds it must not call stopped_within.
struct FakeSite::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  struct File {
    std::string body;
    std::string type;
    Mode mode = Mode::serve;
    int status = 500;
    // Tells a file that was set from an entry that set_mode or set_status created; the latter is
    // still a 404 when served.
    bool present = false;
  };
  std::map<std::string, File> files;
  std::map<std::string, std::size_t> requests;
  // Only answer writes accept and agents, so relay posts leave both unchanged.
  std::string accept;
  std::vector<std::string> agents;

  // A put overwrites the snapshot, while sent changes queue up oldest first and stay until an ack
  // removes them.
  struct Box {
    std::optional<std::string> snapshot;
    std::deque<std::string> waiting;
  };
  std::map<std::string, Box> boxes;
  std::map<std::string, RelayMode> relay_modes;  // by op; "" for every op
  std::map<std::string, std::size_t> relay_served;
  bool drop_acks = false;
  bool twice = false;

  void relay(const httplib::Request& req, httplib::Response& res) {
    // The false turns parse exceptions off: a malformed body becomes a discarded value, which is
    // not an object and so gets the 400 below. Requests refused there are not counted.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const auto refuse = [&res](int status, const std::string& why) {
      res.status = status;
      res.set_content(nlohmann::json{{"error", why}}.dump(), "application/json");
    };
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string() || !body.contains("box") ||
        !body["box"].is_string())
      return refuse(400, "the request must be one JSON object with op and box");
    const std::string op = body["op"];
    const std::string box = body["box"];
    RelayMode mode = RelayMode::serve;
    {
      // The lock ends with this block because the hang case waits in stopped_within, which takes
      // the same mutex.
      std::lock_guard lock(mutex);
      ++requests[req.path];
      // A mode set for the op itself wins over the one for every op. With "" set to fail and
      // "take" set to serve, a take is served while a put gets 503.
      if (auto it = relay_modes.find(op); it != relay_modes.end()) {
        mode = it->second;
      } else if (auto all = relay_modes.find(""); all != relay_modes.end()) {
        mode = all->second;
      }
    }
    switch (mode) {
      case RelayMode::serve:
        break;
      case RelayMode::fail:
        return refuse(503, "the mailbox could not be read or written; try again later");
      case RelayMode::hang:
        stopped_within(std::chrono::seconds(60));
        return refuse(503, "stopping");
      case RelayMode::not_json:
        res.set_content("<html><body>Welcome to nginx!</body></html>", "text/html");
        return;
    }
    std::lock_guard lock(mutex);
    // Counted only in serve mode, but before the op and its data are checked, so a request refused
    // below counts as well.
    ++relay_served[op];
    Box& held = boxes[box];
    const auto data = body.find("data");
    if (op == "put" || op == "send") {
      if (data == body.end() || !data->is_string()) return refuse(400, "data must be a text");
      if (op == "put") {
        held.snapshot = data->get<std::string>();
      } else {
        held.waiting.push_back(data->get<std::string>());
      }
      res.set_content(R"({"ok":true})", "application/json");
    } else if (op == "take") {
      // Taking removes nothing: the same changes are handed out again until they are acknowledged.
      nlohmann::json changes = nlohmann::json::array();
      for (const auto& change : held.waiting) {
        changes.push_back(change);
        // Changes a and b are listed as a, a, b, b, but the queue still holds two, so an ack of 2
        // clears it.
        if (twice) changes.push_back(change);
      }
      res.set_content(nlohmann::json{{"changes", changes}}.dump(), "application/json");
    } else if (op == "ack") {
      // A missing n counts as 0, and an n beyond the queue's length just empties it: n = 5 with
      // two waiting drops two. When acks are dropped the reply still says ok, with the waiting
      // count unchanged.
      const auto n = body.value("n", 0);
      if (!drop_acks)
        for (int i = 0; i < n && !held.waiting.empty(); ++i) held.waiting.pop_front();
      res.set_content(nlohmann::json{{"ok", true}, {"waiting", held.waiting.size()}}.dump(),
                      "application/json");
    } else if (op == "get") {
      res.set_content(
          nlohmann::json{{"data", held.snapshot ? nlohmann::json(*held.snapshot) : nlohmann::json(nullptr)}}
              .dump(),
          "application/json");
    } else {
      refuse(400, "unknown op");
    }
  }

  // Returns true as soon as the site is stopping, and false once the wait has passed. The mutex is
  // released during the wait, so other requests go on. The predicate covers spurious wakeups and a
  // stop that came before the wait began.
  bool stopped_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    return stopping_cv.wait_for(lock, wait, [this] { return stopping; });
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    // A copy, so the reply is built without the lock and a later set_file cannot change it midway.
    // An unknown path keeps the defaults, serve and not present, which give the 404.
    File file;
    {
      std::lock_guard lock(mutex);
      ++requests[req.path];
      accept = req.get_header_value("Accept");
      agents.push_back(req.get_header_value("User-Agent"));
      if (auto it = files.find(req.path); it != files.end()) file = it->second;
    }
    switch (file.mode) {
      case Mode::serve:
        if (!file.present) {
          res.status = 404;
          res.set_content("Not found", "text/plain");
          return;
        }
        res.set_content(file.body, file.type);
        return;
      case Mode::status:
        res.status = file.status;
        res.set_content("<html><body>Something went wrong.</body></html>", "text/html");
        return;
      case Mode::hang:
        stopped_within(std::chrono::seconds(60));
        res.status = 503;
        return;
      case Mode::never_ends:
        // Chunked, so no length is announced and the client cannot tell that there is no end. Each
        // call sends 64 KiB and then waits 100 ms, at most about 640 KiB a second. Returning false
        // ends it, either when the client has gone or when the site stops.
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                           static const std::string block(64 * 1024, 'x');
                                           if (!sink.write(block.data(), block.size())) return false;
                                           return !stopped_within(std::chrono::milliseconds(100));
                                         });
        return;
    }
  }
};

FakeSite::FakeSite() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*",
                    [this](const httplib::Request& req, httplib::Response& res) { impl_->answer(req, res); });
  impl_->server.Post("/api/relay",
                     [this](const httplib::Request& req, httplib::Response& res) { impl_->relay(req, res); });
  // A hanging reply holds its worker for up to 60 seconds; with eight workers other requests can
  // still be answered meanwhile.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  // Bound here and not on the thread, so the port is known and a failure can be thrown to the
  // caller.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake site could not bind a loopback port");
  // The constructor returns only once the server is running, so a test can connect at once and the
  // destructor's stop has a running server to act on.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSite::~FakeSite() {
  {
    // Changed under the mutex, so that a handler cannot check the flag, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  // The handlers must be woken before this. The join waits for the workers to finish, so a hanging
  // reply left asleep could hold it up for 60 seconds.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeSite::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Also puts the mode back to serve, so a set_mode or set_status for the path has to come after
// this call.
void FakeSite::set_file(const std::string& path, std::string body, std::string type) {
  std::lock_guard lock(impl_->mutex);
  auto& file = impl_->files[path];
  file.body = std::move(body);
  file.type = std::move(type);
  file.mode = Mode::serve;
  file.present = true;
}

void FakeSite::set_mode(const std::string& path, Mode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].mode = mode;
}

// The stored body is kept, so set_mode with serve brings the file back.
void FakeSite::set_status(const std::string& path, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].status = status;
  impl_->files[path].mode = Mode::status;
}

std::size_t FakeSite::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  if (!path.empty()) {
    auto it = impl_->requests.find(path);
    return it == impl_->requests.end() ? 0 : it->second;
  }
  std::size_t all = 0;
  for (const auto& [p, n] : impl_->requests) all += n;
  return all;
}

std::string FakeSite::last_accept() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accept;
}

}  // namespace ferrowin::testing

namespace ferrowin::testing {

std::vector<std::string> FakeSite::user_agents() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->agents;
}

}  // namespace ferrowin::testing

namespace ferrowin::testing {

// Setting the mode for every op forgets the modes of single ops, so the order of calls matters:
// set the general mode first and the exceptions after it.
void FakeSite::set_relay_mode(RelayMode mode, const std::string& op) {
  std::lock_guard lock(impl_->mutex);
  if (op.empty()) impl_->relay_modes.clear();
  impl_->relay_modes[op] = mode;
}

void FakeSite::set_drop_acks(bool drop) {
  std::lock_guard lock(impl_->mutex);
  impl_->drop_acks = drop;
}

void FakeSite::set_hand_out_twice(bool twice) {
  std::lock_guard lock(impl_->mutex);
  impl_->twice = twice;
}

// Goes straight to the queue, so it is not counted as a request and works whatever the relay mode
// is.
void FakeSite::relay_send(const std::string& box, const std::string& data) {
  std::lock_guard lock(impl_->mutex);
  impl_->boxes[box].waiting.push_back(data);
}

std::optional<std::string> FakeSite::relay_snapshot(const std::string& box) const {
  std::lock_guard lock(impl_->mutex);
  // Looked up with find, so that asking about an unknown box does not create it.
  const auto it = impl_->boxes.find(box);
  return it == impl_->boxes.end() ? std::nullopt : it->second.snapshot;
}

std::size_t FakeSite::relay_waiting(const std::string& box) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->boxes.find(box);
  return it == impl_->boxes.end() ? 0 : it->second.waiting.size();
}

std::size_t FakeSite::relay_requests(const std::string& op) const {
  std::lock_guard lock(impl_->mutex);
  if (!op.empty()) {
    const auto it = impl_->relay_served.find(op);
    return it == impl_->relay_served.end() ? 0 : it->second;
  }
  std::size_t all = 0;
  for (const auto& [name, n] : impl_->relay_served) all += n;
  return all;
}

}  // namespace ferrowin::testing
