#include "tests/support/fake_site.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ferrowin::testing {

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
    bool present = false;
  };
  std::map<std::string, File> files;
  std::map<std::string, std::size_t> requests;
  std::string accept;
  std::vector<std::string> agents;

  bool stopped_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    return stopping_cv.wait_for(lock, wait, [this] { return stopping; });
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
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
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake site could not bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSite::~FakeSite() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeSite::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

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
